// Received text into the terminal pane: decoding plus appending 32 KiB chunks
// of coloured MUD text into a full store, against QPlainTextEdit fed the same
// decoded chunks (one edit block per chunk) at the same capacity.

#include "window/AnsiDecoder.h"
#include "window/TerminalView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include <string>
#include <vector>

namespace {

constexpr std::size_t ChunkSize = 32768;

// About 1 MiB of what a busy game sends: room titles, descriptions, exits,
// fights, channels and prompts, coloured the way servers colour them, cut into
// chunks at arbitrary bytes as the receive thread reads them.
const std::vector<std::string>& Chunks()
{
    static const std::vector<std::string> chunks = [] {
        const char* const lines[] = {
            "\x1b[1;36mThe Market Square\x1b[0m\r\n",
            "   Stalls crowd the square, their awnings snapping in the wind. A fountain\r\n",
            "gurgles at the centre, and the smell of bread drifts from the east.\r\n",
            "\x1b[32m[Exits: north east south west]\x1b[0m\r\n",
            "\x1b[33mA burly merchant\x1b[0m is here, shouting about his wares.\r\n",
            "\x1b[1;31mYour slash \x1b[0;31mmauls\x1b[1;31m the goblin!\x1b[0m\r\n",
            "\x1b[35m[Gossip] Aldric: anyone up for the caves tonight?\x1b[0m\r\n",
            "The goblin \x1b[1mmisses\x1b[0m you.\r\n",
            "\x1b[36m<\x1b[32m412\x1b[36mhp \x1b[34m188\x1b[36mm \x1b[33m320\x1b[36mmv>\x1b[0m \r\n",
            "\x1b[37mYou get 12 gold coins from the corpse of a goblin.\x1b[0m\r\n",
        };
        std::string stream;
        for (int i = 0; stream.size() < 32 * ChunkSize; ++i)
            stream += lines[(i * 7) % 10];
        std::vector<std::string> result;
        for (std::size_t pos = 0; pos + ChunkSize <= stream.size(); pos += ChunkSize)
            result.push_back(stream.substr(pos, ChunkSize));
        return result;
    }();
    return chunks;
}

void BM_Decode(benchmark::State& state)
{
    TAnsiDecoder decoder;
    TAnsiOutput out;
    TTextAttributes current;
    std::size_t i = 0;
    for (auto _ : state) {
        decoder.Decode(Chunks()[i++ % Chunks().size()], current, false, out);
        current = out.Attributes;
        benchmark::DoNotOptimize(out.Text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ChunkSize));
}
BENCHMARK(BM_Decode);

void BM_TerminalView(benchmark::State& state)
{
    TTerminalView view;
    view.resize(683, 451);
    view.show();
    while (view.LineCount() < TTerminalLines::DefaultMaxLines) {
        for (const std::string& chunk : Chunks())
            view.AppendReceived(chunk, false);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        view.AppendReceived(Chunks()[i++ % Chunks().size()], false);
        view.CaretToEnd();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ChunkSize));
    state.counters["lines"] = view.LineCount();
}
BENCHMARK(BM_TerminalView)->Unit(benchmark::kMicrosecond);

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

void BM_QPlainTextEdit(benchmark::State& state)
{
    QPlainTextEdit edit;
    edit.resize(683, 451);
    edit.show();
    edit.setMaximumBlockCount(TTerminalLines::DefaultMaxLines);
    TAnsiDecoder decoder;
    TAnsiOutput decoded;
    TTextAttributes current;
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    while (edit.document()->blockCount() < TTerminalLines::DefaultMaxLines) {
        for (const std::string& chunk : Chunks()) {
            decoder.Decode(chunk, current, false, decoded);
            current = decoded.Attributes;
            AppendToPlainTextEdit(cursor, decoded);
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        decoder.Decode(Chunks()[i++ % Chunks().size()], current, false, decoded);
        current = decoded.Attributes;
        AppendToPlainTextEdit(cursor, decoded);
        edit.setTextCursor(cursor);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ChunkSize));
    state.counters["lines"] = edit.document()->blockCount();
}
BENCHMARK(BM_QPlainTextEdit)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
