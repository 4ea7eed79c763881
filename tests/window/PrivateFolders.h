#pragma once

// Per-user folders of the test's own: XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_STATE_HOME and XDG_CACHE_HOME point into a fresh temporary folder while
// the object lives, and back to what they were after, so that no test reads
// or writes the real home's files, nor another test's.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <utility>

#include <sys/stat.h>

class TPrivateFolders {
public:
    TPrivateFolders()
    {
        for (auto& [name, saved] : saved_) {
            saved = std::make_pair(qEnvironmentVariableIsSet(name), qgetenv(name));
            qputenv(name, Under(QByteArray(name)).toLocal8Bit());
        }
    }
    ~TPrivateFolders()
    {
        for (auto& [name, saved] : saved_) {
            if (saved.first)
                qputenv(name, saved.second);
            else
                qunsetenv(name);
        }
    }
    TPrivateFolders(const TPrivateFolders&) = delete;
    TPrivateFolders& operator=(const TPrivateFolders&) = delete;

    // A path inside the temporary folder (not made).
    QString Under(const QString& name) const { return root_.path() + QLatin1Char('/') + name; }
    QString Config() const { return Under(QStringLiteral("XDG_CONFIG_HOME")); }
    QString Data() const { return Under(QStringLiteral("XDG_DATA_HOME")); }

    // Every byte the client stored under the data folder (history, logs), to
    // look for what must never be there.
    QByteArray AllData() const
    {
        QByteArray all;
        QDirIterator files(Data(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    // Every file under the folders that is not 0600 and every folder that is
    // not 0700, as "path mode": what others could read.
    QStringList NotPrivate() const
    {
        QStringList open;
        QDirIterator entries(root_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            struct stat status {};
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            const unsigned mode = status.st_mode & 07777;
            if (mode != (S_ISDIR(status.st_mode) ? 0700u : 0600u))
                open.append(QStringLiteral("%1 %2").arg(path).arg(mode, 4, 8, QLatin1Char('0')));
        }
        return open;
    }

private:
    QTemporaryDir root_;
    std::array<std::pair<const char*, std::pair<bool, QByteArray>>, 4> saved_{{
        {"XDG_CONFIG_HOME", {}},
        {"XDG_DATA_HOME", {}},
        {"XDG_STATE_HOME", {}},
        {"XDG_CACHE_HOME", {}},
    }};
};
