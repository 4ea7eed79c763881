#pragma once

// Helpers for the tests that play the real window against a real server.

#include <QString>
#include <QStringList>

#include <string>

#include "terminal/TerminalView.h"
#include "window/mainform.h"

// The pane's lines joined by "\n".
inline QString PaneText(const TTerminalView& pane)
{
    QStringList lines;
    for (int i = 0; i < pane.Terminal().LineCount(); ++i)
        lines.append(pane.Terminal().Lines().Line(i).Text);
    return lines.join('\n');
}

// What the windows watched would show in boxes is recorded here instead: a
// modal box would stall the test. It must outlive the windows it watches.
class TShownBoxes {
public:
    TShownBoxes() = default;
    TShownBoxes(const TShownBoxes&) = delete;
    TShownBoxes& operator=(const TShownBoxes&) = delete;

    // Called with each window before it shows anything.
    void Watch(TfrmTelnetDemo& form)
    {
        form.Errors().OnShow = [this](const QString& text) { Texts.append(text); };
        form.StorageNotices().OnShow = [this](const QString& text) { Notices.append(text); };
    }

    bool IsEmpty() const { return Texts.isEmpty(); }
    std::string Joined() const { return Texts.join('|').toStdString(); }

    QStringList Texts;   // the exception display's
    QStringList Notices; // the storage notices
};
