#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

#include "decode/AnsiDecoder.h"
#include "engine/ServerAddress.h"

class QWidget;
class TStorageNotices;

// A session log: the text the pane receives, decoded as the pane shows it
// (no escape sequences, a line end as LF), in UTF-8, appended to a file the
// player chose. Each chunk is one write to the file as it is handled, so a
// crash loses at most the chunk being handled. A file that exists is
// appended to; a new one is made readable by the user alone.
//
// Nothing here throws: a log that cannot be opened or written is told to the
// player once (TStorageNotices, after the handler) and closes; the received
// text goes on to the pane whatever happens here.
class TSessionLog {
public:
    // Failures are told through notices, which must outlive the log.
    explicit TSessionLog(TStorageNotices& notices)
        : notices_(notices)
    {
    }
    ~TSessionLog();
    TSessionLog(const TSessionLog&) = delete;
    TSessionLog& operator=(const TSessionLog&) = delete;

    // The data folder's "logs", where the save dialog starts.
    static QString Folder();
    // "host-port-yyyy-MM-dd-HHmmss.log" (an IPv6 address's colons as dots).
    static QString SuggestedName(const TServerIdentity& server, const QDateTime& when);
    // Asks for the file to log to, starting at suggested; empty when the
    // player cancels. No question about replacing: the file is appended to.
    QString AskPath(QWidget* parent, const QString& suggested) const;
    // When set, called instead of the dialog (tests choose the file).
    std::function<QString(const QString& suggested)> OnAskPath;

    // False (the player told) when the file cannot be opened for appending.
    bool Start(const QString& path);
    void Stop();
    bool IsOpen() const { return fd_ >= 0; }
    const QString& Path() const { return path_; }

    // Appends what a chunk decoded to; false when writing failed (the
    // player told), and the caller stops the log.
    bool Write(const TAnsiOutput& decoded);

private:
    TStorageNotices& notices_;
    int fd_ = -1;
    QString path_;
    QByteArray bytes_;  // reused: a steady stream allocates nothing
};
