/*
 * Runs a telnet component against a scripted TLS server on loopback and checks text, option
 * replies, typed keys and four ways a session can end. The component lives on the main thread
 * while its receive thread reads. Tests therefore wait through ServeUntil, which serves that
 * thread's hand-offs until a condition over the recorded data holds. Most tests start with
 * ConnectAndAccept; the certificate test builds its peer directly because its handshake is meant
 * to fail.
 */
#include "engine/IdTelnet.h"

#include "platform/net/IdTLSIOHandlerSocket.h"
#include "platform/threads/IdSync.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MissingTool.h"
#include "tests/support/Thrown.h"
#include "tests/support/TlsCertificates.h"
#include "tests/support/TlsServerPeer.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using loopback::Clock;
using testing_support::Certificates;
using testing_support::Thrown;
using testing_support::TlsCertificates;
using testing_support::TlsServerPeer;
using testing_support::Watchdog;

// The telnet session over TLS: the same events, bytes and endings as over
// plain TCP, with the receive thread reading through the TLS session.
class TelnetTlsSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tool = testing_support::TrustTestAuthority())
            VORN_FAIL_OR_SKIP_WITHOUT(tool);
        telnet.Transport = trTLS;
        telnet.Host = "localhost";
        telnet.Port = server.Port();
        telnet.OnConnect = [this](TIdTCPConnection&) { events.push_back("OnConnect"); };
        telnet.OnDataAvailable = [this](TIdTelnet&, const std::string& buffer) {
            buffers.push_back(buffer);
            received += buffer;
        };
    }
    // The environment belongs to the whole process, so it is cleared here to keep one test's trust
    // setting from reaching the next.
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    bool ServeUntil(const std::function<bool()>& condition)
    {
        return WaitOnMainThread(condition, Clock::now() + loopback::kDeadline);
    }

    // The peer must exist before Connect: a TLS handshake needs both ends to take part, and
    // Connect occupies this thread.
    std::unique_ptr<TlsServerPeer> ConnectAndAccept()
    {
        auto peer = std::make_unique<TlsServerPeer>(server, Certificates().ServerCert(), Certificates().ServerKey());
        telnet.Connect(-1);
        EXPECT_TRUE(peer->Handshaken());
        return peer;
    }

    loopback::Server server;
    std::vector<std::string> events;
    // Kept apart from received because an empty buffer leaves no trace in the joined text.
    std::vector<std::string> buffers;
    std::string received;
    TIdTelnet telnet;  // last: destroyed first
};

TEST_F(TelnetTlsSession, NegotiationTextTypedKeysAndTheServersCloseAsOverTCP)
{
    auto peer = ConnectAndAccept();
    peer->Send("\xff\xfd\x18\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0Welcome\r\n");
    // The explicit length 16 (3 + 3 + 4 + 4 + 2) keeps the zero byte from ending the string. The
    // literal is split before "dumb" because 'd' is a hex digit and would join the \x00 escape.
    const std::string replies("\xff\xfb\x18\xff\xfd\x01\xff\xfa\x18\x00" "dumb\xff\xf0", 16);
    EXPECT_EQ(peer->Read(replies.size()), replies);
    ASSERT_TRUE(ServeUntil([&] { return received == "Welcome\r\n"; }));
    EXPECT_TRUE(telnet.ServerIsTelnet);

    for (char ch : {'l', 'o', 'o', 'k', '\r'})
        telnet.SendChar(ch);
    // Five keys give six bytes: the lone '\r' goes out as "\r\n".
    EXPECT_EQ(peer->Read(6), "look\r\n");

    peer->Send("Bye.\r\n");
    peer->Close();
    ASSERT_TRUE(ServeUntil([&] { return telnet.ReadThread()->Finished(); }));
    EXPECT_EQ(received, "Welcome\r\nBye.\r\n");
    // The server's orderly close shows up as one last, empty buffer after the text.
    EXPECT_EQ(buffers.back(), "");
    EXPECT_FALSE(telnet.Connected());
    EXPECT_EQ(Thrown([&] { telnet.SendChar('x'); }), "EIdConnClosedGracefully: Connection Closed Gracefully.");
    telnet.Disconnect();
}

TEST_F(TelnetTlsSession, DisconnectWhileTheThreadWaitsInsideATLSReadReturnsAtOnce)
{
    auto peer = ConnectAndAccept();
    peer->Send("hi");
    ASSERT_TRUE(ServeUntil([&] { return received == "hi"; }));
    // If Disconnect hangs, the reset breaks the connection under it, so the test fails at Disarm
    // instead of blocking forever.
    Watchdog watchdog(loopback::kDeadline, [&] { peer->Reset(); });
    telnet.Disconnect();
    EXPECT_TRUE(watchdog.Disarm()) << "Disconnect waited for the server";
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    EXPECT_FALSE(telnet.Connected());
    EXPECT_TRUE(peer->ClientClosed());
}

TEST_F(TelnetTlsSession, ResetMidSessionEndsTheThreadAndShowsOnTheNextWrite)
{
    auto peer = ConnectAndAccept();
    peer->Send("hi");
    ASSERT_TRUE(ServeUntil([&] { return received == "hi"; }));
    peer->Reset();
    ASSERT_TRUE(ServeUntil([&] { return telnet.ReadThread()->Finished(); }));
    // Unlike after an orderly close, the component still counts as connected here; the failure
    // surfaces only when something is written.
    EXPECT_TRUE(telnet.Connected());
    const std::string failure = Thrown([&] { telnet.SendChar('x'); });
    // Only the start is compared, so any error number beginning with 1005 passes, such as 10053 or
    // 10054.
    EXPECT_EQ(failure.rfind("EIdSocketError: Socket Error # 1005", 0), 0u) << failure;
    telnet.Disconnect();
}

TEST_F(TelnetTlsSession, CertificateQuestionOnTheConnectingThreadAndNoEndsTheConnect)
{
    ::unsetenv("SSL_CERT_FILE");  // the system's authorities do not know the test one
    int asked = 0;
    telnet.OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem& problem) {
        EXPECT_TRUE(IsMainThread());
        EXPECT_EQ(problem.Fingerprint, Certificates().ServerFingerprint());
        ++asked;
        // Refusing makes Connect throw, before OnConnect fires and with no receive thread left.
        return false;
    };
    TlsServerPeer peer(server, Certificates().ServerCert(), Certificates().ServerKey());
    const std::string failure = Thrown([&] { telnet.Connect(-1); });
    EXPECT_EQ(failure.rfind("EIdTLSCertificateRejected: Certificate not trusted: unable to get local issuer", 0), 0u)
        << failure;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    EXPECT_FALSE(telnet.Connected());
    EXPECT_TRUE(peer.ClientClosed());
    // Disconnect must also be harmless after a connect that never succeeded.
    telnet.Disconnect();
}

}  // namespace
