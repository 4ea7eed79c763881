#pragma once

#include <QDialog>

class TChannelBuffers;

// "Channels…": the channel buffers as read-only text, one tab a buffer, for
// reading at length. A snapshot of the moment it opens; the focus starts in
// the current buffer's tab (the first when "Output" is current), at its
// newest line.
class TChannelsDialog : public QDialog {
    Q_OBJECT

public:
    TChannelsDialog(const TChannelBuffers& buffers, QWidget* parent);
};
