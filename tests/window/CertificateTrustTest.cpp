// Where the window keeps the certificate pins, which vorn-pipe finds without
// Qt by the XDG rules: both must name the same file.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "engine/CertificatePins.h"
#include "tests/support/QtPrinters.h"
#include "tests/window/PrivateFolders.h"
#include "window/CertificateQuestion.h"
#include "window/CertificateTrust.h"

namespace {

TEST(CertificatePinsFile, TheEngineFindsItWhereTheWindowKeepsIt)
{
    const TPrivateFolders folders;
    EXPECT_EQ(QString::fromStdString(CertificatePinsPath()), TCertificateTrust::Path());
    EXPECT_TRUE(TCertificateTrust::Path().startsWith(folders.Config() + QLatin1Char('/')))
        << TCertificateTrust::Path().toStdString();

    // With no XDG_CONFIG_HOME, both fall back to ~/.config.
    const QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    const QString engine = QString::fromStdString(CertificatePinsPath());
    const QString window = TCertificateTrust::Path();
    qputenv("HOME", savedHome);
    EXPECT_EQ(engine, window);
    EXPECT_TRUE(window.startsWith(home.path() + QStringLiteral("/.config/"))) << window.toStdString();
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
