// Fuzz target: the whole received-text path, as the window runs it. Each
// chunk goes through the telnet parser (replies recorded, no socket), its
// text into a real TTerminalView on Qt's offscreen platform, then the caret
// to the end and the focus to the view; at the end the view paints. Checks
// that the view holds exactly what the decoding of the parser's text gives,
// line by line and character by character, colour and style included.

#include "fuzz/FuzzChunks.h"
#include "decode/AnsiDecoder.h"
#include "fuzz/RecordingSink.h"
#include "terminal/TerminalView.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "terminal view: %s\n", what);
        std::abort();
    }
}

struct TQtSetup {
    TQtSetup()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_terminal_view";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        view = std::make_unique<TTerminalView>();
        view->resize(320, 200);
        view->show();
    }
    std::unique_ptr<QApplication> app;
    std::unique_ptr<TTerminalView> view;
};

TQtSetup& QtSetup()
{
    static TQtSetup setup;
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TTerminalView& view = *QtSetup().view;
    TTerminalText& terminal = view.Terminal();
    TFuzzChunks chunks(data, size);
    const bool ignoreAnsi = (chunks.Options() & 1) != 0;

    // What Disconnect and the next Connect leave behind.
    view.Clear();
    terminal.ResetDecoder();
    terminal.SetFontColor(clWhite);
    terminal.SetFontStyle(0);

    TTelnetParser parser;
    TTelnetNegotiator negotiator;
    TRecordingSink sink;
    std::string received;  // all text the parser handed on
    std::string_view chunk;
    bool fed = false;
    while (chunks.Next(chunk)) {
        fed = true;
        sink.Received.clear();
        ParseAndAnswer(parser, negotiator, std::string(chunk), sink);
        const std::string& text = sink.Received;
        received += text;
        view.AppendReceived(text, ignoreAnsi);
        view.CaretToEnd();
        view.TakeFocus();
    }

    if (!fed) {
        Check(terminal.LineCount() == 0, "lines without received text");
        return 0;
    }

    // The view holds what the decoding gives, lines split at each new line.
    TAnsiDecoder decoder;
    const TAnsiOutput decoded = decoder.Decode(received, {clWhite, 0}, ignoreAnsi);
    int line = 0;
    int column = 0;
    Check(terminal.LineCount() >= 1, "no line after received text");
    for (const TAnsiPiece& piece : decoded.Pieces) {
        if (piece.Kind == TAnsiPieceKind::pkNewLine) {
            Check(column == terminal.Lines().Line(line).Text.size(), "a line holds more than was received");
            ++line;
            column = 0;
            Check(line < terminal.LineCount(), "a new line is missing");
            continue;
        }
        const QString text = terminal.Lines().Line(line).Text;
        const std::u16string_view expected = decoded.PieceText(piece);
        Check(column + static_cast<int>(expected.size()) <= text.size(), "a line lacks received text");
        for (std::size_t k = 0; k < expected.size(); ++k, ++column) {
            Check(text.at(column).unicode() == expected[k], "a character differs from the decoded text");
            Check(terminal.Lines().Line(line).AttributesAt(column) == piece.Attributes, "colour or style differs");
        }
    }
    Check(line == terminal.LineCount() - 1, "more lines than new lines received");
    Check(column == terminal.Lines().Line(line).Text.size(), "the last line holds more than was received");
    Check((TTextAttributes{terminal.FontColor(), terminal.FontStyle()}) == decoded.Attributes, "current colour and style differ");
    Check(terminal.CaretPosition() == (TTextPosition{line, column}), "caret not at the end");

    // Paint what is in sight, as the next frame would.
    const QPixmap shot = view.grab();
    Check(!shot.isNull(), "the view cannot be painted");
    return 0;
}
