// The servers a player has reached: kept newest first as links, at most 20,
// one entry per server however it was written, and offered in the server box
// without changing the form's start.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QStringListModel>

#include "FormFixture.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TlsCertificates.h"
#include "tests/support/TlsServerPeer.h"
#include "tests/window/StorageFixture.h"
#include "window/RecentServers.h"
#include "window/ServerChooser.h"
#include "window/Storage.h"

namespace {

// A file that cannot be opened gives the same empty result as an empty one. Callers compare with
// contents that are not empty, so a missing file fails their check.
QByteArray FileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Built from the test's private configuration folder, so both the file read here and the one the
// client writes lie in the temporary folder.
QString RecentPath(const TPrivateFolders& folders)
{
    return folders.Config() + QStringLiteral("/vorn-client/recent-servers");
}

TServerIdentity Server(const std::string& text, int portBox = 4001)
{
    return IdentityOf(ParseServerAddress(text), portBox);
}

class RecentServersTest : public TStorageFixture {
protected:
    TRecentServers recent{notices};
};

TEST_F(RecentServersTest, NewestFirstAtMostTwentyAndAServerOnce)
{
    // After 25 additions the list holds host25 down to host6. Adding host10 again moves it to the
    // front instead of adding an entry, so the size stays 20 and host6 keeps the last place.
    for (int i = 1; i <= 25; ++i)
        recent.Add(Server("host" + std::to_string(i) + ".example"));
    recent.Add(Server("HOST10.example"));  // again, written another way

    const std::vector<TServerIdentity> servers = recent.Servers();
    ASSERT_EQ(servers.size(), 20u);
    EXPECT_EQ(LinkOf(servers[0]), "telnet://host10.example:4001");
    EXPECT_EQ(LinkOf(servers[1]), "telnet://host25.example:4001");
    EXPECT_EQ(LinkOf(servers[19]), "telnet://host6.example:4001");  // 1 to 5 gone; 10 moved up
    EXPECT_EQ(std::count(servers.begin(), servers.end(), Server("host10.example")), 1);
}

TEST_F(RecentServersTest, OneServerWhicheverWayItIsWrittenTwoWhenTheTransportDiffers)
{
    struct Case {
        std::string Text;
        int PortBox;
    };
    // All the same plain server.
    for (const Case& written : {Case{"Mud.Example.org", 4000}, Case{"telnet://mud.example.org:4000", 23},
                                Case{"telnet://MUD.example.org:4000/", 4001}})
        recent.Add(Server(written.Text, written.PortBox));
    // Same host and port, but over TLS, so it is an entry of its own.
    recent.Add(Server("telnets://mud.example.org:4000"));
    recent.Add(Server("[::1]", 4000));
    recent.Add(Server("telnet://[::1]:4000"));

    // Comparing the whole file pins its format as well: one link to a line, newest first, a line
    // break after the last.
    EXPECT_EQ(FileContents(RecentPath(folders)),
              QByteArray("telnet://[::1]:4000\ntelnets://mud.example.org:4000\ntelnet://mud.example.org:4000\n"));
}

TEST_F(RecentServersTest, AListThatDoesNotReadIsSetAsideAndToldOnce)
{
    // QFile does not make missing folders, so opening the file for writing would fail without
    // this.
    QDir().mkpath(QFileInfo(RecentPath(folders)).path());
    QFile file(RecentPath(folders));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first line is a good link, but one bad line is enough for the whole list to be set
    // aside: Servers() returns nothing, not the good half.
    file.write("telnet://good.example:23\nnot a link\n");
    file.close();

    // Read twice on purpose: the second reading must neither tell the player again nor set a
    // second file aside, which the counts of one below check.
    EXPECT_TRUE(recent.Servers().empty());
    EXPECT_TRUE(recent.Servers().empty());
    recent.Add(Server("next.example"));
    EXPECT_EQ(FileContents(RecentPath(folders)), QByteArray("telnet://next.example:4001\n"));
    // Runs what is still waiting in the event loop, so that a notice on its way is counted too.
    QCoreApplication::processEvents();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QStringLiteral("recent servers"))) << told.front().toStdString();
    EXPECT_EQ(QDir(QFileInfo(RecentPath(folders)).path())
                  .entryList({QStringLiteral("recent-servers.broken-*")}, QDir::Files)
                  .size(),
              1);
}

// The window: a successful connect is remembered, a failed one is not, and
// the list is offered in the server box.
class RecentServersFormTest : public TWithStorage<FormFixture> {
protected:
    // The base class does its part first; then the notices of the window just made are recorded as
    // well, so that told can show whether the window reported a storage problem.
    void Made(TfrmTelnetDemo& made) override
    {
        TWithStorage<FormFixture>::Made(made);
        Record(made.StorageNotices());
    }
    QStringList Offered() const
    {
        // The cast gives null for any other kind of model, so these tests depend on the
        // completer's model being a QStringListModel.
        auto* model = qobject_cast<QStringListModel*>(form->ServerChooser()->Completer()->model());
        return model->stringList();
    }
    bool ListOpen() const { return form->ServerChooser()->Completer()->popup()->isVisible(); }

};

TEST_F(RecentServersFormTest, ASuccessfulConnectIsRememberedAFailedOneIsNot)
{
    TScriptedServer server;
    form->edtServer->setText(QStringLiteral("127.0.0.1"));
    ConnectTo(server);
    form->btnDisconnect->click();

    // The same server as a link: still one entry.
    form->edtServer->setText(QStringLiteral("telnet://127.0.0.1:%1/").arg(server.Port()));
    ConnectTo(server);
    form->btnDisconnect->click();

    // A port on which nothing listens, so that the connect fails at once and not after a timeout.
    TRefusingPort refusing;
    form->edtServer->setText(QStringLiteral("127.0.0.1"));
    form->edtPort->SetValue(refusing.Port());
    form->btnConnect->click();
    ASSERT_EQ(shown.size(), 1);  // the refusal
    form->btnDisconnect->click();

    // One comparison covers both halves: two successful connects to the same server left one line,
    // and the refused port left none.
    EXPECT_EQ(FileContents(RecentPath(folders)), QStringLiteral("telnet://127.0.0.1:%1\n").arg(server.Port()).toUtf8());
    QCoreApplication::processEvents();
    EXPECT_TRUE(told.isEmpty());
}

// A TLS connect counts once its certificate is accepted: refused, the
// server is not kept.
TEST_F(RecentServersFormTest, ATlsServerIsKeptOnlyOnceItsCertificateIsAccepted)
{
    using testing_support::Certificates;
    if (!Certificates().Ok())
        VORN_FAIL_OR_SKIP_WITHOUT(testing_support::kOpenSSL);
    loopback::Server server;
    bool accept = false;
    // The handler holds accept by reference, so setting it to true further down changes the answer
    // without installing another handler.
    form->IdTelnetDemo->OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem&) { return accept; };
    form->edtServer->setText(QStringLiteral("telnets://LOCALHOST:%1").arg(server.Port()));
    {
        // This peer lives only inside the block. It is gone before the second one takes over the
        // same listening server, which keeps the port and thus the link the same for both
        // connects.
        testing_support::TlsServerPeer peer(server, Certificates().SelfCert(), Certificates().SelfKey());
        form->btnConnect->click();
        ASSERT_EQ(shown.size(), 1);  // not trusted
        form->btnDisconnect->click();
    }
    // Nothing was remembered before, so the refused connect must not even have made the file.
    EXPECT_FALSE(QFile::exists(RecentPath(folders)));

    accept = true;
    testing_support::TlsServerPeer peer(server, Certificates().SelfCert(), Certificates().SelfKey());
    form->btnConnect->click();
    ASSERT_TRUE(peer.Handshaken());
    // The host was typed as LOCALHOST and is kept in small letters.
    EXPECT_EQ(FileContents(RecentPath(folders)), QStringLiteral("telnets://localhost:%1\n").arg(server.Port()).toUtf8());
    form->btnDisconnect->click();
}

TEST_F(RecentServersFormTest, TheListIsOfferedNeverImposed)
{
    // Writes the list through an object of the test's own. The window made afterwards finds these
    // entries in the same private folder, as a later start of the client would.
    TRecentServers recent{notices};
    recent.Add(Server("telnets://secure.example:992"));
    recent.Add(Server("other.example", 7000));
    recent.Add(Server("[::1]", 4000));
    // A window made now finds the list, and starts as it always did.
    MakeForm();
    EXPECT_EQ(form->edtServer->text(), QStringLiteral("localhost"));
    EXPECT_EQ(form->edtPort->Value(), 4001);
    EXPECT_TRUE(form->edtSendCommand->text().isEmpty());
    EXPECT_TRUE(HasFocus(form->edtServer));
    EXPECT_TRUE(form->sbrStatus->currentMessage().isEmpty());
    EXPECT_FALSE(ListOpen());

    // Down opens the whole list, newest first; the box is untouched.
    QTest::keyClick(form->edtServer, Qt::Key_Down);
    ASSERT_TRUE(WaitFor([&] { return ListOpen(); }));
    // The reverse of the order in which they were added.
    EXPECT_EQ(Offered(), (QStringList{QStringLiteral("telnet://[::1]:4000"), QStringLiteral("telnet://other.example:7000"),
                                      QStringLiteral("telnets://secure.example:992")}));
    EXPECT_EQ(form->edtServer->text(), QStringLiteral("localhost"));
    QTest::keyClick(form->ServerChooser()->Completer()->popup(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !ListOpen(); }));

    // Typing narrows to the hosts that contain the text (not the scheme).
    form->edtServer->clear();
    TypeText(form->edtServer, QStringLiteral("Ex"));
    ASSERT_TRUE(WaitFor([&] { return ListOpen(); }));
    // "Ex" matches "example" in spite of the capital; the address [::1] does not contain it and
    // drops out.
    EXPECT_EQ(Offered(), (QStringList{QStringLiteral("telnet://other.example:7000"),
                                      QStringLiteral("telnets://secure.example:992")}));
    TypeText(form->edtServer, QStringLiteral("ample"));
    EXPECT_EQ(form->edtServer->text(), QStringLiteral("Example"));
    QTest::keyClick(form->edtServer, Qt::Key_Backspace);
    TypeText(form->edtServer, QStringLiteral("telnet"));
    ASSERT_TRUE(WaitFor([&] { return !ListOpen(); }));
    EXPECT_TRUE(Offered().isEmpty());

    // Picking one fills the server box with its link and the port its port.
    form->edtServer->clear();
    // Only one entry contains this text, so Down followed by Return in the popup picks it.
    TypeText(form->edtServer, QStringLiteral("secure"));
    ASSERT_TRUE(WaitFor([&] { return ListOpen(); }));
    QAbstractItemView* popup = form->ServerChooser()->Completer()->popup();
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !ListOpen(); }));
    EXPECT_EQ(form->edtServer->text(), QStringLiteral("telnets://secure.example:992"));
    EXPECT_EQ(form->edtPort->Value(), 992);
}

TEST_F(RecentServersFormTest, DownWithNoServersDoesNothing)
{
    QTest::keyClick(form->edtServer, Qt::Key_Down);
    // Gives a list that wrongly opens a moment later the chance to do so before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ListOpen());
    EXPECT_EQ(form->edtServer->text(), QStringLiteral("localhost"));
    EXPECT_EQ(form->edtPort->Value(), 4001);
}

}  // namespace
