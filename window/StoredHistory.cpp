/*
 * Keeps a server's recent commands as escaped lines in a data file named from its transport, host
 * and port. Load splits and unescapes the content. Append first filters the command, then rebuilds
 * the whole file inside TStoredFile's locked update, so the list it extends is the one on disk and
 * not one held in memory.
 */
#include "window/StoredHistory.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QUrl>

#include "window/CommandHistory.h"
#include "window/Storage.h"

namespace {

// Escaping the backslash itself keeps a typed backslash and n apart from a real line feed. Going
// byte by byte is sound because UTF-8 never uses these ASCII values inside a longer character.
QByteArray Escaped(const QString& command)
{
    QByteArray line;
    for (char c : command.toUtf8()) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    return line;
}

QString Unescaped(const QByteArray& line)
{
    QByteArray command;
    for (int i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        // A lone backslash at the end of a line has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == line.size()) {
            command += c;
            continue;
        }
        // Both characters are consumed together, so two backslashes and an n give one backslash
        // and an n, not a line feed.
        const char next = line.at(++i);
        command += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return QString::fromUtf8(command);
}

QStringList Commands(const QByteArray& content)
{
    QStringList commands;
    // The line feed after the last command leaves an empty piece, which is skipped; empty commands
    // are never stored, so none is lost.
    for (const QByteArray& line : content.split('\n'))
        if (!line.isEmpty())
            commands.append(Unescaped(line));
    return commands;
}

TStoredFile FileOf(TStorageNotices& notices, const TServerIdentity& server)
{
    // No check is given, so any content that can be read is accepted.
    return TStoredFile(notices, TStorePlace::Data, TStoredHistory::FileName(server),
                       QStringLiteral("the command history of %1")
                           .arg(QString::fromStdString(LinkOf(server))));
}

}  // namespace

bool TStoredHistory::MayBeStored(const QString& command)
{
    // The size counts UTF-16 units, and a command that is too long is refused whole, not cut.
    return !command.isEmpty() && command.size() <= MaxLength && !TCommandHistory::CarriesPassword(command);
}

QString TStoredHistory::FileName(const TServerIdentity& server)
{
    return QStringLiteral("history/") + ServerStem(server);
}

// Encoding turns one byte into up to three characters, so 34 letters of two bytes each make 204,
// and the 64 hex digits of the hash stand in for them.
QString TStoredHistory::ServerStem(const TServerIdentity& server)
{
    QByteArray host = QUrl::toPercentEncoding(QString::fromStdString(server.Host));
    // A file name has room for about 255 bytes.
    if (host.size() > 200)
        host = QCryptographicHash::hash(host, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("%1-%2-%3")
        .arg(server.Transport == trTLS ? QStringLiteral("telnets") : QStringLiteral("telnet"),
             QString::fromLatin1(host))
        .arg(server.Port);
}

QStringList TStoredHistory::Load(const TServerIdentity& server) const
{
    return Commands(FileOf(notices_, server).Read());
}

void TStoredHistory::Append(const TServerIdentity& server, const QString& command) const
{
    if (!MayBeStored(command))
        return;
    FileOf(notices_, server).Update([&](const QByteArray& current) {
        QStringList commands = Commands(current);
        // Only a repeat of the latest command is dropped: n, n, s, n is kept as n, s, n.
        if (commands.isEmpty() || commands.back() != command)
            commands.append(command);
        // A loop, so that a file already holding more than the limit is cut down too, oldest
        // first.
        while (commands.size() > MaxCommands)
            commands.removeFirst();
        QByteArray content;
        for (const QString& each : commands)
            content += Escaped(each) + '\n';
        return content;
    });
}
