#pragma once

// Helpers for the tests that play the real window against a real server.

#include <QString>
#include <QStringList>

#include <string>

#include "terminal/TerminalView.h"
#include "window/ExceptionDisplay.h"

// The pane's lines joined by "\n".
inline QString PaneText(const TTerminalView& pane)
{
    QStringList lines;
    for (int i = 0; i < pane.Terminal().LineCount(); ++i)
        lines.append(pane.Terminal().Lines().Line(i).Text);
    return lines.join('\n');
}

// While it lives, what the exception display would show is recorded here
// instead: a modal box would stall the test.
class TShownBoxes {
public:
    TShownBoxes()
    {
        TExceptionDisplay::OnShow = [this](const QString& text) { Texts.append(text); };
    }
    ~TShownBoxes() { TExceptionDisplay::OnShow = nullptr; }
    TShownBoxes(const TShownBoxes&) = delete;
    TShownBoxes& operator=(const TShownBoxes&) = delete;

    bool IsEmpty() const { return Texts.isEmpty(); }
    std::string Joined() const { return Texts.join('|').toStdString(); }

    QStringList Texts;
};
