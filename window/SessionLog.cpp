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
#include "window/StorageNotices.h"

namespace {

void TellFailure(TStorageNotices& notices, const QString& path, const QString& what, int error)
{
    notices.Tell(QStringLiteral("log:") + path,
                 QStringLiteral("The session log %1 %2 (%3).\n\nPlay goes on without a log.")
                     .arg(QDir::toNativeSeparators(path), what, QString::fromLocal8Bit(std::strerror(error))));
}

// Encodes text as UTF-8 at out, which has room for 3 bytes per UTF-16 unit;
// returns the end. A lone surrogate becomes U+FFFD, as QString would make it.
char* EncodeUtf8(std::u16string_view text, char* out)
{
    const char16_t* c = text.data();
    const char16_t* const end = c + text.size();
    while (c != end) {
        // Runs of ASCII, most of what games send, four units at a time.
        while (end - c >= 4) {
            std::uint64_t units;
            std::memcpy(&units, c, sizeof units);
            if (units & 0xFF80FF80FF80FF80u)
                break;
            out[0] = static_cast<char>(c[0]);
            out[1] = static_cast<char>(c[1]);
            out[2] = static_cast<char>(c[2]);
            out[3] = static_cast<char>(c[3]);
            out += 4;
            c += 4;
        }
        if (c == end)
            break;
        const char32_t u = *c++;
        if (u < 0x80) {
            *out++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xC0 | (u >> 6));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u < 0xDC00 && c != end && *c >= 0xDC00 && *c < 0xE000) {
            const char32_t full = 0x10000 + ((u - 0xD800) << 10) + (*c++ - 0xDC00);
            *out++ = static_cast<char>(0xF0 | (full >> 18));
            *out++ = static_cast<char>(0x80 | ((full >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((full >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (full & 0x3F));
        } else {
            const char32_t bmp = (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u;
            *out++ = static_cast<char>(0xE0 | (bmp >> 12));
            *out++ = static_cast<char>(0x80 | ((bmp >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (bmp & 0x3F));
        }
    }
    return out;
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
    return QStringLiteral("%1-%2-%3.log").arg(host).arg(server.Port).arg(when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

QString TSessionLog::AskPath(QWidget* parent, const QString& suggested) const
{
    if (OnAskPath)
        return OnAskPath(suggested);
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Start log"), suggested,
                                        QStringLiteral("Logs (*.log);;All files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

bool TSessionLog::Start(const QString& path)
{
    Stop();
    if (QFileInfo(path).absolutePath() == QDir(Folder()).absolutePath()) {
        QString reason;
        TStoredFile::MakeFolder(Folder(), reason);  // a failure shows in the open below
    }
    // Made here with its permissions, rather than opened and then changed:
    // an existing file (even a device) keeps its own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        TellFailure(notices_, path, QStringLiteral("cannot be opened"), errno);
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
    bytes_.truncate(static_cast<qsizetype>(out - start));
    const char* data = bytes_.constData();
    qsizetype left = bytes_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            TellFailure(notices_, path_, QStringLiteral("could not be written and is closed"), written < 0 ? errno : EIO);
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}
