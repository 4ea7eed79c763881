/*
 * Runs vorn-pipe against a telnetd behind TLS and checks which certificates it accepts, what it
 * tells on stderr and how it exits; two further tests cover the forms an address may take. The
 * fixture puts the settings in the environment before a child starts, since the child inherits
 * them: the test authority and a configuration folder that holds the pins file. A TLS test then
 * starts a server with one certificate and key, writes pins if it needs them, and either plays a
 * whole session or expects exit code 1 with the reason. The address tests use plain loopback
 * servers or none.
 */
#include "tests/pipe/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TelnetdEcho.h"
#include "tests/support/TlsCertificates.h"
#include "tests/support/TlsTelnetd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testing_support::Certificates;
using testing_support::MissingTool;
using testing_support::TlsTelnetd;
using testing_support::TlsCertificates;

class VornPipeOverTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tool = MissingTool();
        // A null tool means that nothing is missing. The test authority is set up only then, and a
        // failure there is reported through the same pointer.
        if (tool == nullptr)
            tool = testing_support::TrustTestAuthority();  // vorn-pipe inherits it
        if (tool != nullptr)
            VORN_FAIL_OR_SKIP_WITHOUT(tool);
        // A configuration folder of the test's own, where the window's pins would be.
        char pattern[] = "/tmp/vorn-pipe-config-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        config_ = pattern;
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("XDG_CONFIG_HOME");
        // gtest runs TearDown even when SetUp stopped early. config_ is set only after mkdtemp
        // succeeded, so an empty one means there is no folder to remove.
        if (!config_.empty())
            std::system(("rm -rf '" + config_ + "'").c_str());
    }

    // Writes the pins file as the window does; returns its text.
    std::string WritePins(const std::string& lines) const
    {
        // A test may call this more than once. mkdir then fails because the folder exists, which
        // does no harm, and opening the file for writing empties it, so the new lines replace the
        // old.
        const std::string folder = config_ + "/vorn-client";
        ::mkdir(folder.c_str(), 0700);
        std::ofstream(folder + "/certificate-pins") << lines;
        return lines;
    }
    // Returns the file byte for byte, line ends included, so that a test can compare it with what
    // WritePins returned. A file that cannot be opened gives an empty string.
    std::string ReadPins() const
    {
        std::ifstream file(config_ + "/vorn-client/certificate-pins");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string config_;

    // The pipe's arguments with the engine's names shown on stderr.
    static std::vector<std::string> WithDebug(std::vector<std::string> args)
    {
        // The option goes in right after the program's path, ahead of the address, so args must
        // hold at least the path.
        args.insert(args.begin() + 1, "--debug");
        return args;
    }

    // The same session as over plain TCP: the negotiation gives the login
    // program the terminal type, and a typed line reaches it.
    static void PlaysASession(const std::vector<std::string>& args)
    {
        // Each line is typed only after the text before it has arrived, so the program is already
        // waiting for it. An ASSERT in here leaves just this helper; the calling test goes on but
        // is marked as failed.
        ChildProcess pipe(WithDebug(args));
        ASSERT_TRUE(pipe.WaitForStdout("TERM=dumb")) << pipe.out << pipe.err;
        pipe.Write("hello vorn\n");
        ASSERT_TRUE(pipe.WaitForStdout("got: hello vorn")) << pipe.out;
        pipe.Write("bye\n");
        EXPECT_EQ(pipe.WaitForExit(), 0) << pipe.err;
        EXPECT_NE(pipe.err.find("tncNoLocalEcho\n"), std::string::npos) << pipe.err;
    }

    // Ends with exit 1 before any text, naming the reason and the fingerprint.
    static void IsRefused(const std::vector<std::string>& args, const std::string& reason,
                          const std::string& fingerprint)
    {
        ChildProcess pipe(WithDebug(args));
        EXPECT_EQ(pipe.WaitForExit(), 1);
        EXPECT_EQ(pipe.out, "");
        // The whole of stderr is compared, so any further line would fail the test too. The
        // fingerprint is expected twice: in the engine's message and in the --trust hint.
        EXPECT_EQ(pipe.err, "EIdTLSCertificateRejected: Certificate not trusted: " + reason +
                                ".\r\nSHA-256 fingerprint: " + fingerprint + ".\nvorn-pipe: --trust " + fingerprint +
                                " accepts this certificate\n");
    }
};

TEST_F(VornPipeOverTls, CertificateOfATrustedAuthority)
{
    TlsTelnetd server(Certificates().ServerCert(), Certificates().ServerKey());
    ASSERT_FALSE(server.Port().empty()) << server.Log();
    PlaysASession({VORN_PIPE_PATH, "telnets://localhost:" + server.Port()});
}

TEST_F(VornPipeOverTls, TlsFlagForAPlainHostAndPort)
{
    TlsTelnetd server(Certificates().ServerCert(), Certificates().ServerKey());
    ASSERT_FALSE(server.Port().empty()) << server.Log();
    PlaysASession({VORN_PIPE_PATH, "--tls", "localhost", server.Port()});
}

TEST_F(VornPipeOverTls, CertificateForAnotherNameIsRefused)
{
    TlsTelnetd server(Certificates().OtherCert(), Certificates().OtherKey());
    ASSERT_FALSE(server.Port().empty()) << server.Log();
    // The URL ends in a slash here, which must not change the port or the host name that the
    // certificate is checked against.
    IsRefused({VORN_PIPE_PATH, "telnets://localhost:" + server.Port() + "/"}, "hostname mismatch",
              Certificates().OtherFingerprint());
}

// Without --debug the refusal is told in words: which server, why, the
// fingerprint on a line of its own, and how to accept it.
TEST_F(VornPipeOverTls, ARefusedCertificateIsToldInWords)
{
    TlsTelnetd server(Certificates().SelfCert(), Certificates().SelfKey());
    ASSERT_FALSE(server.Port().empty()) << server.Log();
    const std::string fingerprint = Certificates().SelfFingerprint();
    ChildProcess pipe({VORN_PIPE_PATH, "telnets://localhost:" + server.Port()});
    EXPECT_EQ(pipe.WaitForExit(), 1);
    EXPECT_EQ(pipe.out, "");
    EXPECT_EQ(pipe.err, "vorn-pipe: cannot connect to telnets://localhost:" + server.Port() +
                            ": Certificate not trusted: self-signed certificate.\n  SHA-256 fingerprint: " +
                            fingerprint + ".\nvorn-pipe: --trust " + fingerprint + " accepts this certificate\n");
}

TEST_F(VornPipeOverTls, SelfSignedIsRefusedUnlessTrustedByItsFingerprint)
{
    {
        // The inner block ends this server before the second one starts. Both use the same
        // certificate, so --trust alone makes the difference between refusal and session.
        TlsTelnetd server(Certificates().SelfCert(), Certificates().SelfKey());
        ASSERT_FALSE(server.Port().empty()) << server.Log();
        IsRefused({VORN_PIPE_PATH, "telnets://localhost:" + server.Port()}, "self-signed certificate",
                  Certificates().SelfFingerprint());
    }
    TlsTelnetd server(Certificates().SelfCert(), Certificates().SelfKey());
    ASSERT_FALSE(server.Port().empty()) << server.Log();
    PlaysASession({VORN_PIPE_PATH, "--trust", Certificates().SelfFingerprint(), "telnets://localhost", server.Port()});
}

// The window's pin for the server lets vorn-pipe in with no --trust, however
// the certificate with that key has been renewed; vorn-pipe leaves the file
// as it was.
TEST_F(VornPipeOverTls, AKeyPinnedForTheServerIsAcceptedRenewedOrExpired)
{
    const TlsCertificates& c = Certificates();
    // All three certificates are served with the one SelfKey. The pin holds the fingerprint of the
    // key, not of a certificate, so the same pin fits the renewed and the expired one.
    for (const std::string& certificate : {c.SelfCert(), c.RenewedSelfCert(), c.ExpiredSelfCert()}) {
        TlsTelnetd server(certificate, c.SelfKey());
        ASSERT_FALSE(server.Port().empty()) << server.Log();
        // Each server has its own port and a pin names host and port, so the file is written anew
        // in every round. The URL's LOCALHOST must still find the pin for localhost.
        const std::string pins = WritePins("# pins\nlocalhost " + server.Port() + " " + c.SelfKeyFingerprint() + "\n");
        PlaysASession({VORN_PIPE_PATH, "telnets://LOCALHOST:" + server.Port()});
        EXPECT_EQ(ReadPins(), pins);
    }
}

TEST_F(VornPipeOverTls, AChangedKeyIsRefusedNamingThePinnedKeyAndTheNewOne)
{
    const TlsCertificates& c = Certificates();
    TlsTelnetd server(c.NewKeyCert(), c.NewKeyKey());
    ASSERT_FALSE(server.Port().empty()) << server.Log();
    // The pin names the old key while the server presents the new one. The file must read the same
    // afterwards: a refusal does not replace the pin.
    const std::string pins = WritePins("localhost " + server.Port() + " " + c.SelfKeyFingerprint() + "\n");
    ChildProcess pipe({VORN_PIPE_PATH, "telnets://localhost:" + server.Port()});
    EXPECT_EQ(pipe.WaitForExit(), 1);
    EXPECT_EQ(pipe.out, "");
    EXPECT_NE(pipe.err.find("vorn-pipe: the key of telnets://localhost:" + server.Port() +
                            " has changed, which can mean that someone is in between.\n  pinned key: " +
                            c.SelfKeyFingerprint() + "\n  new key:    " + c.NewKeyFingerprint() + "\n"),
              std::string::npos)
        << pipe.err;
    EXPECT_NE(pipe.err.find(" accepts this certificate\n"), std::string::npos) << pipe.err;
    EXPECT_EQ(ReadPins(), pins);
}

TEST_F(VornPipeOverTls, AnUnreadablePinsFileIsNamedAndLeftAsItIs)
{
    TlsTelnetd server(Certificates().SelfCert(), Certificates().SelfKey());
    ASSERT_FALSE(server.Port().empty()) << server.Log();
    const std::string pins = WritePins("localhost " + server.Port() + " not-a-key\n");
    ChildProcess pipe({VORN_PIPE_PATH, "--debug", "telnets://localhost:" + server.Port()});
    EXPECT_EQ(pipe.WaitForExit(), 1);
    // rfind with position 0 can match only at the start, so this checks that stderr begins with
    // the pins message and that the rejection follows directly.
    EXPECT_EQ(pipe.err.rfind("vorn-pipe: the certificate pins are not used: " + config_ +
                                 "/vorn-client/certificate-pins: line 1 is not \"HOST PORT SHA-256-FINGERPRINT\".\n"
                                 "EIdTLSCertificateRejected: ",
                             0),
              0u)
        << pipe.err;
    EXPECT_EQ(ReadPins(), pins);
}

TEST(VornPipeAddresses, URLsAndBracketedIPv6InPlaceOfHostAndPort)
{
    loopback::Server v4;
    loopback::ServerV6 v6;
    const std::string p4 = std::to_string(v4.Port());
    const std::string p6 = std::to_string(v6.Port());
    struct Case {
        std::vector<std::string> args;
        bool overIPv6;
    };
    // A port may stand in the URL, after the brackets or as a second argument. With 1 as the
    // second argument, a connection to p4 shows which of the two was used.
    const Case cases[] = {
        {{"telnet://127.0.0.1:" + p4}, false},
        {{"TELNET://LOCALHOST:" + p4 + "/"}, false},
        {{"telnet://127.0.0.1", p4}, false},
        {{"telnet://127.0.0.1:" + p4, "1"}, false},  // the URL's port wins
        {{"[::1]:" + p6}, true},
        {{"telnet://[::1]:" + p6}, true},
        {{"::1", p6}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{VORN_PIPE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess pipe(argv);
        // Accepting on the server the case names proves the address family as well: ::1 has to
        // arrive at v6, the others at v4.
        loopback::Peer peer = c.overIPv6 ? v6.Accept() : v4.Accept();
        ASSERT_TRUE(peer.Valid()) << c.args[0];
        pipe.Write("look\n");
        EXPECT_EQ(peer.Read(6), "look\r\n") << c.args[0];
        peer.Close();
        EXPECT_EQ(pipe.WaitForExit(), 0) << pipe.err;
    }
}

TEST(VornPipeAddresses, UnreadableAddressOrFingerprintIsAUsageError)
{
    // In order: a scheme that is not telnet, port 0, a bracket left open, a fingerprint of two
    // bytes, and one argument too many. Exit code 2 sets these apart from a failed connection,
    // which gives 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"http://mud.example.org"}, {"telnet://mud.example.org:0"}, {"[::1"},
          {"--trust", "12:34", "telnets://mud.example.org"}, {"telnet://a", "23", "extra"}}) {
        std::vector<std::string> argv{VORN_PIPE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess pipe(argv);
        EXPECT_EQ(pipe.WaitForExit(), 2) << args[0];
        EXPECT_NE(pipe.err.find("usage: vorn-pipe"), std::string::npos);
    }
}

}  // namespace
