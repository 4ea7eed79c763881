#pragma once

#include <QString>
#include <QStringList>

#include "engine/ServerAddress.h"

class TStorageNotices;

// The commands sent to each server, kept across runs: the data file
// "history/SCHEME-HOST-PORT" per server, the last MaxCommands, one command a
// line (a backslash, CR and LF written as \\, \r and \n). Written on every
// command sent.
//
// Never written: a line longer than MaxLength, and a line that carries a
// password in the clear (TCommandHistory::CarriesPassword). A line typed
// while the box hides its text never comes here at all.
class TStoredHistory {
public:
    static constexpr int MaxCommands = 100;
    static constexpr int MaxLength = 1000;

    // Failures are told through notices, which must outlive the history.
    explicit TStoredHistory(TStorageNotices& notices)
        : notices_(notices)
    {
    }

    static bool MayBeStored(const QString& command);

    QStringList Load(const TServerIdentity& server) const;
    void Append(const TServerIdentity& server, const QString& command) const;

    // The file's name under the data folder; the host is percent-encoded, so
    // that nothing typed in the server box can name another path.
    static QString FileName(const TServerIdentity& server);
    // "SCHEME-HOST-PORT": how every file of one server is named (its history,
    // its script).
    static QString ServerStem(const TServerIdentity& server);

private:
    TStorageNotices& notices_;
};
