/*
 * Runs the client over TLS against local servers with test certificates and checks whom it trusts,
 * what it asks its owner and how a session ends. Connect performs the TCP connect and the
 * handshake: a certificate that verifies is reported through OnCertificateVerified, a doubtful one
 * goes to OnVerifyCertificate, and a yes is kept in TrustedCertificates. Connect blocks through
 * the handshake, so a test sets up its TlsServerPeer first, or leaves the server silent on
 * purpose. Later tests cover failed handshakes, closes with and without a TLS goodbye, and reads
 * and writes at the same time.
 */
#include "platform/net/IdException.h"
#include "platform/net/IdTCPClient.h"
#include "platform/net/IdTLSIOHandlerSocket.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/MissingTool.h"
#include "tests/support/Thrown.h"
#include "tests/support/TlsCertificates.h"
#include "tests/support/TlsServerPeer.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using loopback::Clock;
using testing_support::Certificates;
using testing_support::TrustTestAuthority;
using testing_support::Thrown;
using testing_support::TlsCertificates;
using testing_support::TlsServerPeer;
using testing_support::Watchdog;

// Prepares a client for TLS to "localhost" at the fixture's listener, without trusting the test
// authority; a test that wants that trust calls TrustTestAuthority itself. Events, trusted
// fingerprints and time-outs belong to the client and so start afresh with each test.
class TLSClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the generated certificates no test here can run, so this ends the test before a
        // client is used.
        if (!Certificates().Ok())
            VORN_FAIL_OR_SKIP_WITHOUT(testing_support::kOpenSSL);
        client.Transport = trTLS;
        client.Host = "localhost";
        client.Port = server.Port();
    }
    // OpenSSL reads its default authorities from the file this variable names. The environment
    // belongs to the whole process, so a value left behind could make a later test trust the test
    // authority.
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    loopback::Server server;
    TIdTCPClient client;
};

TEST_F(TLSClient, CertificateOfATrustedAuthorityConnectsWithoutAQuestionAndCarriesBytesBothWays)
{
    TrustTestAuthority();
    int questions = 0;
    // Counts the question and answers no, so an unexpected question would also make Connect fail.
    client.OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem&) { return ++questions, false; };
    int connected = 0;
    client.OnConnected = [&](TIdTCPConnection&) { ++connected; };
    // Made before Connect, because this thread then stays inside the handshake and cannot act as
    // the server.
    TlsServerPeer peer(server, Certificates().ServerCert(), Certificates().ServerKey());
    client.Connect(-1);
    ASSERT_TRUE(peer.Handshaken());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(client.Connected());

    // 70000 bytes do not fit into one TLS record of at most 16384 bytes; it takes at least five,
    // so the client has to join several records in order.
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 256);
    ASSERT_TRUE(peer.Send(bytes));
    client.RecvBufferSize = 32768;
    std::string received;
    while (received.size() < bytes.size()) {
        const std::string chunk = client.ReadChunk();
        ASSERT_FALSE(chunk.empty());
        // RecvBufferSize limits a decrypted chunk just as it does over plain TCP.
        ASSERT_LE(chunk.size(), 32768u);
        received += chunk;
    }
    EXPECT_EQ(received, bytes);

    client.Write("look\r\n");
    EXPECT_EQ(peer.Read(6), "look\r\n");
}

// One way in which a certificate can fail: which certificate the server shows, whether the test
// authority is trusted, the name the client asks for, and the reason it must then give.
struct CertificateCase {
    const char* name;
    bool selfSigned;
    bool trustAuthority;
    const char* host;  // resolved to 127.0.0.1
    const char* reason;
};

// Runs the same questions and answers for each CertificateCase. Serve and Fingerprint both go by
// selfSigned, so the expected fingerprint belongs to the certificate actually shown.
class TLSCertificateProblem : public TLSClient, public ::testing::WithParamInterface<CertificateCase> {
protected:
    void SetUp() override
    {
        // Comes first, since it sets Host to "localhost", which the case's own host then replaces.
        TLSClient::SetUp();
        if (GetParam().trustAuthority)
            TrustTestAuthority();
        client.Host = GetParam().host;
        // Whatever the name, the connection goes to the local listener, so the name matters only
        // for the certificate check.
        client.Resolver = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    }
    std::string Fingerprint() const
    {
        return GetParam().selfSigned ? Certificates().SelfFingerprint() : Certificates().ServerFingerprint();
    }
    // Starts a server for one connection; a test calls it again before each Connect.
    std::unique_ptr<TlsServerPeer> Serve()
    {
        const TlsCertificates& c = Certificates();
        return GetParam().selfSigned ? std::make_unique<TlsServerPeer>(server, c.SelfCert(), c.SelfKey())
                                     : std::make_unique<TlsServerPeer>(server, c.ServerCert(), c.ServerKey());
    }
};

// Walks through three stages with one client: no handler, a handler that says no, and one that
// says yes. Each refused attempt is followed by Disconnect, so that the next Connect starts
// without the old handler.
TEST_P(TLSCertificateProblem, IsRefusedUnlessTheOwnerSaysYesWhichTrustsItForTheRestOfTheRun)
{
    // The refusal names the reason and the fingerprint, so the text alone lets the owner compare
    // the certificate with a known one.
    const std::string rejected = std::string("EIdTLSCertificateRejected: Certificate not trusted: ") +
                                 GetParam().reason + ".\r\nSHA-256 fingerprint: " + Fingerprint() + ".";
    int connected = 0;
    client.OnConnected = [&](TIdTCPConnection&) { ++connected; };

    // Nobody to ask: never accepted silently.
    {
        auto peer = Serve();
        EXPECT_EQ(Thrown([&] { client.Connect(-1); }), rejected);
        EXPECT_FALSE(client.Connected());
        // Waits until the client has dropped the connection, so the server side is not torn down
        // under a handshake still going on.
        peer->ClientClosed();
    }
    client.Disconnect();

    // Asked, and the answer is no.
    std::vector<TIdCertificateProblem> asked;
    // Captured by reference, so setting it to true later changes the handler's answer without
    // installing a new one.
    bool answer = false;
    client.OnVerifyCertificate = [&](TIdTCPConnection& sender, const TIdCertificateProblem& problem) {
        EXPECT_EQ(&sender, &client);
        asked.push_back(problem);
        return answer;
    };
    {
        auto peer = Serve();
        EXPECT_EQ(Thrown([&] { client.Connect(-1); }), rejected);
        peer->ClientClosed();
    }
    client.Disconnect();
    // One attempt asks once, and the refusal that follows looks the same as without a handler.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Host, GetParam().host);
    EXPECT_EQ(asked[0].Reason, GetParam().reason);
    EXPECT_EQ(asked[0].Fingerprint, Fingerprint());
    EXPECT_EQ(connected, 0);

    // Yes: connected, and the same certificate is not asked about again.
    answer = true;
    // The first round asks and gets a yes; the second must connect on the remembered answer.
    for (int round = 0; round < 2; ++round) {
        auto peer = Serve();
        client.Connect(-1);
        ASSERT_TRUE(peer->Handshaken());
        client.Write("x");
        EXPECT_EQ(peer->Read(1), "x");
        client.Disconnect();
    }
    // One question from the refused attempt and one from the first accepted round; the second
    // round adds none.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(connected, 2);
    // The yes is stored under host, port and fingerprint together.
    EXPECT_TRUE(client.TrustedCertificates.Trusts(client.Host, client.Port, Fingerprint()));
}

// The first two cases fail because no trusted authority stands behind the certificate. The last
// two trust the authority, so the mismatch of name or address is the one thing wrong. The function
// at the end puts the case's name into the test name, where GoogleTest allows only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TLSCertificateProblem,
    ::testing::Values(CertificateCase{"SelfSigned", true, false, "localhost", "self-signed certificate"},
                      CertificateCase{"UnknownAuthority", false, false, "localhost",
                                      "unable to get local issuer certificate"},
                      CertificateCase{"AnotherHostName", false, true, "mud.example.test", "hostname mismatch"},
                      CertificateCase{"AnAddressNotInTheCertificate", false, true, "127.0.0.1",
                                      "IP address mismatch"}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

TEST_F(TLSClient, OverIPv6Loopback)
{
    TrustTestAuthority();
    loopback::ServerV6 v6;
    client.Port = v6.Port();
    // Host stays "localhost" although the address is ::1, so the certificate is checked against
    // the name and not against the address reached.
    client.Resolver = [](const std::string&) { return std::vector<std::string>{"::1"}; };
    TlsServerPeer peer(v6, Certificates().ServerCert(), Certificates().ServerKey());
    client.Connect(-1);
    ASSERT_TRUE(peer.Handshaken());
    client.Write("six");
    EXPECT_EQ(peer.Read(3), "six");
}

TEST_F(TLSClient, AFingerprintTrustedBeforehandConnectsWithoutAQuestion)
{
    // Stored in normalized form before the first connect. The authority is not trusted here, so
    // this entry is what lets the self-signed certificate through.
    client.TrustedCertificates.Trust(client.Host, client.Port, NormalizeFingerprint(Certificates().SelfFingerprint()));
    int questions = 0;
    client.OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem&) { return ++questions, false; };
    TlsServerPeer peer(server, Certificates().SelfCert(), Certificates().SelfKey());
    client.Connect(-1);
    EXPECT_TRUE(peer.Handshaken());
    EXPECT_EQ(questions, 0);
}

// A yes is for the server it was given for: the same certificate at another
// port, or under another name, is asked about again; the host's case does
// not make another server.
TEST_F(TLSClient, AYesTrustsTheCertificateForItsOwnServerOnly)
{
    // Listens on another port of the same address, which makes it another server as far as trust
    // is concerned.
    loopback::Server other;
    client.Resolver = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    int questions = 0;
    client.OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem&) { return ++questions, true; };
    struct Case {
        const char* host;
        loopback::Server* at;
        // A running total over the table, not a count for one row.
        int questions;  // asked so far
    };
    const Case cases[] = {
        {"localhost", &server, 1}, {"localhost", &server, 1}, {"LocalHost", &server, 1},
        {"localhost", &other, 2},  {"127.0.0.1", &server, 3}, {"localhost", &other, 3},
    };
    for (const Case& each : cases) {
        client.Host = each.host;
        client.Port = each.at->Port();
        TlsServerPeer peer(*each.at, Certificates().SelfCert(), Certificates().SelfKey());
        client.Connect(-1);
        EXPECT_TRUE(peer.Handshaken()) << each.host << ":" << client.Port;
        client.Disconnect();
        EXPECT_EQ(questions, each.questions) << each.host << ":" << client.Port;
    }
}

// What a pin is made of: the key's fingerprint, the same across a renewal and
// past the certificate's end, another for another key; the certificate's own
// fingerprint changes with every renewal.
TEST_F(TLSClient, TheKeyFingerprintStaysWhenTheCertificateIsRenewedWithTheSameKey)
{
    const TlsCertificates& c = Certificates();
    struct Case {
        std::string certificate, key, keyFingerprint, reason;
    };
    // The first three rows share one key and so one key fingerprint, though the certificate is
    // original, renewed or expired. The fourth has a new key. The expired row also shows that
    // several problems are joined with a semicolon into one reason.
    const Case cases[] = {
        {c.SelfCert(), c.SelfKey(), c.SelfKeyFingerprint(), "self-signed certificate"},
        {c.RenewedSelfCert(), c.SelfKey(), c.SelfKeyFingerprint(), "self-signed certificate"},
        {c.ExpiredSelfCert(), c.SelfKey(), c.SelfKeyFingerprint(), "self-signed certificate; certificate has expired"},
        {c.NewKeyCert(), c.NewKeyKey(), c.NewKeyFingerprint(), "self-signed certificate"},
    };
    std::vector<TIdCertificateProblem> asked;
    client.OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem& problem) {
        asked.push_back(problem);
        // The answer is no each time, so nothing becomes trusted and the next row is asked about
        // again.
        return false;
    };
    int verified = 0;
    client.OnCertificateVerified = [&](TIdTCPConnection&) { ++verified; };
    for (const Case& each : cases) {
        {
            TlsServerPeer peer(server, each.certificate, each.key);
            // Any failure will do here; the exact text of a refusal is compared in the certificate
            // problem tests.
            EXPECT_NE(Thrown([&] { client.Connect(-1); }), "");
            peer.ClientClosed();
        }
        client.Disconnect();
        ASSERT_FALSE(asked.empty()) << each.certificate;
        // The key fingerprint reaches the owner with the question, so it is known even for a
        // connection that is then refused.
        EXPECT_EQ(asked.back().KeyFingerprint, each.keyFingerprint) << each.certificate;
        EXPECT_EQ(asked.back().Reason, each.reason) << each.certificate;
    }
    ASSERT_EQ(asked.size(), 4u);
    // Original and renewed certificate differ in their own fingerprint, although the key
    // fingerprints above were equal.
    EXPECT_NE(asked[0].Fingerprint, asked[1].Fingerprint);
    EXPECT_NE(c.SelfKeyFingerprint(), c.NewKeyFingerprint());
    // A certificate that was only asked about and refused must not count as verified.
    EXPECT_EQ(verified, 0);
}

TEST_F(TLSClient, OnlyACertificateThatVerifiesIsReportedVerifiedAndBeforeOnConnected)
{
    TrustTestAuthority();
    std::vector<std::string> events;
    client.OnCertificateVerified = [&](TIdTCPConnection& sender) {
        EXPECT_EQ(&sender, &client);
        events.push_back("verified");
    };
    client.OnConnected = [&](TIdTCPConnection&) { events.push_back("connected"); };
    client.OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem&) {
        events.push_back("asked");
        return true;
    };
    {
        TlsServerPeer peer(server, Certificates().ServerCert(), Certificates().ServerKey());
        client.Connect(-1);
        ASSERT_TRUE(peer.Handshaken());
        client.Disconnect();
    }
    // The second server shows a self-signed certificate, which the handler accepts. A yes from the
    // owner connects but is not reported as verified.
    TlsServerPeer peer(server, Certificates().SelfCert(), Certificates().SelfKey());
    client.Connect(-1);
    ASSERT_TRUE(peer.Handshaken());
    // The first two entries come from the authority's certificate, which raises no question, and
    // the last two from the self-signed one.
    EXPECT_EQ(events, (std::vector<std::string>{"verified", "connected", "asked", "connected"}));
}

TEST(Fingerprint, NormalizedFromHexInAnyCaseWithOrWithoutColons)
{
    // The normal form is 32 bytes in upper-case hex with colons between them: 64 digits and 31
    // colons, 95 characters.
    const std::string canonical =
        "8C:A0:FA:1E:89:C0:D8:B2:4A:60:21:B6:AB:03:9B:8F:E5:F8:9C:25:84:AF:02:81:17:96:3D:A2:02:46:43:0F";
    EXPECT_EQ(NormalizeFingerprint(canonical), canonical);
    EXPECT_EQ(NormalizeFingerprint("8ca0fa1e89c0d8b24a6021b6ab039b8fe5f89c2584af028117963da20246430f"), canonical);
    // Rejected input gives an empty string and no exception: nothing at all, two bytes, 63 digits,
    // 66 digits, and the right length with a letter that is not hex.
    for (const char* bad : {"", "8C:A0", "8ca0fa1e89c0d8b24a6021b6ab039b8fe5f89c2584af028117963da20246430",
                            "8ca0fa1e89c0d8b24a6021b6ab039b8fe5f89c2584af028117963da20246430f00",
                            "xca0fa1e89c0d8b24a6021b6ab039b8fe5f89c2584af028117963da20246430f"})
        EXPECT_EQ(NormalizeFingerprint(bad), "") << bad;
}

// Servers that go wrong before the handshake is done: each failure is an
// exception with a readable message, within the time limit.
struct HandshakeCase {
    const char* name;
    // Plays the server on an accepted connection. It may leave the peer open or closed; the test
    // handles both.
    void (*serve)(loopback::Peer& peer);
    const char* message;
};

// The client's first record, whole: a close with unread bytes would be a reset.
void ReadHello(loopback::Peer& peer)
{
    // A TLS record starts with five bytes, of which the last two give the length of the rest, high
    // byte first: 2 and 0 mean 2 * 256 + 0 = 512 more bytes. The casts keep a byte above 127 from
    // turning negative. If the header is cut short, nothing more is read.
    const std::string header = peer.Read(5);
    if (header.size() == 5)
        peer.Read(static_cast<unsigned char>(header[3]) << 8 | static_cast<unsigned char>(header[4]));
}
// Ends the connection with a reset, which the client must report with the socket error's number
// and text.
void ReadHelloThenReset(loopback::Peer& peer)
{
    ReadHello(peer);
    peer.Reset();
}
// The hello has been read, so this close is an orderly end of stream and not a reset.
void ReadHelloThenClose(loopback::Peer& peer)
{
    ReadHello(peer);
    peer.Close();
}
// Sends text where the client expects a TLS record, so its first bytes are taken for a record
// header with an impossible version. The connection stays open, and the client has to give up by
// itself.
void AnswerInPlainText(loopback::Peer& peer)
{
    ReadHello(peer);
    peer.TrySend("Welcome to the realm!\r\nBy what name are you known? ");
}

class TLSHandshakeFailure : public TLSClient, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(TLSHandshakeFailure, IsAnExceptionWithAReadableMessage)
{
    // The expected messages name the host, so it is set to the address they contain.
    client.Host = "127.0.0.1";
    // Needs a thread of its own, since Connect holds this one until the handshake has failed.
    std::thread server_side([&] {
        loopback::Peer peer = server.Accept();
        GetParam().serve(peer);
        // Reset and Close leave the peer invalid. After the plain text answer it is still open,
        // and the wait here lasts until the client goes.
        if (peer.Valid())
            peer.ClientClosed();
    });
    EXPECT_EQ(Thrown([&] { client.Connect(-1); }), GetParam().message);
    EXPECT_FALSE(client.Connected());
    client.Disconnect();  // the client's end goes, so the server side ends
    server_side.join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TLSHandshakeFailure,
    ::testing::Values(
        HandshakeCase{"Reset", ReadHelloThenReset,
                      "EIdTLSError: TLS handshake with 127.0.0.1 failed.\r\nSocket Error # 10054\r\nConnection reset by peer."},
        HandshakeCase{"Closed", ReadHelloThenClose,
                      "EIdTLSError: TLS handshake with 127.0.0.1 failed.\r\nThe server closed the connection."},
        HandshakeCase{"PlainTextServer", AnswerInPlainText,
                      "EIdTLSError: TLS handshake with 127.0.0.1 failed.\r\nwrong version number"}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.name); });

TEST_F(TLSClient, AServerThatNeverSpeaksTLSFailsAtTheTimeLimit)
{
    client.Host = "127.0.0.1";
    // Limits the handshake alone; Connect itself is called without a time-out.
    client.TLSHandshakeTimeout = 300;
    const auto start = Clock::now();
    // Nobody accepts the connection yet, but the kernel has completed it from the listen queue.
    // The TCP connect therefore succeeds, and what runs out is the wait for a TLS answer.
    EXPECT_EQ(Thrown([&] { client.Connect(-1); }),
              "EIdTLSError: TLS handshake with 127.0.0.1 timed out after 300 ms: the server does not answer in TLS.");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    // Takes the queued connection afterwards. ClientClosed reads past the client's hello until it
    // meets the end.
    loopback::Peer peer = server.Accept();
    EXPECT_TRUE(peer.ClientClosed());  // the attempt's socket is shut down at once
}

TEST_F(TLSClient, ServerEndingTheSessionGivesAnEmptyChunkWithOrWithoutCloseNotify)
{
    TrustTestAuthority();
    // The first round ends with a proper TLS goodbye, the second with a reset, on the same client.
    for (const bool notify : {true, false}) {
        TlsServerPeer peer(server, Certificates().ServerCert(), Certificates().ServerKey());
        client.Connect(-1);
        ASSERT_TRUE(peer.Handshaken());
        ASSERT_TRUE(peer.Send("last words"));
        if (notify)
            peer.Close();
        else
            peer.Reset();
        // Declared outside the lambda, so what arrived before an exception is kept. It is compared
        // only after the goodbye, because a reset may discard data not yet read.
        std::string received;
        std::string outcome = Thrown([&] {
            for (std::string chunk; !(chunk = client.ReadChunk()).empty();)
                received += chunk;
        });
        if (notify) {
            EXPECT_EQ(outcome, "");
            EXPECT_EQ(received, "last words");
            // The goodbye closes the client's side during the read, as an end of stream does over
            // plain TCP.
            EXPECT_FALSE(client.Connected());
            EXPECT_EQ(Thrown([&] { client.CheckClosed(true, false); }),
                      "EIdConnClosedGracefully: Connection Closed Gracefully.");
        } else {
            // A reset ends the read with the same socket error as without TLS.
            EXPECT_EQ(outcome, "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.");
            // A read that fails with a socket error does not close the client; the write that
            // follows meets the broken connection and raises a socket error of its own.
            EXPECT_TRUE(client.Connected());
            EXPECT_EQ(Thrown([&] { client.Write("x"); }).rfind("EIdSocketError: Socket Error # 1005", 0), 0u);
        }
        // Needed in both rounds: the client still holds its handler, and after the reset it even
        // counts as connected.
        client.Disconnect();
    }
}

TEST_F(TLSClient, ServerClosingTheTCPConnectionWithoutCloseNotifyEndsTheStream)
{
    TrustTestAuthority();
    TlsServerPeer peer(server, Certificates().ServerCert(), Certificates().ServerKey());
    client.Connect(-1);
    ASSERT_TRUE(peer.Handshaken());
    ASSERT_TRUE(peer.Send("bye"));
    // What most game servers do: close the socket, no TLS goodbye.
    peer.CloseWithoutNotify();
    std::string received;
    // Reads until the empty chunk. The missing goodbye must not turn into an exception or cost the
    // bytes sent before it.
    for (std::string chunk; !(chunk = client.ReadChunk()).empty();)
        received += chunk;
    EXPECT_EQ(received, "bye");
    EXPECT_FALSE(client.Connected());
}

TEST_F(TLSClient, DisconnectWakesAReaderWaitingInsideATLSRead)
{
    TrustTestAuthority();
    TlsServerPeer peer(server, Certificates().ServerCert(), Certificates().ServerKey());
    client.Connect(-1);
    ASSERT_TRUE(peer.Handshaken());
    std::atomic<bool> reading{false};
    std::string outcome;
    std::thread reader([&] {
        reading = true;
        outcome = Thrown([&] { client.ReadChunk(); });
    });
    while (!reading) std::this_thread::yield();
    // Should Disconnect fail to wake the reader, the reset ends its read after 20 seconds. The
    // join then returns and the test reports a failure instead of hanging.
    Watchdog watchdog(std::chrono::seconds(20), [&] { peer.Reset(); });
    client.Disconnect();
    reader.join();
    EXPECT_TRUE(watchdog.Disarm()) << "the reader stayed blocked";
    // The reader may be inside the read or just before it when Disconnect comes, so an empty chunk
    // and the closed exception are both right.
    EXPECT_TRUE(outcome.empty() || outcome == "EIdConnClosedGracefully: Connection Closed Gracefully.") << outcome;
    EXPECT_TRUE(peer.ClientClosed());
}

TEST_F(TLSClient, WritesAndAReadOnOneSessionAtOnceKeepEveryByteInOrder)
{
    TrustTestAuthority();
    TlsServerPeer peer(server, Certificates().ServerCert(), Certificates().ServerKey());
    client.Connect(-1);
    ASSERT_TRUE(peer.Handshaken());

    // The server floods while the client's reader takes it in and two
    // writers send at the same time, as typed keys and negotiation replies do.
    const std::string flood(4 << 20, 'f');
    // Sends 4 MiB from a separate thread, because the flood exceeds what the buffers take and Send
    // returns only as the client reads.
    std::thread server_side([&] { peer.Send(flood); });
    std::size_t received = 0;
    std::thread reader([&] {
        while (received < flood.size()) {
            const std::string chunk = client.ReadChunk();
            if (chunk.empty())
                break;
            // The flood is a single letter repeated, so counting is enough; an empty chunk ends
            // the loop early and leaves the total short.
            received += chunk.size();
        }
    });
    constexpr int kWrites = 500;
    // Each write is eight equal letters, small enough that a mix-up of two writers would show
    // within one group.
    auto writer = [&](char letter) {
        for (int i = 0; i < kWrites; ++i)
            client.Write(std::string(8, letter));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    reader.join();
    server_side.join();
    EXPECT_EQ(received, flood.size());
    // Expects 2 * 500 * 8 = 8000 bytes. They are read after the flood is done, so the server's
    // session is used by one thread at a time.
    const std::string written = peer.Read(2 * kWrites * 8);
    ASSERT_EQ(written.size(), 2u * kWrites * 8);
    // Either writer may come first, but each group of eight must consist of one letter.
    for (std::size_t at = 0; at < written.size(); at += 8)
        ASSERT_EQ(written.substr(at, 8), std::string(8, written[at])) << "write at " << at << " is mixed";
}

// As over plain TCP: a server that stops reading fails a write at the time
// limit instead of holding the writer, and the connection is closed.
TEST_F(TLSClient, AWriteThatCanSendNothingForTheTimeOutFailsAndClosesTheSocket)
{
    TrustTestAuthority();
    loopback::Server tightServer(16, 4096);
    // Replaces the fixture's port, so that the client reaches the server that will stop reading.
    client.Port = tightServer.Port();
    client.WriteTimeout = 300;
    TlsServerPeer peer(tightServer, Certificates().ServerCert(), Certificates().ServerKey());
    client.Connect(-1);
    ASSERT_TRUE(peer.Handshaken());

    // A reader waits inside the session meanwhile, as the receive thread does.
    std::string readOutcome;
    std::thread reader([&] { readOutcome = Thrown([&] { client.ReadChunk(); }); });
    // Covers the write and the read: if either stays blocked for 20 seconds, the reset frees both
    // and Disarm reports it.
    Watchdog watchdog(std::chrono::seconds(20), [&] { peer.Reset(); });
    std::string failure;
    // The peer reads nothing after the handshake, so the writes fill the buffers until one can
    // make no progress for 300 ms.
    for (int i = 0; i < 10000 && failure.empty(); ++i)
        failure = Thrown([&] { client.Write(std::string(65536, 'x')); });
    EXPECT_EQ(failure, "EIdSocketError: Socket Error # 10060\r\nConnection timed out.");
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(Thrown([&] { client.Write("x"); }), "EIdConnClosedGracefully: Connection Closed Gracefully.");
    // Returns because the failed write closed the connection, which also ends the read waiting in
    // the same session; no Disconnect is called here.
    reader.join();
    EXPECT_TRUE(watchdog.Disarm()) << "the write or the read stayed blocked";
    EXPECT_TRUE(readOutcome.empty() || readOutcome == "EIdConnClosedGracefully: Connection Closed Gracefully.")
        << readOutcome;
}

}  // namespace
