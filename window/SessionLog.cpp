/*
 * Appends decoded session text to one file through a plain descriptor, with no buffering between
 * chunks. Start opens the file, Write encodes a chunk into a reused buffer and pushes it out
 * whole, and Stop closes; fd_ alone says whether a log is open. After a failed Write the
 * descriptor stays open until the caller calls Stop.
 */
#include "window/SessionLog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "window/Storage.h"
#include "window/Utf8.h"

std::function<QString(const QString& suggested)> TSessionLog::OnAskPath;

namespace {

void TellFailure(const QString& path, const QString& what, int error)
{
    TStorageNotices::Tell(QStringLiteral("log:") + path,
                          QStringLiteral("The session log %1 %2 (%3).\n\nPlay goes on without a log.")
                              .arg(QDir::toNativeSeparators(path), what, QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

TSessionLog::~TSessionLog()
{
    Stop();
}

QString TSessionLog::Folder()
{
    return TStoredFile::Location(TStorePlace::Data) + QStringLiteral("/logs");
}

QString TSessionLog::SuggestedName(const TServerIdentity& server, const QDateTime& when)
{
    QString host = QString::fromStdString(server.Host);
    // Only what is safe in a file name on any system.
    for (QChar& c : host)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')))
            c = QLatin1Char('.');
    // The host can no longer contain a percent sign, so the later arg calls find only the
    // placeholders of this pattern.
    return QStringLiteral("%1-%2-%3.log").arg(host).arg(server.Port).arg(when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

QString TSessionLog::AskPath(QWidget* parent, const QString& suggested)
{
    if (OnAskPath)
        return OnAskPath(suggested);
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Start log"), suggested,
                                        QStringLiteral("Logs (*.log);;All files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

bool TSessionLog::Start(const QString& path)
{
    // Comes before the open, so when the new file fails the earlier log is closed as well, though
    // path_ still names it.
    Stop();
    // Only the client's own log folder is created on demand; any other folder the player picks
    // must already exist.
    if (QFileInfo(path).absolutePath() == QDir(Folder()).absolutePath()) {
        QString reason;
        TStoredFile::MakeFolder(Folder(), reason);  // a failure shows in the open below
    }
    // Made here with its permissions, rather than opened and then changed:
    // an existing file (even a device) keeps its own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        TellFailure(path, QStringLiteral("cannot be opened"), errno);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void TSessionLog::Stop()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Marks the log closed, so that a second Stop, such as the destructor's, does not close a
    // descriptor number that may since belong to another file.
    fd_ = -1;
}

bool TSessionLog::Write(const TAnsiOutput& decoded)
{
    if (fd_ < 0)
        return false;
    // At most 3 bytes per UTF-16 unit (a pair's 4 bytes are 2 per unit),
    // one per new line: sized once, filled in place, with no per-byte append.
    bytes_.resize(static_cast<qsizetype>(decoded.Text.size() * 3 + decoded.Pieces.size()));
    char* const start = bytes_.data();
    char* out = start;
    for (const TAnsiPiece& piece : decoded.Pieces) {
        if (piece.Kind == TAnsiPieceKind::pkNewLine)
            *out++ = '\n';
        else
            out = EncodeUtf8(decoded.PieceText(piece), out);
    }
    // Cuts the buffer to what was filled: for "ab" and a new line, held as two pieces, 2 * 3 + 2 =
    // 8 bytes were set aside and 3 are kept.
    bytes_.truncate(static_cast<qsizetype>(out - start));
    const char* data = bytes_.constData();
    qsizetype left = bytes_.size();
    // The system may take only part: if 60 of 100 bytes go, the next turn sends the remaining 40.
    // An interrupted call wrote nothing and is simply repeated.
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno, so EIO stands in for it; going round again could loop
        // without end.
        if (written <= 0) {
            TellFailure(path_, QStringLiteral("could not be written and is closed"), written < 0 ? errno : EIO);
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}
