/*
 * Drives sessions in one shared world without sockets or real time: bytes go in through Receive,
 * the clock moves only through the times handed to Receive and Tick, and output is taken with
 * PendingOutput and ConsumeOutput. The tests follow a session from Telnet negotiation and greeting
 * through name and password to play and closing, and watch what other sessions hear through the
 * world. Output stays queued until a test takes it, so a test drains a session first when only
 * later output matters. Floods, slow readers and random bytes check that the queues stay bounded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "demo-server/Flood.h"
#include "demo-server/LineAssembler.h"
#include "demo-server/Session.h"
#include "demo-server/World.h"

namespace demoserver {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

// Telnet sequences start with IAC, 0xff. DO is 0xfd, WILL 0xfb and WONT 0xfc, each followed by the
// option: 0x18 for the terminal type, 0x01 for echo. 0xfa and 0xf0 after IAC open and close a
// subnegotiation.
const std::string kDoTerminalType = "\xff\xfd\x18"s;
const std::string kWillTerminalType = "\xff\xfb\x18"s;
const std::string kSendTerminalType = "\xff\xfa\x18\x01\xff\xf0"s;
const std::string kWillEcho = "\xff\xfb\x01"s;
const std::string kWontEcho = "\xff\xfc\x01"s;
const std::string kGa = "\xff\xf9"s;
const std::string kGamePrompt = "> " + kGa;

// Builds the client's answer, in which the zero byte after the option means IS. Without the s
// suffix the literal would end before that byte.
std::string TerminalTypeIs(const std::string& name)
{
    return "\xff\xfa\x18\x00"s + name + "\xff\xf0"s;
}

bool Contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// The length is compared first, because the unsigned subtraction would wrap around for a string
// shorter than its tail.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A realm with a hand-driven clock; players are sessions fed bytes directly.
class Realm : public testing::Test {
protected:
    // Sessions refer to the world and take leave of it when they are destroyed, so it must outlive
    // them. Tests keep their sessions in local variables, which go before the fixture does.
    TWorld world;
    // Stays at the clock's epoch; a test lets time pass by giving Tick a later value, such as now
    // plus a wait.
    TSession::Clock::time_point now{};

    std::unique_ptr<TSession> Connect() { return std::make_unique<TSession>(world, now); }

    // Asks again after each piece, since a flood makes its next block only when output is wanted.
    // The view is copied before ConsumeOutput, which may release the bytes behind it. Draining a
    // flood of 1 GiB would gather all of it, so the tests for huge floods take pieces by hand.
    static std::string Drain(TSession& s)
    {
        std::string out;
        for (std::string_view piece = s.PendingOutput(); !piece.empty(); piece = s.PendingOutput()) {
            out.append(piece);
            s.ConsumeOutput(piece.size());
        }
        return out;
    }

    // Returns all that is pending, including output queued before this call, such as news of other
    // players.
    std::string Type(TSession& s, const std::string& bytes)
    {
        s.Receive(bytes, now);
        return Drain(s);
    }

    // Connected, terminal type "dumb" learned, at the name prompt.
    std::unique_ptr<TSession> Greeted()
    {
        auto s = Connect();
        Type(*s, kWillTerminalType);
        Type(*s, TerminalTypeIs("dumb"));
        return s;
    }

    // Entering the realm is announced to the players already there, so their queues hold that news
    // afterwards until they are drained.
    std::unique_ptr<TSession> LogIn(const std::string& name)
    {
        auto s = Greeted();
        Type(*s, name + "\r");
        Type(*s, "secret\r");
        EXPECT_EQ(s->State(), TSessionState::ssPlaying);
        return s;
    }
};

TEST_F(Realm, AsksForTheTerminalTypeAndGreetsByIt)
{
    auto s = Connect();
    EXPECT_EQ(Drain(*s), kDoTerminalType);
    EXPECT_EQ(Type(*s, kWillTerminalType), kSendTerminalType);
    const std::string greeting = Type(*s, TerminalTypeIs("xterm-256color"));
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(greeting.rfind("Hello, xterm-256color terminal!\r\n", 0), 0u) << greeting;
    EXPECT_TRUE(Contains(greeting, "\x1b[1m")) << "the banner is coloured";
    EXPECT_TRUE(EndsWith(greeting, "know you? " + kGa)) << greeting;
    EXPECT_EQ(s->State(), TSessionState::ssName);
    EXPECT_EQ(s->TerminalType(), "xterm-256color");
    // Agreeing again, or naming another terminal, starts nothing new.
    EXPECT_EQ(Type(*s, kWillTerminalType + TerminalTypeIs("vt100")), "");
    EXPECT_EQ(s->TerminalType(), "xterm-256color");
}

struct SilentClientCase {
    const char* name;
    std::string reply;
    bool waits;  // the greeting comes only when the wait runs out
};

// A refusal settles the matter and brings the greeting at once. With no usable answer, the session
// sets a deadline and greets when Tick reaches it.
class RealmSilentClient : public Realm, public testing::WithParamInterface<SilentClientCase> {};

TEST_P(RealmSilentClient, GoesOnWithUnknownTerminal)
{
    const SilentClientCase& c = GetParam();
    auto s = Connect();
    Drain(*s);
    std::string out = Type(*s, c.reply);
    if (c.waits) {
        EXPECT_FALSE(Contains(out, "Hello")) << out;
        // Must hold before the next line may dereference the deadline.
        ASSERT_TRUE(s->Deadline().has_value());
        EXPECT_EQ(*s->Deadline(), now + TSession::kTerminalTypeWait);
        // One millisecond early nothing may be sent; at the exact deadline the greeting is due.
        s->Tick(now + TSession::kTerminalTypeWait - milliseconds(1));
        EXPECT_EQ(Drain(*s), "");
        s->Tick(now + TSession::kTerminalTypeWait);
        out = Drain(*s);
    }
    EXPECT_TRUE(Contains(out, "Hello, unknown terminal!\r\n")) << out;
    EXPECT_EQ(s->State(), TSessionState::ssName);
    // Once greeted, the session has nothing left to wait for, and a deadline left behind would
    // keep waking its caller.
    EXPECT_FALSE(s->Deadline().has_value());
}

// In the last case the client agrees but then sends 1, which is SEND, where IS belongs. That does
// not count as a name, so the wait runs on.
INSTANTIATE_TEST_SUITE_P(All, RealmSilentClient,
                         testing::Values(SilentClientCase{"refuses", "\xff\xfc\x18"s, false},
                                         SilentClientCase{"never_answers", "", true},
                                         SilentClientCase{"agrees_and_never_names_it", "\xff\xfb\x18"s, true},
                                         SilentClientCase{"answers_without_IS", "\xff\xfb\x18\xff\xfa\x18\x01\xff\xf0"s, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Realm, TerminalTypeIsShownPrintableAndShort)
{
    auto s = Connect();
    Type(*s, kWillTerminalType);
    // The escape, CR, LF and space are dropped, which leaves "[2J" and "vt100", 8 characters. The
    // letters after them fill the name up to kMaxTerminalType, hence the 8 taken off below.
    const std::string out = Type(*s, TerminalTypeIs("\x1b[2J\r\nvt 100" + std::string(300, 'a')));
    EXPECT_EQ(s->TerminalType(), "[2Jvt100" + std::string(TSession::kMaxTerminalType - 8, 'a'));
    // Only the text up to "terminal!" is searched, because the banner after it has escape
    // sequences of its own.
    EXPECT_FALSE(Contains(out.substr(0, out.find("terminal!")), "\x1b")) << out;

    auto empty = Connect();
    Type(*empty, kWillTerminalType);
    // Nothing printable is left of this name, so it counts as no name at all.
    Type(*empty, TerminalTypeIs("\r\n"));
    EXPECT_EQ(empty->TerminalType(), "unknown");
}

TEST_F(Realm, LinesTypedBeforeTheGreetingAreAnsweredAfterIt)
{
    auto s = Connect();
    Drain(*s);
    // The name and the refusal arrive in one call, name first. The line has to be kept until the
    // refusal has brought the greeting, and only then be taken as the answer to the name prompt.
    const std::string out = Type(*s, "alice\r\xff\xfc\x18"s);
    const auto hello = out.find("Hello, unknown terminal!");
    const auto password = out.find(kWillEcho + "Password: " + kGa);
    ASSERT_NE(hello, std::string::npos) << out;
    ASSERT_NE(password, std::string::npos) << out;
    EXPECT_LT(hello, password);
}

TEST_F(Realm, LoginHidesThePasswordAndNeverRepeatsIt)
{
    // Bob is in the realm only to show that the password does not reach other players either.
    auto bob = LogIn("bob");
    auto s = Greeted();
    std::string all = Type(*s, "alice\r");
    EXPECT_TRUE(EndsWith(all, kWillEcho + "Password: " + kGa)) << all;
    EXPECT_EQ(s->State(), TSessionState::ssPassword);
    EXPECT_EQ(Type(*s, "\xff\xfd\x01"s), "") << "the client's DO ECHO is its agreement, not a new request";

    const std::string afterPassword = Type(*s, "hunter2\r");
    all += afterPassword;
    // Echo is handed back before anything else is sent, and the line end moves the client off the
    // prompt line, where the unechoed Enter left it.
    EXPECT_EQ(afterPassword.rfind(kWontEcho + "\r\n", 0), 0u) << afterPassword;
    EXPECT_TRUE(Contains(afterPassword, "Welcome to Vorn, Alice.")) << afterPassword;
    EXPECT_TRUE(Contains(afterPassword, "Town Square"));
    EXPECT_TRUE(EndsWith(afterPassword, kGamePrompt));
    EXPECT_EQ(Type(*s, "\xff\xfe\x01"s), "") << "the client's DONT ECHO is its agreement";

    const std::string bobSaw = Drain(*bob);
    EXPECT_TRUE(Contains(bobSaw, "Alice appears")) << bobSaw;
    // Later commands are searched too, in case the password had been kept and turned up in a
    // listing.
    all += Type(*s, "who\r") + Type(*s, "look\r");
    EXPECT_FALSE(Contains(all + bobSaw, "hunter2"));
}

struct NameCase {
    const char* typed;
    const char* answer;
};

class RealmNames : public Realm, public testing::WithParamInterface<NameCase> {};

TEST_P(RealmNames, BadNamesAreAskedAgain)
{
    auto taken = LogIn("bob");
    auto s = Greeted();
    const std::string out = Type(*s, std::string(GetParam().typed) + "\r\n");
    EXPECT_TRUE(Contains(out, GetParam().answer)) << out;
    EXPECT_TRUE(EndsWith(out, "know you? " + kGa)) << out;
    // No request to hide the typing means that the session never moved on to the password.
    EXPECT_FALSE(Contains(out, kWillEcho));
    EXPECT_EQ(s->State(), TSessionState::ssName);
}

// The lengths lie just outside the range: one letter, and the seventeen from a to q. A digit, an
// inner space and the two UTF-8 bytes of an accented letter are not accepted as letters. "BOB" is
// compared after its case is evened out, so it meets the Bob who is already in.
INSTANTIATE_TEST_SUITE_P(All, RealmNames,
                         testing::Values(NameCase{"", "2 to 16 letters"}, NameCase{"a", "2 to 16 letters"},
                                         NameCase{"abcdefghijklmnopq", "2 to 16 letters"},
                                         NameCase{"b0b", "2 to 16 letters"}, NameCase{"al ice", "2 to 16 letters"},
                                         NameCase{"\xc3\xa9mile", "2 to 16 letters"},
                                         NameCase{"BOB", "Bob is already in the realm"}));

// Outer spaces go and the case is evened out, so "  aLICE  " becomes "Alice"; a space inside a
// name is refused instead.
TEST_F(Realm, NameIsTrimmedAndCapitalised)
{
    auto s = Greeted();
    Type(*s, "  aLICE  \r");
    Type(*s, "x\r");
    EXPECT_EQ(s->Name(), "Alice");
}

// A name is not reserved while its password is typed. Both sessions pass the first check, the one
// that finishes first gets the name, and the other has to be checked again on entering and sent
// back to the name prompt.
TEST_F(Realm, NameTakenWhileTypingThePasswordIsRefused)
{
    auto first = Greeted();
    auto second = Greeted();
    Type(*first, "alice\r");
    Type(*second, "alice\r");
    Type(*first, "pw\r");
    const std::string out = Type(*second, "pw\r");
    EXPECT_TRUE(Contains(out, "Alice has just entered the realm before you")) << out;
    EXPECT_EQ(second->State(), TSessionState::ssName);
}

// An empty reply means that the session must stay silent.
struct NegotiationCase {
    const char* name;
    std::string request;
    std::string reply;
};

class RealmNegotiation : public Realm, public testing::WithParamInterface<NegotiationCase> {};

// Offers and requests the server does not want are refused; withdrawals and
// agreements are not answered, so two peers cannot answer each other forever.
TEST_P(RealmNegotiation, AnswersOnlyWhatChangesAnOption)
{
    // After a login the terminal type is known and echo is back with the client, which is the
    // state the cases start from.
    auto s = LogIn("alice");
    EXPECT_EQ(Type(*s, GetParam().request), GetParam().reply);
    EXPECT_EQ(s->TerminalType(), "dumb");
}

// An unwanted WILL is refused with DONT, 0xfe, and an unwanted DO with WONT, 0xfc, with the same
// option byte: ff fb 1f gets ff fe 1f. DO ECHO is agreement while a password is typed, but here it
// is a new request and is refused. GA and NOP carry no option and need no answer.
INSTANTIATE_TEST_SUITE_P(All, RealmNegotiation,
                         testing::Values(NegotiationCase{"WILL_NAWS_refused", "\xff\xfb\x1f"s, "\xff\xfe\x1f"s},
                                         NegotiationCase{"WILL_ECHO_refused", "\xff\xfb\x01"s, "\xff\xfe\x01"s},
                                         NegotiationCase{"DO_SGA_refused", "\xff\xfd\x03"s, "\xff\xfc\x03"s},
                                         NegotiationCase{"DO_ECHO_refused_outside_password", "\xff\xfd\x01"s, kWontEcho},
                                         NegotiationCase{"DONT_ECHO_already_off", "\xff\xfe\x01"s, ""},
                                         NegotiationCase{"WONT_NAWS", "\xff\xfc\x1f"s, ""},
                                         NegotiationCase{"DONT_SGA", "\xff\xfe\x03"s, ""},
                                         NegotiationCase{"late_WILL_TERMINAL_TYPE", kWillTerminalType, ""},
                                         NegotiationCase{"late_terminal_type", TerminalTypeIs("vt100"), ""},
                                         NegotiationCase{"GA_and_NOP", "\xff\xf9\xff\xf1"s, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first DONT ECHO switches an option off and is confirmed with WONT. The second changes
// nothing, so it gets no reply, which keeps the two sides from answering each other endlessly. The
// password still goes through and is still not repeated.
TEST_F(Realm, ClientRefusingEchoDuringPasswordIsConfirmedOnce)
{
    auto s = Greeted();
    Type(*s, "alice\r");
    EXPECT_EQ(Type(*s, "\xff\xfe\x01"s), kWontEcho);
    EXPECT_EQ(Type(*s, "\xff\xfe\x01"s), "");
    const std::string out = Type(*s, "hunter2\r");
    EXPECT_FALSE(Contains(out, "hunter2"));
    EXPECT_EQ(s->State(), TSessionState::ssPlaying);
}

TEST_F(Realm, WalksTheRoomsAndOthersSeeTheComingsAndGoings)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    Drain(*alice);

    struct Step {
        const char* command;
        const char* expected;
    };
    // Each step starts in the room where the one before it ended, so the order matters. The walk
    // goes east to the Lighthouse and back, then north and south of the square, and ends at the
    // West Gate, where Bob finds Alice below.
    const Step steps[] = {
        {"e", "Harbour"},         {"east", "Lighthouse"}, {"E", "You cannot go that way."},
        {"w", "Harbour"},         {"west", "Town Square"}, {"n", "Old Library"},
        {"look", "Old Library"},  {"l", "Exits: south."}, {"s", "Town Square"},
        {"south", "Market"},      {"n", "Town Square"},    {"w", "West Gate"},
    };
    for (const Step& step : steps) {
        const std::string out = Type(*alice, std::string(step.command) + "\r\n");
        EXPECT_TRUE(Contains(out, step.expected)) << step.command << ": " << out;
        EXPECT_TRUE(EndsWith(out, kGamePrompt)) << step.command;
    }
    const std::string bobSaw = Drain(*bob);
    EXPECT_TRUE(Contains(bobSaw, "Alice leaves east.")) << bobSaw;
    EXPECT_TRUE(Contains(bobSaw, "Alice arrives from the east.")) << bobSaw;
    EXPECT_TRUE(Contains(bobSaw, "Alice leaves west.")) << bobSaw;
    // Bob is told only of moves into and out of his own room, not of what Alice meets farther on.
    EXPECT_FALSE(Contains(bobSaw, "Lighthouse")) << "Bob stayed in the square";
    EXPECT_TRUE(Contains(Type(*bob, "w\r"), "Alice is here.")) << "a room lists who is in it";
}

TEST_F(Realm, SayReachesEveryoneInTheRoomAndNobodyElse)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    auto carol = LogIn("carol");
    // Carol leaves the square, so she must hear nothing. The drains after this clear the news of
    // logins and of her leaving, so that what Bob gets next comes from Alice.
    Type(*carol, "e\r");
    Drain(*alice);
    Drain(*bob);

    EXPECT_TRUE(Contains(Type(*alice, "say hello there\r"), "You say, \"hello there\""));
    const std::string bobHeard = Drain(*bob);
    EXPECT_TRUE(Contains(bobHeard, "Alice says, \"hello there\"")) << bobHeard;
    EXPECT_TRUE(EndsWith(bobHeard, kGamePrompt)) << "the listener gets a fresh prompt";
    // Not even a fresh prompt may be sent to a player who has heard nothing.
    EXPECT_EQ(Drain(*carol), "");
    EXPECT_TRUE(Contains(Type(*alice, "say\r"), "Say what?"));
}

TEST_F(Realm, SpokenTextCannotPoseAsCommandsOrColours)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    Drain(*bob);
    // IAC IAC is the data byte 255, which must reach Bob doubled again;
    // control bytes, the escape character among them, are dropped, so Alice
    // can neither negotiate for Bob nor paint his screen.
    Type(*alice, "say a\xff\xff\xfb\x01 \x1b[31mred\r"s);
    const std::string heard = Drain(*bob);
    // After the doubled 0xff the 0xfb is plain data and is kept, while 0x01 and the escape are
    // dropped. What is left of the colour sequence is the harmless text "[31m".
    EXPECT_TRUE(Contains(heard, "Alice says, \"a\xff\xff\xfb [31mred\""s)) << heard;
}

TEST_F(Realm, WhoListsEveryPlayerAndWhereTheyAre)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    Type(*bob, "e\r");
    auto lurker = Greeted();  // not logged in: not listed
    const std::string out = Type(*alice, "who\r");
    EXPECT_TRUE(Contains(out, "Alice (Town Square)")) << out;
    EXPECT_TRUE(Contains(out, "Bob (Harbour)")) << out;
    EXPECT_TRUE(Contains(out, "2 players.")) << out;
}

TEST_F(Realm, HelpColorsAndUnknownCommands)
{
    auto s = LogIn("alice");
    // These are compared whole, so that an unknown command gives one short answer and a blank line
    // nothing but a new prompt.
    EXPECT_EQ(Type(*s, "dance wildly\r"), "Huh?\r\n" + kGamePrompt);
    EXPECT_EQ(Type(*s, "\r"), kGamePrompt);
    EXPECT_EQ(Type(*s, "   \r"), kGamePrompt);
    EXPECT_TRUE(Contains(Type(*s, "help\r"), "flood N"));
    const std::string colors = Type(*s, "colors\r");
    // The last entry stops before the colour number, so a background of the 256-colour palette is
    // enough, whichever it is.
    for (const char* sequence : {"\x1b[30m", "\x1b[37m", "\x1b[0m", "\x1b[1m", "\x1b[4m", "\x1b[5m", "\x1b[7m",
                                 "\x1b[8m", "\x1b[1;32m", "\x1b[0;37m", "\x1b[38;5;196m", "\x1b[48;5;"})
        EXPECT_TRUE(Contains(colors, sequence)) << sequence;
    EXPECT_TRUE(EndsWith(colors, "\x1b[0m\x1b[37m\r\n" + kGamePrompt)) << "leaves the client plain and white";
}

TEST_F(Realm, OverLongLineIsCutAndAnswered)
{
    auto s = Greeted();
    std::string out = Type(*s, std::string(5000, 'x'));
    EXPECT_TRUE(Contains(out, "over 4096 bytes long and was cut.")) << "answered before its line end";
    EXPECT_TRUE(EndsWith(out, "know you? " + kGa));
    // These bytes still belong to the line that was cut and are dropped up to CR LF. The next line
    // is then taken as the name.
    out = Type(*s, std::string(5000, 'y') + "\r\nalice\r\n");
    EXPECT_FALSE(Contains(out, "2 to 16 letters")) << "the rest of the long line is not taken as a name";
    EXPECT_EQ(s->State(), TSessionState::ssPassword);

    Type(*s, "pw\r");
    // With "say " in front the line is four bytes over the limit. It must be dropped whole:
    // neither its start may be spoken nor its end be tried as a command.
    out = Type(*s, "say " + std::string(TLineAssembler::kMaxLine, 'z') + "\r\nlook\r\n");
    EXPECT_TRUE(Contains(out, "was cut.")) << out;
    EXPECT_FALSE(Contains(out, "You say")) << "a cut line is not carried out";
    EXPECT_TRUE(Contains(out, "Town Square"));
    EXPECT_FALSE(Contains(out, "Huh?"));
}

// Measures the flood between its opening line and its closing message, and checks each line on the
// way. It returns 0 when either mark is missing, which matches none of the sizes asked for.
std::size_t FloodBytes(const std::string& out)
{
    const std::string start = "Here comes a flood of ";
    const auto begin = out.find("\r\n", out.find(start));
    const auto end = out.find("\x1b[0m\x1b[37mThe flood is over:");
    if (begin == std::string::npos || end == std::string::npos)
        return 0;
    // The 2 steps over the CR LF that ends the opening line, which is not part of the flood.
    const std::string body = out.substr(begin + 2, end - begin - 2);
    // Cuts the body at fixed steps, so a single lost or extra byte puts the later lines out of
    // place and makes their checks fail.
    for (std::size_t i = 0; i < body.size(); i += TFlood::kLineBytes) {
        const std::string line = body.substr(i, TFlood::kLineBytes);
        EXPECT_EQ(line.size(), TFlood::kLineBytes);
        EXPECT_EQ(line.rfind("\x1b[3", 0), 0u) << line;
        // The digit after "ESC[3" is the colour. Black, 0, is left out, and no second escape may
        // follow in the line.
        EXPECT_TRUE(line[3] >= '1' && line[3] <= '7' && line[4] == 'm') << line;
        EXPECT_EQ(line.find('\x1b', 1), std::string::npos) << line;
        EXPECT_TRUE(EndsWith(line, "\r\n")) << line;
    }
    return body.size();
}

TEST_F(Realm, FloodSendsExactlyNKibiBytesOfColouredLines)
{
    auto s = LogIn("alice");
    for (int kib : {1, 3, 17}) {
        const std::string out = Type(*s, "flood " + std::to_string(kib) + "\r");
        EXPECT_EQ(FloodBytes(out), static_cast<std::size_t>(kib) * 1024);
        EXPECT_TRUE(Contains(out, "The flood is over: " + std::to_string(kib) + " KiB.")) << kib;
        EXPECT_TRUE(EndsWith(out, kGamePrompt));
        // The flood has to be over and its source gone, with nothing more made on request.
        EXPECT_FALSE(s->HasOutput());
    }
}

// The argument brings its own leading space, so the empty one gives the bare word "flood".
struct FloodArgumentCase {
    const char* argument;
    const char* answer;
};

class RealmFloodArgument : public Realm, public testing::WithParamInterface<FloodArgumentCase> {};

TEST_P(RealmFloodArgument, BadSizesGetUsage)
{
    auto s = LogIn("alice");
    const std::string out = Type(*s, "flood" + std::string(GetParam().argument) + "\r");
    EXPECT_TRUE(Contains(out, GetParam().answer)) << out;
    EXPECT_TRUE(EndsWith(out, kGamePrompt));
    EXPECT_FALSE(s->HasOutput());
}

INSTANTIATE_TEST_SUITE_P(All, RealmFloodArgument,
                         testing::Values(FloodArgumentCase{"", "Usage: flood N"},
                                         FloodArgumentCase{" 0", "Usage: flood N"},
                                         FloodArgumentCase{" -5", "Usage: flood N"},
                                         FloodArgumentCase{" 12x", "Usage: flood N"},
                                         FloodArgumentCase{" 1 2", "Usage: flood N"}));

TEST_F(Realm, FloodSizeIsCappedAndQuitStopsIt)
{
    auto s = LogIn("alice");
    // Receive is used without draining, as draining would pull out the whole gibibyte. The number
    // is too large for 64 bits and must end up at the cap of 1048576 KiB, not wrap around or be
    // refused.
    s->Receive("flood 99999999999999999999999999999\r", now);
    std::string out;
    // Three pieces are enough to see both notices, while nearly all of the flood is still to come.
    for (int i = 0; i < 3; ++i) {
        const std::string_view piece = s->PendingOutput();
        out.append(piece);
        s->ConsumeOutput(piece.size());
    }
    EXPECT_TRUE(Contains(out, "sending 1048576 KiB")) << out;
    EXPECT_TRUE(Contains(out, "Here comes a flood of 1048576 KiB.")) << out;
    s->Receive("quit\r", now);
    out = Drain(*s);
    EXPECT_TRUE(Contains(out, "Farewell, Alice.")) << "a few blocks at most, then the farewell";
    // The limit shows that quit ended the flood: what was already queued may go out, but the rest
    // is not made.
    EXPECT_LT(out.size(), 64u * 1024);
    EXPECT_TRUE(s->Finished());
}

TEST_F(Realm, HugeFloodHoldsOneBlockAndLetsOthersThrough)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    Drain(*alice);
    alice->Receive("flood 1048576\r", now);
    std::size_t taken = 0;
    while (taken < 4 * 1024 * 1024) {
        const std::string_view piece = alice->PendingOutput();
        ASSERT_FALSE(piece.empty());
        // Holds for each piece taken: the flood keeps at most one block in memory, with 1024 bytes
        // to spare for other text.
        ASSERT_LE(alice->QueuedBytes(), TFlood::kBlockBytes + 1024);
        // Taking at most 3000 bytes at a time copies a socket that accepts only part of what it is
        // offered, so a piece may be consumed in the middle.
        const std::size_t n = std::min<std::size_t>(piece.size(), 3000);
        alice->ConsumeOutput(n);
        taken += n;
    }
    Type(*bob, "say still here\r");
    std::string next;
    // Reads two blocks and a little more: the rest of the block already queued, then Bob's words,
    // which must not wait for the end of the flood.
    while (next.size() < 2 * TFlood::kBlockBytes + 4096) {
        const std::string_view piece = alice->PendingOutput();
        next.append(piece);
        alice->ConsumeOutput(piece.size());
    }
    EXPECT_TRUE(Contains(next, "Bob says, \"still here\"")) << "heard within the next block";
    EXPECT_TRUE(alice->HasOutput());
}

TEST_F(Realm, ReaderThatFallsTooFarBehindIsDropped)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");  // never reads
    const std::string line = "say " + std::string(4000, 'w') + "\r";
    // Type drains Alice on each turn, so only Bob's queue grows. 2000 turns of about 4000 bytes
    // come to some 8 MB, so the output limit has to lie below that for this test to pass.
    for (int i = 0; i < 2000 && !bob->Finished(); ++i)
        Type(*alice, line);
    EXPECT_TRUE(bob->Finished());
    EXPECT_EQ(bob->CloseReason(), "output overflow");
    // The queue is given up at once, since a client that does not read would never empty it.
    EXPECT_EQ(bob->QueuedBytes(), 0u);
    // Bob's session object still exists here, but the world has already let go of him.
    EXPECT_TRUE(Contains(Type(*alice, "who\r"), "1 player."));
    EXPECT_TRUE(Contains(Type(*alice, "look\r"), "Exits:")) << "the speaker goes on";
}

TEST_F(Realm, InputPausesWhileAnswersPileUp)
{
    auto s = LogIn("alice");
    // Receive leaves the answers queued, so each turn adds to them until the session asks for no
    // more input.
    while (s->WantsInput())
        s->Receive("colors\r", now);
    // WantsInput is advice to the caller that reads the socket. Bytes that were read before the
    // pause are still accepted and answered, or they would be lost.
    EXPECT_GE(s->QueuedBytes(), TSession::kInputPauseBytes);
    s->Receive("look\r", now);  // already read: still answered
    EXPECT_TRUE(Contains(Drain(*s), "Town Square"));
    EXPECT_TRUE(s->WantsInput());
}

TEST_F(Realm, QuitSaysFarewellAndEndsOnceTheOutputIsWritten)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    Drain(*bob);
    // Receive without a drain leaves the farewell queued, so the state between closing and
    // finished can be seen.
    alice->Receive("quit\r", now);
    EXPECT_EQ(alice->State(), TSessionState::ssClosing);
    EXPECT_FALSE(alice->WantsInput());
    EXPECT_FALSE(alice->Finished()) << "the farewell is not written yet";
    EXPECT_TRUE(Contains(Drain(*alice), "Farewell, Alice."));
    EXPECT_TRUE(alice->Finished());
    EXPECT_EQ(alice->CloseReason(), "quit");
    EXPECT_TRUE(Contains(Drain(*bob), "Alice leaves the realm."));
    EXPECT_TRUE(Contains(Type(*bob, "who\r"), "1 player."));
}

// A client that never reads its farewell would keep the session open, so closing has a deadline of
// its own: still open one millisecond before kGoodbyeWait, finished when it is reached.
TEST_F(Realm, FarewellIsNotWaitedOnForever)
{
    auto alice = LogIn("alice");
    alice->Receive("quit\r", now);
    ASSERT_TRUE(alice->Deadline().has_value());
    alice->Tick(now + TSession::kGoodbyeWait - milliseconds(1));
    EXPECT_FALSE(alice->Finished());
    alice->Tick(now + TSession::kGoodbyeWait);
    EXPECT_TRUE(alice->Finished());
}

TEST_F(Realm, ClientThatStopsSendingStillGetsItsAnswers)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    Drain(*bob);
    alice->Receive("look\r", now);
    // The end of input does not finish the session while an answer is still queued; draining it
    // does. The others see Alice vanish, not leave as they do after quit.
    alice->EndOfInput(now);
    EXPECT_FALSE(alice->Finished());
    EXPECT_TRUE(Contains(Drain(*alice), "Town Square"));
    EXPECT_TRUE(alice->Finished());
    EXPECT_TRUE(Contains(Drain(*bob), "Alice vanishes into the mist."));
}

TEST_F(Realm, DroppedPlayerLeavesTheRoom)
{
    auto alice = LogIn("alice");
    auto bob = LogIn("bob");
    Drain(*bob);
    // Destroying the session takes Alice out of the world and tells the room, with no call to
    // Shutdown or EndOfInput before it.
    alice.reset();
    EXPECT_TRUE(Contains(Drain(*bob), "Alice vanishes into the mist."));
    EXPECT_TRUE(Contains(Type(*bob, "who\r"), "1 player."));
}

TEST_F(Realm, ShutdownSaysGoodbyeToEveryone)
{
    auto alice = LogIn("alice");
    auto lurker = Greeted();
    // One of the two is still at the name prompt, as a shutdown has to reach sessions that have
    // not entered the realm too.
    for (TSession* s : {alice.get(), lurker.get()}) {
        Drain(*s);
        s->Shutdown();
        EXPECT_TRUE(Contains(Drain(*s), "The realm is closing.")) << s->Name();
        EXPECT_TRUE(s->Finished());
    }
}

// Any bytes in any order, cut anywhere: the session answers, keeps its
// memory bounded, and serves the player again once the client makes sense.
TEST_F(Realm, SurvivesHostileBytes)
{
    // Telnet codes, line ends, NUL, backspace and escape, which steer the decoder. The array is
    // filled from single characters and has no closing NUL, so its size is the number of entries.
    const char special[] = {'\xff', '\xfa', '\xf0', '\xfb', '\xfd', '\x18', '\x01', '\r', '\n', '\0', '\b', '\x1b', ' '};
    // The fixed seed makes the rounds the same on each run, so a round number in a failure can be
    // reproduced.
    std::mt19937 random(20240607);
    auto bystander = LogIn("bystander");
    for (int round = 0; round < 300; ++round) {
        // Rounds take turns between a fresh, a greeted and a playing session. The name "player" is
        // free again each time, because the session of the round before has been destroyed.
        auto s = round % 3 == 0 ? Connect() : (round % 3 == 1 ? Greeted() : LogIn("player"));
        std::string bytes(random() % 2000, '\0');
        for (char& b : bytes)
            b = random() % 2 ? special[random() % sizeof special] : static_cast<char>(random() % 256);
        std::size_t at = 0;
        while (at < bytes.size()) {
            // Pieces of 1 to 64 bytes, so that sequences and lines are cut at many different
            // points.
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 64);
            s->Receive(std::string_view(bytes).substr(at, n), now);
            at += n;
            ASSERT_LT(s->QueuedBytes(), TSession::kOutputLimitBytes);
        }
        // Brings a session that is still waiting for a terminal type past its deadline, so the
        // greeting is tried after junk as well.
        s->Tick(now + TSession::kTerminalTypeWait);
        Drain(*s);
        // Only a playing session can answer look; others may be at a prompt, or closing.
        if (s->State() != TSessionState::ssPlaying)
            continue;
        // Whatever state the decoder is left in, IAC SE twice and a line end bring it back.
        const std::string out = Type(*s, "\xff\xf0\xff\xf0\r\nlook\r\n"s);
        EXPECT_TRUE(Contains(out, "Exits:")) << "round " << round;
    }
    // The other player has been in the same world through all the rounds and must still be served.
    EXPECT_TRUE(Contains(Type(*bystander, "look\r"), "Exits:"));
}

}  // namespace
}  // namespace demoserver
