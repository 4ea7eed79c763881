/*
 * Reads, checks and replaces small files in the client's own folders. A read takes no lock, since
 * a write swaps the whole file in at once; content that fails goes to SetAside, which takes the
 * lock and renames the file. Update makes the folder, takes the lock, reads, applies the caller's
 * change and writes, in that order. Failures become a reason string on the way up and end as a
 * message in the shared notices.
 */
#include "window/Storage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <utility>

#include "platform/ClientFolders.h"
#include "window/StorageNotices.h"

namespace {

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
// A folder needs the owner's execute bit as well, or the files inside it could not be reached.
constexpr QFile::Permissions OwnerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
// Long enough for another client to finish a small write on a slow disk;
// a lock left by a crashed client is taken over after QLockFile's stale time.
constexpr int LockWaitMs = 5000;

// Meant for a lock whose tryLock has just failed, as error() tells about that last attempt.
QString LockReason(const QLockFile& lock)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another VORN Client kept it locked");
    case QLockFile::PermissionError:
        return QStringLiteral("its folder cannot be written");
    default:
        return QStringLiteral("its lock file could not be made");
    }
}

}  // namespace

// --- TStoredFile ------------------------------------------------------------

TStoredFile::TStoredFile(TStorageNotices& notices, TStorePlace place, QString name, QString what, TCheck check)
    : notices_(notices)
    , place_(place)
    , name_(std::move(name))
    , what_(std::move(what))
    , check_(std::move(check))
{
}

QString TStoredFile::Location(TStorePlace place)
{
    // By the same rule as vorn-pipe and the scripts, which have no Qt.
    return QString::fromStdString(place == TStorePlace::Config ? ClientConfigFolder() : ClientDataFolder());
}

QString TStoredFile::Path() const
{
    return PathOf(place_, name_);
}

QString TStoredFile::PathOf(TStorePlace place, const QString& name)
{
    return Location(place) + QLatin1Char('/') + name;
}

bool TStoredFile::MakeFolder(const QString& folder, QString& reason)
{
    // An absolute path without ".." lets the walk below climb one real parent at a time.
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    // Each missing folder on the way is made by us, and so readable by the
    // user alone.
    QStringList missing;
    QString path = clean;
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        // Prepending puts the outermost folder first, so each parent exists before its child is
        // made: with /a present and /a/b/c wanted, the list is /a/b, /a/b/c.
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        // The root is its own parent, so the climb would never end without this test.
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString& each : missing) {
        // A failed mkdir is forgiven when the folder is there now, as when another client made it
        // in the meantime.
        if (!QDir().mkdir(each, OwnerFolder) && !QFileInfo(each).isDir()) {
            reason = QStringLiteral("the folder %1 cannot be made").arg(each);
            return false;
        }
    }
    // Catches a plain file at the wanted path: it exists, so nothing was listed as missing and the
    // loop did nothing.
    if (!QFileInfo(clean).isDir()) {
        reason = QStringLiteral("%1 is not a folder").arg(clean);
        return false;
    }
    return true;
}

// A file that does not exist is a success with empty content, and the check is not asked about it.
// On every failure content is left empty, so no rejected bytes reach a caller.
bool TStoredFile::ReadChecked(QByteArray& content, QString& reason) const
{
    content.clear();
    QFile file(Path());
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    content = file.readAll();
    if (file.error() != QFile::NoError) {
        reason = file.errorString();
        content.clear();
        return false;
    }
    if (check_ && !check_(content)) {
        reason = QStringLiteral("its content is not in the expected form");
        content.clear();
        return false;
    }
    return true;
}

QByteArray TStoredFile::Read() const
{
    QByteArray content;
    QString reason;
    if (!ReadChecked(content, reason))
        SetAside(reason);
    return content;
}

void TStoredFile::SetAside(const QString& reason) const
{
    const QString path = Path();
    // Under the lock, so that a file another client has just replaced with a
    // good one is not taken away: it is read again first.
    QLockFile lock(path + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(LockWaitMs);
    if (locked) {
        QByteArray again;
        QString ignored;
        if (ReadChecked(again, ignored))
            return;
    }
    // The stamp counts whole seconds, so a second file set aside within the same second gets the
    // suffix -2, the next one -3.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = QStringLiteral("%1.broken-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = QStringLiteral("%1.broken-%2-%3").arg(path, stamp).arg(n);
    // QFile::rename never replaces an existing file.
    const bool moved = QFile::rename(path, aside);
    // Passing the values in a single arg call keeps a percent sign in a path or reason from being
    // taken for a placeholder.
    const QString text =
        moved ? QStringLiteral("%1 could not be read (%2), so VORN Client starts without it.\n\n"
                               "The file has been kept as %3.")
                    .arg(what_, reason, QDir::toNativeSeparators(aside))
              : QStringLiteral("%1 could not be read (%2), so VORN Client starts without it.\n\n"
                               "The file %3 could not be set aside and is left as it is.")
                    .arg(what_, reason, QDir::toNativeSeparators(path));
    QString capital = text;
    if (!capital.isEmpty())
        capital[0] = capital[0].toUpper();
    // The prefix keeps read and write failures of one file apart, so telling one does not silence
    // the other.
    notices_.Tell(QStringLiteral("read:") + path, capital);
}

bool TStoredFile::Write(const QByteArray& content, QString& reason) const
{
    // The bytes go to a temporary file until commit renames it over the real one, so each failure
    // return here leaves the old content in place.
    QSaveFile file(Path());
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    // QSaveFile gives a new file the umask's permissions; ours are tighter.
    file.setPermissions(OwnerOnly);
    if (file.write(content) != content.size()) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    // A full disk may show only here, when buffered bytes are flushed, so a good write() alone
    // does not mean success.
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

// The change runs while the lock is held, so it must not call Update on the same file, which would
// wait for its own lock until the time runs out. Its result is written without passing the check;
// content the check rejects would be set aside at the next read.
bool TStoredFile::Update(const TChange& change) const
{
    QString reason;
    const QString path = Path();
    // The folder comes first because the lock file lies in it. It is taken from the path, as a
    // name like "history/..." adds a folder of its own.
    if (!MakeFolder(QFileInfo(path).path(), reason)) {
        TellWriteFailed(reason);
        return false;
    }
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs)) {
        TellWriteFailed(LockReason(lock));
        return false;
    }
    QByteArray current;
    if (!ReadChecked(current, reason)) {
        // SetAside locks the same path through its own QLockFile, so keeping this lock would make
        // it wait in vain.
        lock.unlock();
        SetAside(reason);
        if (!lock.tryLock(LockWaitMs)) {
            TellWriteFailed(LockReason(lock));
            return false;
        }
        // Another client may have written while the lock was free, so the file is read again;
        // after a plain set-aside this finds no file and gives empty content.
        if (!ReadChecked(current, reason))
            current.clear();
    }
    if (!Write(change(current), reason)) {
        TellWriteFailed(reason);
        return false;
    }
    return true;
}

void TStoredFile::TellWriteFailed(const QString& reason) const
{
    QString text = QStringLiteral("%1 could not be saved to %2 (%3).\n\n"
                                  "Play goes on; what is not saved is forgotten when VORN Client closes.")
                       .arg(what_, QDir::toNativeSeparators(Path()), reason);
    text[0] = text[0].toUpper();
    notices_.Tell(QStringLiteral("write:") + Path(), text);
}
