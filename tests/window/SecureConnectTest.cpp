// TLS and links in the window: the certificate question, telnet:// and
// telnets:// links in the server box, and a link on the command line.

#include "CertificateBoxes.h"
#include "FormFixture.h"

#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

#include "platform/net/IdTLSIOHandlerSocket.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TlsCertificates.h"
#include "tests/support/TlsServerPeer.h"
#include "tests/window/PrivateFolders.h"
#include "window/CertificateQuestion.h"
#include "window/ServerLink.h"

namespace {

using testing_support::Certificates;
using testing_support::TlsCertificates;
using testing_support::TlsServerPeer;

// Keeps one listening server for the whole test. Every peer made on it answers at the same port,
// so two connects in a row count as visits to the same server, which is what remembered trust
// depends on.
class SecureConnect : public FormFixture {
protected:
    void SetUp() override
    {
        // The certificates are looked at before the form is built, since the TLS peers below
        // cannot be set up without their files.
        if (!Certificates().Ok())
            VORN_FAIL_OR_SKIP_WITHOUT(testing_support::kOpenSSL);
        FormFixture::SetUp();
    }

    // A self-signed TLS server on localhost, named by a telnets:// link in
    // the server box; the port box says something else.
    std::unique_ptr<TlsServerPeer> ServeSelfSigned()
    {
        form->edtServer->setText(QStringLiteral("telnets://localhost:%1").arg(server.Port()));
        // A connect that took its port from this box instead of the link would go to port 1 and
        // never reach the server.
        form->edtPort->SetValue(1);
        return std::make_unique<TlsServerPeer>(server, Certificates().SelfCert(), Certificates().SelfKey());
    }

    loopback::Server server;
};

// Connects twice to one port with one answerer. The inner block destroys the first peer before the
// second is made, so each connect has its own handshake on the shared server.
TEST_F(SecureConnect, ConnectThisTimeConnectsAndTrustsTheCertificateForTheRestOfTheRun)
{
    // Has to exist before the click: the question is asked while the connect is running, and
    // something must answer it there.
    TCertificateBoxes answerer(QStringLiteral("connectThisTime"));
    {
        auto peer = ServeSelfSigned();
        form->btnConnect->click();
        ASSERT_TRUE(peer->Handshaken());
        // Fatal, because the lines below index the first entry.
        ASSERT_EQ(answerer.Texts.size(), 1);
        EXPECT_TRUE(answerer.Texts[0].contains("localhost")) << answerer.Texts[0].toStdString();
        EXPECT_TRUE(answerer.Texts[0].contains("self-signed certificate")) << answerer.Texts[0].toStdString();
        EXPECT_TRUE(Fingerprints(answerer.Texts[0]).contains(QString::fromStdString(Certificates().SelfFingerprint())));
        EXPECT_TRUE(answerer.CancelIsDefault[0]);
        // The labels arrive joined with '|', so a question with three buttons splits into three
        // parts.
        EXPECT_EQ(answerer.Buttons[0].split('|').size(), 3) << answerer.Buttons[0].toStdString();
        EXPECT_TRUE(answerer.Buttons[0].contains(
            QStringLiteral("Always trust this certificate for localhost:%1").arg(server.Port())))
            << answerer.Buttons[0].toStdString();
        EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
        ExpectConnectButtonsSwitched();

        peer->Send("Welcome, traveller.\r\n");
        ASSERT_TRUE(WaitFor([&] { return PaneText() == "Welcome, traveller.\n"; })) << PaneText().toStdString();
        form->edtSendCommand->setText(QStringLiteral("look"));
        QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
        // Six bytes are the four of "look" and the CR LF that Return adds.
        EXPECT_EQ(peer->Read(6), "look\r\n");
        form->btnDisconnect->click();
    }
    auto again = ServeSelfSigned();
    form->btnConnect->click();
    ASSERT_TRUE(again->Handshaken());
    // The same answerer is still listening, so a second question would raise the count to 2.
    EXPECT_EQ(answerer.Texts.size(), 1) << "asked again about a certificate trusted already";
    form->btnDisconnect->click();
}

// A refusal takes two messages: the question, kept by the answerer, and the error the form shows
// afterwards, kept in shown. Both must name the same fingerprints, so that a player can compare
// them.
TEST_F(SecureConnect, CancelToTheCertificateQuestionFailsTheConnect)
{
    TCertificateBoxes answerer(QStringLiteral("cancel"));
    auto peer = ServeSelfSigned();
    form->btnConnect->click();
    EXPECT_EQ(answerer.Texts.size(), 1);
    ASSERT_EQ(shown.size(), 1);
    // The reason and the same numbers as the question, under the same
    // labels: the key's (what a pin would hold) and the certificate's.
    const QString& refused = shown[0];
    EXPECT_TRUE(refused.startsWith(
        QStringLiteral("The certificate of localhost:%1 was not trusted: self-signed certificate.").arg(server.Port())))
        << refused.toStdString();
    for (const QString& text : {answerer.Texts[0], refused}) {
        EXPECT_EQ(FingerprintAfter(text, QStringLiteral("Key's SHA-256 fingerprint:")).toStdString(),
                  Certificates().SelfKeyFingerprint())
            << text.toStdString();
        EXPECT_EQ(FingerprintAfter(text, QStringLiteral("Certificate's SHA-256 fingerprint:")).toStdString(),
                  Certificates().SelfFingerprint())
            << text.toStdString();
        // Two and no more: a further fingerprint under some other label would leave the reader
        // unsure which one to compare.
        EXPECT_EQ(Fingerprints(text).size(), 2) << text.toStdString();
    }
    EXPECT_TRUE(refused.endsWith(QStringLiteral("\nNot connected."))) << refused.toStdString();
    EXPECT_FALSE(form->IdTelnetDemo->Connected());
    // The server's end must see the close too; a client that merely reported itself as not
    // connected could still hold the socket open.
    EXPECT_TRUE(peer->ClientClosed());
    form->btnDisconnect->click();
    ExpectIdle();
}

// The trust a player gives is for that server alone: after "Connect this
// time" or "Always trust" for one port, another port of the same host with
// the same certificate brings the question again; the first goes ahead.
TEST_F(SecureConnect, TrustHoldsForItsOwnServerOnly)
{
    for (const char* answer : {"connectThisTime", "alwaysTrust"}) {
        SCOPED_TRACE(answer);
        // Declared inside the loop so that a pin written in one round is gone in the next.
        const TPrivateFolders folders;  // no pin from the case before
        // Both servers listen at the same time, so their ports are certain to differ while host
        // and certificate are the same.
        loopback::Server first, second;
        TCertificateBoxes answerer(QString::fromLatin1(answer));
        // Plays one whole session and tells whether it came up. The peer lives for one call only,
        // so a later call for the same server has to shake hands again.
        const auto play = [&](loopback::Server& at) {
            form->edtServer->setText(QStringLiteral("telnets://localhost:%1").arg(at.Port()));
            TlsServerPeer peer(at, Certificates().SelfCert(), Certificates().SelfKey());
            form->btnConnect->click();
            // Read before Disconnect is clicked, which would make the answer false in every case.
            const bool connected = form->IdTelnetDemo->Connected() && peer.Handshaken();
            form->btnDisconnect->click();
            return connected;
        };
        EXPECT_TRUE(play(first));
        EXPECT_EQ(answerer.Texts.size(), 1);
        EXPECT_TRUE(play(second));
        ASSERT_EQ(answerer.Texts.size(), 2) << "trusted at another port unasked";
        EXPECT_TRUE(answerer.Buttons[1].contains(QStringLiteral("for localhost:%1").arg(second.Port())))
            << answerer.Buttons[1].toStdString();
        // The count goes 1 after the first server and 2 after the second, then stays at 2 through
        // both repeats. Trusting the second server must not push out the trust in the first.
        EXPECT_TRUE(play(first));
        EXPECT_TRUE(play(second));
        EXPECT_EQ(answerer.Texts.size(), 2) << "asked again about a server trusted already";
        EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
    }
}

TEST_F(SecureConnect, ServerBoxTakesATelnetLinkWhosePortWins)
{
    TScriptedServer plain;
    form->edtServer->setText(QStringLiteral("telnet://127.0.0.1:%1/").arg(plain.Port()));
    // Port 1 is a decoy again: only the port in the link leads to the scripted server.
    form->edtPort->SetValue(1);
    form->btnConnect->click();
    ASSERT_TRUE(WaitFor([&] { return plain.Accepted() == 1; }));
    EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
    ExpectConnectButtonsSwitched();
}

TEST_F(SecureConnect, AnUnreadableServerBoxIsAnErrorThatChangesNothing)
{
    // Without the closing bracket nothing tells the colons of the address from the one before the
    // port, so the text is refused rather than guessed at.
    form->edtServer->setText(QStringLiteral("telnets://[::1:4000"));
    form->btnConnect->click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "Cannot read the server address \"telnets://[::1:4000\": the \"]\" after the IPv6 address "
                        "is missing.");
    ExpectIdle();
    EXPECT_FALSE(form->IdTelnetDemo->Connected());
}

TEST_F(SecureConnect, ALinkOnTheCommandLineFillsTheBoxesAndConnects)
{
    // The first argument is the program's name. With nothing after it there is no link to open,
    // and the result is false.
    EXPECT_FALSE(OpenServerLink(*form, {"vorn-client"}));
    ExpectIdle();

    TScriptedServer plain;
    const QString link = QStringLiteral("telnet://127.0.0.1:%1").arg(plain.Port());
    EXPECT_TRUE(OpenServerLink(*form, {"vorn-client", link}));
    ASSERT_TRUE(WaitFor([&] { return plain.Accepted() == 1; }));
    EXPECT_EQ(form->edtServer->text(), link);
    // The link stays whole in the server box, and its port is copied into the port box as well.
    EXPECT_EQ(form->edtPort->Value(), plain.Port());
    ExpectConnectButtonsSwitched();
    form->btnDisconnect->click();

    // Without a port, the link's own default; unreadable, the error is shown.
    EXPECT_TRUE(OpenServerLink(*form, {"vorn-client", "telnets://"}));
    EXPECT_EQ(form->edtServer->text(), "telnets://");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "Cannot read the server address \"telnets://\": the host name is missing.");
    // The call above returned true although nothing was connected: the result says that a link was
    // given, not that it worked.
    ExpectIdle();
}

}  // namespace
