// Received text into the terminal pane, against QPlainTextEdit (the widget
// most Qt clients would use) at the same capacity:
// - appending 32 KiB chunks of coloured MUD text (decoding included) to a
//   full store, steady state; QPlainTextEdit is fed the same decoded chunks
//   the best way it allows, one edit block per chunk, maximumBlockCount set;
// - the same appending through a line filter that keeps every line (what the
//   pane's own bookkeeping of lines costs once a script is in force);
// - painting one full screen of that text (the viewport rendered into an
//   image, as a frame is painted into the window's backing store).

#include "bench/parser/MudText.h"
#include "decode/AnsiDecoder.h"
#include "terminal/HistoryView.h"
#include "terminal/ReadBack.h"
#include "terminal/TerminalView.h"
#include "terminal/TextFind.h"
#include "terminal/TerminalViewAccessible.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// The window's terminal pane is this large.
constexpr int ViewWidth = 683;
constexpr int ViewHeight = 451;

// 2 MiB of what a busy game sends, cut into chunks at arbitrary bytes as the
// receive thread reads them; the benchmarks cycle through them.
struct TInput {
    std::vector<std::string> Chunks;
    std::vector<std::size_t> Lines;  // CR LF line ends per chunk
};

const TInput& Input()
{
    static const TInput input = [] {
        TInput result;
        result.Chunks = benchtext::Split(benchtext::MudText(64 * benchtext::ChunkSize));
        for (const std::string& chunk : result.Chunks)
            result.Lines.push_back(benchtext::CountLines(chunk));
        return result;
    }();
    return input;
}

void SetAppendCounters(benchmark::State& state, std::size_t lines, int stored)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(benchtext::ChunkSize));
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["lines"] = stored;
}

// A pane filled to its capacity (its oldest lines going, for lines or for
// characters), scrolled to the end.
void FillView(TTerminalView& view)
{
    view.resize(ViewWidth, ViewHeight);
    view.show();
    while (view.Terminal().Lines().DroppedCount() == 0) {
        for (const std::string& chunk : Input().Chunks)
            view.AppendReceived(chunk, false);
    }
    view.CaretToEnd();
}

// The panes are filled once and kept: Google Benchmark calls each function
// several times, and filling QPlainTextEdit to capacity takes seconds.
std::unique_ptr<TTerminalView> gView;
TTerminalView& FullView()
{
    if (!gView) {
        gView = std::make_unique<TTerminalView>();
        FillView(*gView);
    }
    return *gView;
}

void BM_TerminalViewAppend(benchmark::State& state)
{
    TTerminalView& view = FullView();
    const TInput& input = Input();
    std::size_t i = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % input.Chunks.size();
        view.AppendReceived(input.Chunks[k], false);
        view.CaretToEnd();
        lines += input.Lines[k];
    }
    SetAppendCounters(state, lines, view.Terminal().LineCount());
}
BENCHMARK(BM_TerminalViewAppend)->Unit(benchmark::kMicrosecond);

// The same with a screen reader listening: each chunk is also told as
// inserted text, and the lines it pushes out of the full store as removed.
std::size_t gToldEvents = 0;
void BM_TerminalViewAppendTold(benchmark::State& state)
{
    TTerminalView& view = FullView();
    const TInput& input = Input();
    const auto previous = view.AccessibleGate().SetObserver([](QAccessibleEvent*) { ++gToldEvents; });
    gToldEvents = 0;
    std::size_t i = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % input.Chunks.size();
        view.AppendReceived(input.Chunks[k], false);
        view.CaretToEnd();
        lines += input.Lines[k];
    }
    view.AccessibleGate().SetObserver(previous);
    SetAppendCounters(state, lines, view.Terminal().LineCount());
    state.counters["told/chunk"] = static_cast<double>(gToldEvents) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TerminalViewAppendTold)->Unit(benchmark::kMicrosecond);

// The same through a line filter that leaves every line as it is: what the
// pane's own bookkeeping of lines costs once a script is in force (each line
// handed over as it ends, what is logged kept line by line), matching apart.
class TKeepEveryLine : public TTerminalText::TLineFilter {
public:
    TTerminalText::TFilteredLine LineEnded(QStringView line) override
    {
        benchmark::DoNotOptimize(line.data());
        return {};
    }
    std::vector<TTerminalText::TClientLine> PromptShown(QStringView) override { return {}; }
};
void BM_TerminalViewAppendFiltered(benchmark::State& state)
{
    TTerminalView& view = FullView();
    const TInput& input = Input();
    TKeepEveryLine filter;
    view.Terminal().SetLineFilter(&filter);
    std::size_t i = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % input.Chunks.size();
        view.AppendReceived(input.Chunks[k], false);
        benchmark::DoNotOptimize(view.Terminal().LastShown().Text.data());
        view.CaretToEnd();
        lines += input.Lines[k];
    }
    view.Terminal().SetLineFilter(nullptr);
    SetAppendCounters(state, lines, view.Terminal().LineCount());
}
BENCHMARK(BM_TerminalViewAppendFiltered)->Unit(benchmark::kMicrosecond);

// The same pieces into QPlainTextEdit, one edit block per chunk.
void AppendToPlainTextEdit(QTextCursor& cursor, const TAnsiOutput& decoded)
{
    cursor.beginEditBlock();
    const char16_t* text = decoded.Text.data();
    for (const TAnsiPiece& piece : decoded.Pieces) {
        if (piece.Kind == TAnsiPieceKind::pkNewLine) {
            cursor.insertBlock();
            continue;
        }
        QTextCharFormat format;
        const TColor c = piece.Attributes.Color;
        format.setForeground(QColor(c.Red, c.Green, c.Blue));
        format.setFontWeight(piece.Attributes.Style & fsBold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(piece.Attributes.Style & fsItalic);
        format.setFontUnderline(piece.Attributes.Style & fsUnderline);
        cursor.insertText(QString::fromUtf16(text + piece.Start, piece.Length), format);
    }
    cursor.endEditBlock();
}

// A QPlainTextEdit as a client would set it up: black, capped at the pane's capacity, filled and at the end.
struct TPlainTextPane {
    QPlainTextEdit Edit;
    TAnsiDecoder Decoder;
    TAnsiOutput Decoded;
    TTextAttributes Current;
    QTextCursor Cursor;

    TPlainTextPane()
    {
        Edit.resize(ViewWidth, ViewHeight);
        QPalette palette = Edit.palette();
        palette.setColor(QPalette::Base, Qt::black);
        palette.setColor(QPalette::Text, Qt::white);
        Edit.setPalette(palette);
        QFont font(QStringLiteral("Courier New"));
        font.setPixelSize(13);
        font.setStyleHint(QFont::TypeWriter);
        Edit.setFont(font);
        Edit.show();
        // The same number of lines as our full pane holds.
        const int capacity = FullView().Terminal().LineCount();
        Edit.setMaximumBlockCount(capacity);
        Cursor = QTextCursor(Edit.document());
        Cursor.movePosition(QTextCursor::End);
        while (Edit.document()->blockCount() < capacity) {
            for (const std::string& chunk : Input().Chunks)
                Append(chunk);
        }
        Edit.setTextCursor(Cursor);
    }

    void Append(const std::string& chunk)
    {
        Decoder.Decode(chunk, Current, false, Decoded);
        Current = Decoded.Attributes;
        AppendToPlainTextEdit(Cursor, Decoded);
    }
};

std::unique_ptr<TPlainTextPane> gPlain;
TPlainTextPane& FullPlainTextPane()
{
    if (!gPlain)
        gPlain = std::make_unique<TPlainTextPane>();
    return *gPlain;
}

void BM_QPlainTextEditAppend(benchmark::State& state)
{
    TPlainTextPane& pane = FullPlainTextPane();
    const TInput& input = Input();
    std::size_t i = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % input.Chunks.size();
        pane.Append(input.Chunks[k]);
        pane.Edit.setTextCursor(pane.Cursor);
        lines += input.Lines[k];
    }
    SetAppendCounters(state, lines, pane.Edit.document()->blockCount());
}
BENCHMARK(BM_QPlainTextEditAppend)->Unit(benchmark::kMicrosecond);

// One frame: the whole viewport painted into an image of its size.
void PaintScreens(benchmark::State& state, QWidget* viewport, int linesOnScreen)
{
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    viewport->render(&image);  // lays out what the first frame needs
    for (auto _ : state) {
        viewport->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["screens/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lines/screen"] = linesOnScreen;
}

void BM_TerminalViewPaint(benchmark::State& state)
{
    TTerminalView& view = FullView();
    view.CaretToEnd();
    const int first = view.FirstVisibleLine();  // applies the pending layout
    PaintScreens(state, view.viewport(), view.Terminal().LineCount() - first);
}
BENCHMARK(BM_TerminalViewPaint)->Unit(benchmark::kMicrosecond);

void BM_QPlainTextEditPaint(benchmark::State& state)
{
    TPlainTextPane& pane = FullPlainTextPane();
    pane.Edit.ensureCursorVisible();
    const int first = pane.Edit.verticalScrollBar()->value();
    PaintScreens(state, pane.Edit.viewport(), pane.Edit.document()->blockCount() - first);
}
BENCHMARK(BM_QPlainTextEditPaint)->Unit(benchmark::kMicrosecond);

// Reading back on a full store: opening the history above the live pane
// and painting it, as the first frame after the wheel shows it (p99 of
// single openings, each closed again before the next).
std::unique_ptr<QWidget> gPane;
void BM_HistoryOpen(benchmark::State& state)
{
    gPane = std::make_unique<QWidget>();
    gPane->resize(ViewWidth, ViewHeight);
    auto* view = new TTerminalView(gPane.get());
    view->setGeometry(0, 0, ViewWidth, ViewHeight);
    gPane->show();
    view->resize(ViewWidth, ViewHeight);
    while (view->Terminal().LineCount() < TTerminalLines::DefaultMaxLines) {
        for (const std::string& chunk : Input().Chunks)
            view->AppendReceived(chunk, false);
    }
    view->CaretToEnd();
    view->FirstVisibleLine();
    auto* readBack = new TReadBack(view);
    QImage history(QSize(ViewWidth, ViewHeight), QImage::Format_ARGB32_Premultiplied);
    QImage live(QSize(ViewWidth, ViewHeight), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        readBack->Open(3);
        readBack->History()->viewport()->render(&history);
        view->viewport()->render(&live);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        readBack->Close();
        view->FirstVisibleLine();
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["p99_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["lines"] = view->Terminal().LineCount();
    gPane.reset();
}
BENCHMARK(BM_HistoryOpen)->Iterations(300)->Unit(benchmark::kMicrosecond);

// Find with no match over a full store: the whole store searched, from the
// newest line to the oldest (no capital typed: case ignored, the slower way).
void BM_FindNoMatch(benchmark::State& state)
{
    const TTerminalLines& lines = FullView().Terminal().Lines();
    TTextFind find;
    for (auto _ : state) {
        find.SetText(QStringLiteral("xyzzy plugh"));
        benchmark::DoNotOptimize(find.Older(lines));
    }
    state.counters["lines"] = lines.Count();
}
BENCHMARK(BM_FindNoMatch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gView.reset();
    gPlain.reset();
    return 0;
}
