// Where the window keeps the certificate pins, which vorn-pipe finds without
// Qt by the XDG rules: both must name the same file.

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "engine/CertificatePins.h"
#include "platform/ClientFolders.h"
#include "tests/support/QtPrinters.h"
#include "tests/window/PrivateFolders.h"
#include "window/CertificateQuestion.h"
#include "window/CertificateTrust.h"
#include "window/Storage.h"

namespace {

TEST(CertificatePinsFile, TheEngineFindsItWhereTheWindowKeepsIt)
{
    const TPrivateFolders folders;
    EXPECT_EQ(QString::fromStdString(CertificatePinsPath()), TCertificateTrust::Path());
    EXPECT_TRUE(TCertificateTrust::Path().startsWith(folders.Config() + QLatin1Char('/')))
        << TCertificateTrust::Path().toStdString();
}

// The client's folders, found without Qt by vorn-pipe and the scripts, are
// where Qt's QStandardPaths puts a program's files: with XDG_*_HOME set, and
// with it unset, under HOME.
TEST(ClientFolders, AreWhereQtPutsThem)
{
    const TPrivateFolders folders;
    const struct {
        TStorePlace place;
        QStandardPaths::StandardLocation standard;
        const char* variable;
        QString underHome;
    } places[] = {
        {TStorePlace::Config, QStandardPaths::GenericConfigLocation, "XDG_CONFIG_HOME", QStringLiteral("/.config/")},
        {TStorePlace::Data, QStandardPaths::GenericDataLocation, "XDG_DATA_HOME", QStringLiteral("/.local/share/")},
    };
    for (const auto& each : places) {
        SCOPED_TRACE(each.variable);
        const QString qt = QStandardPaths::writableLocation(each.standard) + QStringLiteral("/vorn-client");
        EXPECT_EQ(TStoredFile::Location(each.place), qt);

        const QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedXdg = qgetenv(each.variable);
        qputenv("HOME", home.path().toLocal8Bit());
        qunsetenv(each.variable);
        const QString ours = TStoredFile::Location(each.place);
        const QString qtUnderHome = QStandardPaths::writableLocation(each.standard) + QStringLiteral("/vorn-client");
        qputenv("HOME", savedHome);
        qputenv(each.variable, savedXdg);
        EXPECT_EQ(ours, qtUnderHome);
        EXPECT_TRUE(ours.startsWith(home.path() + each.underHome)) << ours.toStdString();
    }
    EXPECT_EQ(QString::fromStdString(ScriptsDataFolder()),
              TStoredFile::Location(TStorePlace::Data) + QStringLiteral("/scripts-data"));
}

// The name the boxes give a server ("Always trust this certificate for
// HOST:PORT"): an IPv6 address in brackets, so that its port stands apart.
TEST(CertificateQuestion, NamesTheServerAsHostColonPort)
{
    EXPECT_EQ(TCertificateQuestion::ServerName(TServerIdentity{"mud.example.org", 4000, trTLS}),
              QStringLiteral("mud.example.org:4000"));
    EXPECT_EQ(TCertificateQuestion::ServerName(TServerIdentity{"::1", 992, trTLS}), QStringLiteral("[::1]:992"));
}

}  // namespace
