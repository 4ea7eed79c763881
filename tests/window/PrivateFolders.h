#pragma once

// Per-user folders of the test's own: XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_STATE_HOME and XDG_CACHE_HOME point into a fresh temporary folder while
// the object lives, and back to what they were after, so that no test reads
// or writes the real home's files, nor another test's.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <utility>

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

private:
    QTemporaryDir root_;
    std::array<std::pair<const char*, std::pair<bool, QByteArray>>, 4> saved_{{
        {"XDG_CONFIG_HOME", {}},
        {"XDG_DATA_HOME", {}},
        {"XDG_STATE_HOME", {}},
        {"XDG_CACHE_HOME", {}},
    }};
};
