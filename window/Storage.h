#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Where the client keeps what it remembers between runs, and the one safe way
// to keep it. Every file the client writes goes through here:
//
// - Places: the per-user folders QStandardPaths names (XDG_CONFIG_HOME,
//   XDG_DATA_HOME), each with a folder "vorn-client" of ours, found by the
//   rule vorn-pipe shares (platform/ClientFolders.h). Config holds
//   what the player chose (pinned certificates, recent servers); data holds
//   what play leaves behind (command history, session logs). The paths are
//   worked out on every use, so a test that points XDG_* elsewhere is obeyed.
// - Only the user: folders we make are 0700, files 0600, also when the
//   umask would allow more.
// - A small file is replaced whole and atomically (QSaveFile): a crash or a
//   killed process leaves the old content or the new, never half of it.
// - Update is a read-modify-write under the file's QLockFile: it reads what
//   is on disk now, so an update another client made meanwhile is kept.
// - A file that cannot be read, or whose content the owner's check rejects,
//   is set aside under a new name (PATH.broken-DATE-TIME, never replacing
//   anything) and the caller starts from the defaults (empty content).
// - A file that cannot be written (a read-only home, a full disk) makes the
//   call return false; play goes on.
// - Both are told to the player through the owner's TStorageNotices: once
//   per file and kind in a run, in a box shown after the handler that met the
//   failure has returned, never in the status bar and never as an exception
//   (a failure inside the handler of received text would end the receive
//   thread).
//
// None of these calls throws. All run on the GUI thread.
enum class TStorePlace { Config, Data };

class TStorageNotices;

class TStoredFile {
public:
    // True when content reads as the file's format; false sets it aside.
    using TCheck = std::function<bool(const QByteArray& content)>;
    // The new content, made from the content on disk now (already checked;
    // empty when there is none).
    using TChange = std::function<QByteArray(const QByteArray& current)>;

    // name: the file's path under the place's folder ("recent-servers",
    // "history/telnet-host-4001"); what: how the player's message names it
    // ("the list of recent servers"); check: nullptr accepts any content.
    // Failures are told through notices, which must outlive the file.
    TStoredFile(TStorageNotices& notices, TStorePlace place, QString name, QString what, TCheck check = nullptr);

    QString Path() const;
    // Where the file name under place is kept.
    static QString PathOf(TStorePlace place, const QString& name);

    // The file's content; empty when it does not exist or was set aside.
    QByteArray Read() const;

    // Read-modify-write under the file's lock; the result replaces the file
    // atomically. False when it could not be written (the player is told).
    bool Update(const TChange& change) const;

    // The folder of ours under place ("~/.config/vorn-client"), not made.
    static QString Location(TStorePlace place);
    // Makes folder and its missing parents, each 0700. False with a reason
    // when it cannot.
    static bool MakeFolder(const QString& folder, QString& reason);

private:
    // Content read without the lock; false when it cannot be read or fails
    // the check.
    bool ReadChecked(QByteArray& content, QString& reason) const;
    void SetAside(const QString& reason) const;
    bool Write(const QByteArray& content, QString& reason) const;
    void TellWriteFailed(const QString& reason) const;

    TStorageNotices& notices_;
    TStorePlace place_;
    QString name_;
    QString what_;
    TCheck check_;
};
