/*
 * Builds a tabbed window out of the channel buffers, copying their names and texts once in the
 * constructor. No reference to the buffers is kept, so later output does not appear here.
 */
#include "window/ChannelsDialog.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "terminal/ChannelBuffers.h"

TChannelsDialog::TChannelsDialog(const TChannelBuffers& buffers, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("channelsDialog"));
    setWindowTitle(tr("Channels"));
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("channelTabs"));
    // Buffer 0 gets no tab, so buffer n stands in tab n - 1.
    for (int index = 1; index < buffers.Count(); ++index) {
        auto* text = new QPlainTextEdit(tabs);
        text->setReadOnly(true);
        // Read-only, yet with a caret that the keys move, for a screen reader.
        text->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
        text->setPlainText(buffers.Text(index));
        text->moveCursor(QTextCursor::End);
        text->setAccessibleName(buffers.Name(index));
        tabs->addTab(text, buffers.Name(index));
    }
    // Current buffer 3 opens tab 2; buffer 0 would give -1 and is raised to tab 0.
    tabs->setCurrentIndex(std::max(0, buffers.Current() - 1));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so its click arrives as rejected.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(close);
    resize(560, 400);
    // Null when buffer 0 is the only one and no tab was added.
    if (QWidget* current = tabs->currentWidget())
        current->setFocus(Qt::OtherFocusReason);
}
