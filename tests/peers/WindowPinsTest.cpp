// Certificate pins in the window, against GNU inetutils telnetd behind
// socat's TLS listener: trust on first use, a later run (a new window, so a
// new component with nothing trusted yet) that connects without a question,
// a certificate renewed or expired with the same key, a changed key that
// brings the warning, and a certificate that verifies, which needs no pin.
#include "tests/support/PeerProcess.h"
#include "tests/peers/WindowPeer.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TelnetdEcho.h"
#include "tests/support/TlsCertificates.h"
#include "tests/support/TlsTelnetd.h"
#include "tests/window/CertificateBoxes.h"
#include "tests/window/PrivateFolders.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/CertificatePins.h"
#include "window/CertificateTrust.h"
#include "window/Edit.h"
#include "window/SpinEdit.h"
#include "window/Storage.h"
#include "window/mainform.h"

namespace {

using testing_support::Certificates;
using testing_support::MissingTool;
using testing_support::TlsTelnetd;
using testing_support::TlsCertificates;
constexpr int kDeadlineMs = 30000;
const QString kPinnedKeyLabel = QStringLiteral("The key you chose to trust, key's SHA-256 fingerprint:");
const QString kPresentedKeyLabel = QStringLiteral("The key the server presents now, key's SHA-256 fingerprint:");

class WindowPins : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tool = MissingTool();
        if (tool == nullptr)
            tool = testing_support::TrustTestAuthority();
        if (tool != nullptr)
            VORN_FAIL_OR_SKIP_WITHOUT(tool);
        folders_ = std::make_unique<TPrivateFolders>();
    }
    void TearDown() override
    {
        folders_.reset();
        ::unsetenv("SSL_CERT_FILE");
    }

    // Starts telnetd behind TLS with certificate, on the port of the first
    // server of the test.
    void Serve(const std::string& certificate, const std::string& key)
    {
        server_.reset();  // its port is free again once it has gone
        server_ = std::make_unique<TlsTelnetd>(certificate, key, port_.empty() ? "0" : port_);
        ASSERT_FALSE(server_->Port().empty()) << server_->Log();
        port_ = server_->Port();
    }

    TServerIdentity Server() const { return TServerIdentity{"localhost", std::stoi(port_), trTLS}; }

    // A new window, as a later run of the program would open, connected by
    // a link to the server. True when the session plays (telnetd's program
    // shows its terminal type); false when the connect failed.
    bool PlayInANewWindow()
    {
        TfrmTelnetDemo form;
        shown_.Watch(form);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        return PlayIn(form, port_);
    }

    // The same in a window of this run, which may already trust some
    // servers; leaves it disconnected either way.
    static bool PlayIn(TfrmTelnetDemo& form, const std::string& port)
    {
        form.edtServer->setText(QStringLiteral("telnets://LocalHost:%1").arg(QString::fromStdString(port)));
        QTest::mouseClick(form.btnConnect, Qt::LeftButton);
        const bool played =
            form.IdTelnetDemo->Connected() &&
            QTest::qWaitFor([&] { return PaneText(*form.Memo1).contains("TERM=dumb"); }, kDeadlineMs);
        QTest::mouseClick(form.btnDisconnect, Qt::LeftButton);
        return played;
    }

    // The pins file's text; empty when there is none.
    QString PinsText() const
    {
        QFile file(TCertificateTrust::Path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::string PinnedKey() const
    {
        const TCertificatePins pins = TCertificatePins::Parse(PinsText().toStdString());
        const std::string* key = pins.Find(Server());
        return key != nullptr ? *key : "";
    }

    std::unique_ptr<TPrivateFolders> folders_;
    std::unique_ptr<TlsTelnetd> server_;
    std::string port_;
    TShownBoxes shown_;
};

TEST_F(WindowPins, AlwaysTrustPinsTheKeySoALaterRunConnectsWithoutAQuestionRenewedOrExpired)
{
    const TlsCertificates& c = Certificates();
    TCertificateBoxes boxes(QStringLiteral("alwaysTrust"));
    Serve(c.SelfCert(), c.SelfKey());
    ASSERT_TRUE(PlayInANewWindow()) << shown_.Joined();
    ASSERT_EQ(boxes.Kinds, QStringList{QStringLiteral("certificateQuestion")});
    EXPECT_TRUE(boxes.CancelIsDefault[0]);
    EXPECT_TRUE(boxes.Buttons[0].contains(QStringLiteral("Always trust this certificate for localhost:%1")
                                              .arg(QString::fromStdString(port_))))
        << boxes.Buttons[0].toStdString();
    EXPECT_TRUE(boxes.Buttons[0].contains(QStringLiteral("Connect this time")));
    EXPECT_EQ(PinnedKey(), c.SelfKeyFingerprint()) << PinsText().toStdString();
    EXPECT_TRUE(PinsText().contains(QStringLiteral("\nlocalhost %1 %2\n")
                                        .arg(QString::fromStdString(port_),
                                             QString::fromStdString(c.SelfKeyFingerprint()))))
        << PinsText().toStdString();
    // The question showed the key the file now holds, and the certificate's
    // own fingerprint, each under its label, in lines of whole bytes however
    // narrow the box.
    const QString question = boxes.Texts[0];
    EXPECT_EQ(FingerprintAfter(question, QStringLiteral("Key's SHA-256 fingerprint:")).toStdString(), PinnedKey())
        << question.toStdString();
    EXPECT_EQ(FingerprintAfter(question, QStringLiteral("Certificate's SHA-256 fingerprint:")).toStdString(),
              c.SelfFingerprint())
        << question.toStdString();
    for (const QStringList& lines : {boxes.Lines[0], boxes.NarrowLines[0]}) {
        EXPECT_TRUE(ShowsWhole(lines, QString::fromStdString(c.SelfKeyFingerprint()))) << lines.join('|').toStdString();
        EXPECT_TRUE(ShowsWhole(lines, QString::fromStdString(c.SelfFingerprint()))) << lines.join('|').toStdString();
    }

    boxes.Answer(QStringLiteral("cancel"));
    for (const std::string& certificate : {c.SelfCert(), c.RenewedSelfCert(), c.ExpiredSelfCert()}) {
        Serve(certificate, c.SelfKey());
        EXPECT_TRUE(PlayInANewWindow()) << certificate << " " << shown_.Joined();
    }
    EXPECT_EQ(boxes.Kinds.size(), 1) << "asked again about a pinned key";
    EXPECT_TRUE(shown_.IsEmpty()) << shown_.Joined();
    EXPECT_EQ(PinnedKey(), c.SelfKeyFingerprint());
}

TEST_F(WindowPins, AChangedKeyBringsTheWarningWithBothKeysAndCancelByDefaultDoesNotConnect)
{
    const TlsCertificates& c = Certificates();
    TCertificateBoxes boxes(QStringLiteral("alwaysTrust"));
    Serve(c.SelfCert(), c.SelfKey());
    ASSERT_TRUE(PlayInANewWindow()) << shown_.Joined();
    const QString pinned = PinsText();
    ASSERT_EQ(PinnedKey(), c.SelfKeyFingerprint());

    // Cancel, the default: no connect, the pin stays.
    boxes.Answer(QStringLiteral("cancel"));
    Serve(c.NewKeyCert(), c.NewKeyKey());
    EXPECT_FALSE(PlayInANewWindow());
    ASSERT_EQ(boxes.Kinds.size(), 2);
    EXPECT_EQ(boxes.Kinds[1], QStringLiteral("keyChangedWarning"));
    EXPECT_TRUE(boxes.CancelIsDefault[1]);
    const QString& warning = boxes.Texts[1];
    EXPECT_TRUE(warning.contains(QStringLiteral("The key of localhost:%1 has changed.").arg(QString::fromStdString(port_))))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("someone is in between"))) << warning.toStdString();
    EXPECT_TRUE(Fingerprints(warning).contains(QString::fromStdString(c.SelfKeyFingerprint()))) << warning.toStdString();
    EXPECT_TRUE(Fingerprints(warning).contains(QString::fromStdString(c.NewKeyFingerprint()))) << warning.toStdString();
    // Both labelled as keys, the pinned one as the pins file holds it; only
    // keys, the numbers a pin is made of; in whole bytes however narrow the box.
    EXPECT_EQ(FingerprintAfter(warning, kPinnedKeyLabel).toStdString(), PinnedKey()) << warning.toStdString();
    EXPECT_EQ(FingerprintAfter(warning, kPresentedKeyLabel).toStdString(), c.NewKeyFingerprint())
        << warning.toStdString();
    EXPECT_EQ(Fingerprints(warning).size(), 2) << warning.toStdString();
    for (const QStringList& lines : {boxes.Lines[1], boxes.NarrowLines[1]}) {
        EXPECT_TRUE(ShowsWhole(lines, QString::fromStdString(c.SelfKeyFingerprint()))) << lines.join('|').toStdString();
        EXPECT_TRUE(ShowsWhole(lines, QString::fromStdString(c.NewKeyFingerprint()))) << lines.join('|').toStdString();
    }
    EXPECT_EQ(boxes.Buttons[1].split('|').size(), 3) << boxes.Buttons[1].toStdString();
    EXPECT_TRUE(boxes.Buttons[1].contains(QStringLiteral("Connect this time")));
    EXPECT_TRUE(boxes.Buttons[1].contains(QStringLiteral("Trust the new key")));
    // What the player is told then: the key changed (not the certificate's
    // reason), with the same two keys under the same labels.
    ASSERT_EQ(shown_.Texts.size(), 1);
    const QString refused = shown_.Texts[0];
    EXPECT_TRUE(refused.startsWith(QStringLiteral("The key of localhost:%1 has changed, and the new key was not trusted.")
                                       .arg(QString::fromStdString(port_))))
        << refused.toStdString();
    EXPECT_FALSE(refused.contains(QStringLiteral("self-signed"))) << refused.toStdString();
    EXPECT_EQ(FingerprintAfter(refused, kPinnedKeyLabel).toStdString(), c.SelfKeyFingerprint()) << refused.toStdString();
    EXPECT_EQ(FingerprintAfter(refused, kPresentedKeyLabel).toStdString(), c.NewKeyFingerprint())
        << refused.toStdString();
    EXPECT_EQ(Fingerprints(refused).size(), 2) << refused.toStdString();
    EXPECT_EQ(PinsText(), pinned);

    // Connect this time: connected, the pin still the old key.
    boxes.Answer(QStringLiteral("connectThisTime"));
    Serve(c.NewKeyCert(), c.NewKeyKey());
    EXPECT_TRUE(PlayInANewWindow()) << shown_.Joined();
    EXPECT_EQ(boxes.Kinds.size(), 3);
    EXPECT_EQ(PinsText(), pinned);

    // Trust the new key: the pin replaced, and the next run goes ahead.
    boxes.Answer(QStringLiteral("trustNewKey"));
    Serve(c.NewKeyCert(), c.NewKeyKey());
    EXPECT_TRUE(PlayInANewWindow()) << shown_.Joined();
    EXPECT_EQ(boxes.Kinds.size(), 4);
    EXPECT_EQ(boxes.Kinds.last(), QStringLiteral("keyChangedWarning"));
    EXPECT_EQ(PinnedKey(), c.NewKeyFingerprint());
    Serve(c.NewKeyCert(), c.NewKeyKey());
    EXPECT_TRUE(PlayInANewWindow()) << shown_.Joined();
    EXPECT_EQ(boxes.Kinds.size(), 4);
}

TEST_F(WindowPins, ACertificateThatVerifiesStoresNothingAndDropsThePinOfItsServer)
{
    const TlsCertificates& c = Certificates();
    TCertificateBoxes boxes(QStringLiteral("cancel"));
    Serve(c.ServerCert(), c.ServerKey());
    ASSERT_TRUE(PlayInANewWindow()) << shown_.Joined();
    EXPECT_TRUE(boxes.Kinds.isEmpty());
    EXPECT_FALSE(QFile::exists(TCertificateTrust::Path()));

    // The server had a self-signed certificate that was pinned, and has moved
    // to one that verifies; another server's pin stays.
    TCertificatePins pins;
    ASSERT_TRUE(pins.Pin(Server(), c.SelfKeyFingerprint()));
    ASSERT_TRUE(pins.Pin(TServerIdentity{"mud.example.test", 992, trTLS}, c.SelfKeyFingerprint()));
    QString reason;
    ASSERT_TRUE(TStoredFile::MakeFolder(QFileInfo(TCertificateTrust::Path()).path(), reason)) << reason.toStdString();
    {
        QFile file(TCertificateTrust::Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(pins.Text()));
    }
    Serve(c.ServerCert(), c.ServerKey());
    ASSERT_TRUE(PlayInANewWindow()) << shown_.Joined();
    EXPECT_TRUE(boxes.Kinds.isEmpty());
    EXPECT_EQ(PinnedKey(), "");
    EXPECT_TRUE(PinsText().contains(QStringLiteral("mud.example.test 992 "))) << PinsText().toStdString();
    EXPECT_TRUE(shown_.IsEmpty()) << shown_.Joined();
}

// Trust is for the one server it was given for (host and port), whether the
// player pinned its key or said "Connect this time": in the same run, another
// port of the same host presenting the same certificate is asked about, and
// the first server still goes ahead unasked.
TEST_F(WindowPins, TrustForOneServerIsNotTrustForAnotherPortOfTheSameHost)
{
    const TlsCertificates& c = Certificates();
    for (const char* answer : {"alwaysTrust", "connectThisTime"}) {
        SCOPED_TRACE(answer);
        folders_ = std::make_unique<TPrivateFolders>();  // no pin from the case before
        port_.clear();
        shown_.Texts.clear();
        TCertificateBoxes boxes(QString::fromLatin1(answer));
        TfrmTelnetDemo form;
        shown_.Watch(form);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        Serve(c.SelfCert(), c.SelfKey());
        ASSERT_TRUE(PlayIn(form, port_)) << shown_.Joined();
        ASSERT_EQ(boxes.Kinds.size(), 1);

        TlsTelnetd other(c.SelfCert(), c.SelfKey());
        ASSERT_FALSE(other.Port().empty()) << other.Log();
        ASSERT_NE(other.Port(), port_);
        boxes.Answer(QStringLiteral("cancel"));
        EXPECT_FALSE(PlayIn(form, other.Port()));
        ASSERT_EQ(boxes.Kinds.size(), 2) << "the other port was trusted unasked";
        EXPECT_EQ(boxes.Kinds[1], QStringLiteral("certificateQuestion"));
        EXPECT_TRUE(boxes.Buttons[1].contains(
            QStringLiteral("Always trust this certificate for localhost:%1").arg(QString::fromStdString(other.Port()))))
            << boxes.Buttons[1].toStdString();
        EXPECT_EQ(shown_.Texts.size(), 1) << shown_.Joined();
        const TCertificatePins pins = TCertificatePins::Parse(PinsText().toStdString());
        EXPECT_EQ(pins.Find(TServerIdentity{"localhost", std::stoi(other.Port()), trTLS}), nullptr)
            << PinsText().toStdString();

        Serve(c.SelfCert(), c.SelfKey());
        EXPECT_TRUE(PlayIn(form, port_)) << shown_.Joined();
        EXPECT_EQ(boxes.Kinds.size(), 2) << "the first server was asked about again";
    }
}

// A pins file that does not read is set aside, never overwritten: the player
// is told once and asked as if nothing were pinned, and the new pin starts a
// new file.
TEST_F(WindowPins, APinsFileThatDoesNotReadIsSetAsideAndTheQuestionAskedAgain)
{
    const TlsCertificates& c = Certificates();
    QString reason;
    ASSERT_TRUE(TStoredFile::MakeFolder(QFileInfo(TCertificateTrust::Path()).path(), reason)) << reason.toStdString();
    {
        QFile file(TCertificateTrust::Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("localhost 992 not-a-key\n");
    }
    const QStringList& notices = shown_.Notices;

    TCertificateBoxes boxes(QStringLiteral("alwaysTrust"));
    Serve(c.SelfCert(), c.SelfKey());
    const bool played = PlayInANewWindow();
    const bool told = !notices.isEmpty(); // shown while the window played
    ASSERT_TRUE(played) << shown_.Joined();
    EXPECT_TRUE(told);
    EXPECT_EQ(boxes.Kinds, QStringList{QStringLiteral("certificateQuestion")});
    EXPECT_EQ(PinnedKey(), c.SelfKeyFingerprint());
    ASSERT_EQ(notices.size(), 1) << notices.join('|').toStdString();
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("The pinned certificates could not be read")))
        << notices[0].toStdString();
    const QFileInfo pins(TCertificateTrust::Path());
    const QStringList aside =
        pins.dir().entryList({pins.fileName() + QStringLiteral(".broken-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << pins.dir().entryList().join('|').toStdString();
    QFile kept(pins.dir().filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("localhost 992 not-a-key\n"));
    EXPECT_TRUE(shown_.IsEmpty()) << shown_.Joined();
}

}  // namespace
