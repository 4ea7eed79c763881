#include "engine/CertificatePins.h"

#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using testing_support::Thrown;

const std::string kKeyA = "8C:A0:FA:1E:89:C0:D8:B2:4A:60:21:B6:AB:03:9B:8F:E5:F8:9C:25:84:AF:02:81:17:96:3D:A2:02:46:43:0F";
const std::string kKeyB = "14:99:C1:95:B2:2A:CD:9C:C6:03:18:A9:65:C1:C6:20:4E:7E:E6:C4:A2:E5:87:F3:DF:F4:D7:6E:1B:EF:F8:07";

TServerIdentity Tls(const std::string& host, int port)
{
    return TServerIdentity{host, port, trTLS};
}

TEST(CertificatePins, WrittenTextReadsBackToTheSamePinsOneALine)
{
    TCertificatePins pins;
    EXPECT_TRUE(pins.Pin(Tls("mud.example.org", 4000), kKeyA));
    EXPECT_TRUE(pins.Pin(Tls("::1", 992), kKeyB));
    const std::string text = pins.Text();
    EXPECT_NE(text.find("\nmud.example.org 4000 " + kKeyA + "\n::1 992 " + kKeyB + "\n"), std::string::npos) << text;

    const TCertificatePins again = TCertificatePins::Parse(text);
    ASSERT_EQ(again.Pins().size(), 2u);
    EXPECT_EQ(again.Text(), text);
}

TEST(CertificatePins, AKeyMatchesOnlyAtItsOwnServerAndATLSOne)
{
    TCertificatePins pins;
    ASSERT_TRUE(pins.Pin(Tls("mud.example.org", 4000), kKeyA));
    struct Case {
        TServerIdentity server;
        std::string key;
        TPinMatch match;
    };
    const Case cases[] = {
        {Tls("mud.example.org", 4000), kKeyA, pmSameKey},
        {Tls("mud.example.org", 4000), "8ca0fa1e89c0d8b24a6021b6ab039b8fe5f89c2584af028117963da20246430f", pmSameKey},
        {Tls("mud.example.org", 4000), kKeyB, pmKeyChanged},
        {Tls("Mud.Example.ORG", 4000), kKeyA, pmSameKey},
        {Tls("mud.example.org", 4001), kKeyA, pmNotPinned},
        {Tls("other.example.org", 4000), kKeyA, pmNotPinned},
        {TServerIdentity{"mud.example.org", 4000, trPlain}, kKeyA, pmNotPinned},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pins.Match(c.server, c.key), c.match) << c.server.Host << ":" << c.server.Port << " " << c.key;
}

TEST(CertificatePins, ANewKeyReplacesThePinAndDropRemovesIt)
{
    TCertificatePins pins;
    ASSERT_TRUE(pins.Pin(Tls("mud.example.org", 4000), kKeyA));
    ASSERT_TRUE(pins.Pin(Tls("Mud.Example.ORG", 4000), kKeyB));
    ASSERT_EQ(pins.Pins().size(), 1u);
    EXPECT_EQ(pins.Match(Tls("mud.example.org", 4000), kKeyB), pmSameKey);
    EXPECT_FALSE(pins.Drop(Tls("mud.example.org", 4001)));
    EXPECT_TRUE(pins.Drop(Tls("mud.example.org", 4000)));
    EXPECT_TRUE(pins.Pins().empty());
    EXPECT_FALSE(pins.Drop(Tls("mud.example.org", 4000)));
}

TEST(CertificatePins, WhatCannotBeWrittenAsOneLineIsNotPinned)
{
    TCertificatePins pins;
    EXPECT_FALSE(pins.Pin(TServerIdentity{"mud.example.org", 4000, trPlain}, kKeyA));
    EXPECT_FALSE(pins.Pin(Tls("mud example", 4000), kKeyA));
    EXPECT_FALSE(pins.Pin(Tls("mud\nexample.org 1 " + kKeyB, 4000), kKeyA));
    EXPECT_FALSE(pins.Pin(Tls("", 4000), kKeyA));
    EXPECT_FALSE(pins.Pin(Tls("mud.example.org", 0), kKeyA));
    EXPECT_FALSE(pins.Pin(Tls("mud.example.org", 65536), kKeyA));
    EXPECT_FALSE(pins.Pin(Tls("mud.example.org", 4000), "12:34"));
    EXPECT_TRUE(pins.Pins().empty());
}

TEST(CertificatePins, CommentsAndBlankLinesAreSkippedAndAHandEditedLineIsReadLeniently)
{
    const TCertificatePins pins = TCertificatePins::Parse("# mine\n\n   \nMUD.example.org\t4000   " +
                                                          std::string("8ca0fa1e89c0d8b24a6021b6ab039b8fe5f89c2584af028117963da20246430f") +
                                                          "\r\n");
    EXPECT_EQ(pins.Match(Tls("mud.example.org", 4000), kKeyA), pmSameKey);
}

TEST(CertificatePins, ALineThatIsNotAPinIsAnErrorNamingIt)
{
    const char* const bad[] = {
        "mud.example.org 4000",
        "mud.example.org port ",
        "mud.example.org 0 ",
        "mud.example.org 65536 ",
        "mud.example.org 4000 12:34",
        "mud.example.org 4000 <key> extra",
    };
    for (std::string line : bad) {
        const auto key = line.find("<key>");
        if (key != std::string::npos)
            line.replace(key, 5, kKeyA);
        else if (line.back() == ' ')
            line += kKeyA;
        EXPECT_EQ(Thrown([&] { TCertificatePins::Parse("# pins\n" + line + "\n"); }),
                  "ECertificatePinsError: line 2 is not \"HOST PORT SHA-256-FINGERPRINT\".")
            << line;
    }
}

// The file's place by the XDG rules; that Qt finds the same place is tested
// where Qt is (the window's tests).
class PinsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vorn-pins-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
    }
    void TearDown() override
    {
        for (const Saved& each : saved_) {
            if (each.set)
                ::setenv(each.name, each.value.c_str(), 1);
            else
                ::unsetenv(each.name);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::string dir_;
    std::vector<Saved> saved_;
};

TEST_F(PinsFile, LivesUnderXdgConfigHomeOrElseDotConfigInHome)
{
    ::setenv("HOME", "/home/player", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(CertificatePinsPath(), "/srv/config/vorn-client/certificate-pins");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(CertificatePinsPath(), "/home/player/.config/vorn-client/certificate-pins");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(CertificatePinsPath(), "/home/player/.config/vorn-client/certificate-pins");
    // Started without HOME (a service, say): the account's own home.
    ::unsetenv("HOME");
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(CertificatePinsPath(), std::string(account->pw_dir) + "/.config/vorn-client/certificate-pins");
}

TEST_F(PinsFile, AMissingFileHoldsNoPinsAndABrokenOneIsAnErrorNamingTheFile)
{
    const std::string path = dir_ + "/pins";
    EXPECT_TRUE(ReadCertificatePins(path).Pins().empty());

    std::ofstream(path) << "mud.example.org 4000 " << kKeyA << "\n";
    EXPECT_EQ(ReadCertificatePins(path).Match(Tls("mud.example.org", 4000), kKeyA), pmSameKey);

    std::ofstream(path) << "mud.example.org 4000 " << kKeyA << "\ngarbage\n";
    EXPECT_EQ(Thrown([&] { ReadCertificatePins(path); }),
              "ECertificatePinsError: " + path + ": line 2 is not \"HOST PORT SHA-256-FINGERPRINT\".");
    // A folder in the file's place cannot be read as one.
    EXPECT_NE(Thrown([&] { ReadCertificatePins(dir_); }), "");
}

}  // namespace
