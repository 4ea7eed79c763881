/*
 * Drives a TIdTelnet client against a loopback server over real sockets, with the test body as the
 * main thread and a peer it scripts by hand as the far end. Bytes from the peer are parsed on the
 * receive thread, which writes negotiation replies itself and hands texts to the main thread. Text
 * handlers run while a test waits in ServeUntil, so a test that expects text must wait there
 * before it looks. Replies can be read from the peer without serving anything. A derived fixture
 * logs ECHO changes, texts and the session's end in one sequence.
 */
#include "engine/IdTelnet.h"

#include "platform/threads/IdSync.h"
#include "tests/support/WakeUpProbe.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TelnetTestPeer.h"
#include "tests/support/Thrown.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using loopback::Clock;
using testing_support::Thrown;
using testing_support::WakeUpProbe;
using testing_support::Watchdog;

// Records what one client reports. The handlers that fill events, buffers and received run on the
// main thread and need no lock; commands is filled on the receive thread, so tests read it under
// commandLock.
class TelnetSession : public ::testing::Test {
protected:
    TelnetSession()
    {
        telnet.Host = "127.0.0.1";
        telnet.Port = server.Port();
        telnet.OnConnected = [this](TIdTCPConnection& sender) {
            EXPECT_EQ(&sender, &telnet);
            events.push_back("OnConnected");
        };
        telnet.OnConnect = [this](TIdTCPConnection&) { events.push_back("OnConnect"); };
        telnet.OnDisconnect = [this](TIdTCPConnection&) { events.push_back("OnDisconnect"); };
        telnet.OnDataAvailable = [this](TIdTelnet& sender, const std::string& buffer) {
            EXPECT_EQ(&sender, &telnet);
            EXPECT_TRUE(IsMainThread());
            events.push_back("OnDataAvailable");
            buffers.push_back(buffer);
            received += buffer;
        };
        telnet.OnTelnetCommand = [this](TIdTelnet&, TIdTelnetCommand status) {
            EXPECT_FALSE(IsMainThread());
            std::lock_guard<std::mutex> guard(commandLock);
            commands.push_back(status);
        };
    }

    // Serves hand-offs until condition holds (or the deadline passes).
    bool ServeUntil(const std::function<bool()>& condition)
    {
        // The deadline counts from this call, so each wait in a test gets the full span. False
        // means the time ran out; callers stop the test on it with ASSERT_TRUE.
        return WaitOnMainThread(condition, Clock::now() + loopback::kDeadline);
    }

    bool ServeUntilReadThreadEnds()
    {
        // ReadThread() is null before a connect and after Disconnect, and then this can only run
        // into the deadline. Call it while a session's thread, running or finished, is still held.
        return ServeUntil([this] { return telnet.ReadThread() && telnet.ReadThread()->Finished(); });
    }

    loopback::Peer ConnectAndAccept()
    {
        // Connect can return before Accept is called because the system completes the handshake
        // for a listening socket. That lets one thread play both sides, and OnConnected and
        // OnConnect have fired by the time the peer exists.
        telnet.Connect(-1);
        return server.Accept();
    }

    loopback::Server server;
    std::vector<std::string> events;
    // One entry per OnDataAvailable call, empty chunks included; received joins them, so a check
    // on content does not depend on where TCP cut the stream.
    std::vector<std::string> buffers;
    std::string received;
    std::mutex commandLock;
    std::vector<TIdTelnetCommand> commands;
    TIdTelnet telnet;  // last: destroyed first, while the rest still exists
};

TEST_F(TelnetSession, NegotiationIsAnsweredWithoutUserAction)
{
    loopback::Peer peer = ConnectAndAccept();
    ASSERT_TRUE(peer.Valid());
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnected", "OnConnect"}));
    ASSERT_NE(telnet.ReadThread(), nullptr);

    peer.Send("\xff\xfd\x18\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0");
    // The length is given because the answer holds a NUL, the byte after \x18 in the
    // subnegotiation: 3 + 3 + 4 + 4 + 2 = 16. The literal is split before "dumb" because d is a
    // hex digit and would be read into the \x00 escape.
    const std::string replies("\xff\xfb\x18\xff\xfd\x01\xff\xfa\x18\x00" "dumb\xff\xf0", 16);
    // No hand-off has been served yet, so this read also shows that replies do not wait for the
    // main thread.
    EXPECT_EQ(peer.Read(replies.size()), replies);

    // A chunk of commands only still reaches the handler, empty.
    ASSERT_TRUE(ServeUntil([&] { return !buffers.empty(); }));
    EXPECT_EQ(buffers[0], "");
    EXPECT_EQ(events, (std::vector<std::string>{"OnConnected", "OnConnect", "OnDataAvailable"}));
    {
        std::lock_guard<std::mutex> guard(commandLock);
        EXPECT_EQ(commands, std::vector<TIdTelnetCommand>{tncNoLocalEcho});
    }
    EXPECT_TRUE(telnet.ServerIsTelnet);
    telnet.Disconnect();
}

TEST_F(TelnetSession, SendCharEndsEveryLineWithCrLf)
{
    loopback::Peer peer = ConnectAndAccept();
    for (char ch : {'l', '\r', '\n', '\xff', '\b', '\0'})
        telnet.SendChar(ch);
    // Six characters give seven bytes: '\r' grows to CR LF, while '\n' passes alone and gets no CR
    // of its own. The explicit length keeps the final NUL in the comparison.
    EXPECT_EQ(peer.Read(7), std::string("l\r\n\n\xff\b\0", 7));

    // Also once the server has shown it speaks telnet: a bare CR is no line
    // end there, and servers that read up to LF would never see the line.
    peer.Send("\xff\xf1");  // NOP
    // The chunk's empty buffer is the sign that the receive thread has parsed the NOP; without
    // this wait the check of ServerIsTelnet would race with it.
    ASSERT_TRUE(ServeUntil([&] { return !buffers.empty(); }));
    ASSERT_TRUE(telnet.ServerIsTelnet);
    telnet.SendChar('\r');
    telnet.SendChar('x');
    EXPECT_EQ(peer.Read(3), "\r\nx");

    telnet.Disconnect();
    EXPECT_FALSE(telnet.ServerIsTelnet);
    EXPECT_EQ(Thrown([&] { telnet.SendChar('x'); }), "EIdNotConnected: Not Connected");

    loopback::Peer second = ConnectAndAccept();
    telnet.SendChar('\r');
    EXPECT_EQ(second.Read(2), "\r\n");
    telnet.Disconnect();
}

// What a player types takes one path, whatever typed it: keys go out as
// their UTF-8 bytes, a line as its bytes and then the line end.
TEST_F(TelnetSession, TypedKeysAndLinesGoOutAsUtf8ThroughSendChar)
{
    struct Typed {
        const char* Name;
        std::function<void(TIdTelnet&)> Type;
        std::string Bytes;
    };
    // SendKey takes one code point, SendLine takes UTF-8 or UTF-16: U+1F600 is one key but two
    // UTF-16 units, and both ways give F0 9F 98 80. The '.' after a bad key shows that exactly one
    // replacement character went out before it. In the last case five bytes become six, since '\r'
    // grows to CR LF; the lengths are given because of the NUL.
    const Typed cases[] = {
        {"ASCII key", [](TIdTelnet& t) { t.SendKey(U'k'); }, "k"},
        {"Enter key", [](TIdTelnet& t) { t.SendKey(U'\r'); }, "\r\n"},
        {"two-byte key", [](TIdTelnet& t) { t.SendKey(U'\u00e9'); }, "\xc3\xa9"},
        {"three-byte key", [](TIdTelnet& t) { t.SendKey(U'\u20ac'); }, "\xe2\x82\xac"},
        {"four-byte key", [](TIdTelnet& t) { t.SendKey(U'\U0001F600'); }, "\xf0\x9f\x98\x80"},
        // No character: the replacement character goes out, never nothing.
        {"lone surrogate", [](TIdTelnet& t) { t.SendKey(0xD800); t.SendKey(U'.'); }, "\xef\xbf\xbd."},
        {"beyond Unicode", [](TIdTelnet& t) { t.SendKey(0x110000); t.SendKey(U'.'); }, "\xef\xbf\xbd."},
        {"line", [](TIdTelnet& t) { t.SendLine("say h\xc3\xa9"); }, "say h\xc3\xa9\r\n"},
        {"line from a text box", [](TIdTelnet& t) { t.SendLine(u"say h\u00e9 \U0001F600"); },
         "say h\xc3\xa9 \xf0\x9f\x98\x80\r\n"},
        {"line from a text box, a lone surrogate in it",
         [](TIdTelnet& t) { t.SendLine(std::u16string(u"a") + char16_t(0xD800) + u"b"); }, "a\xef\xbf\xbd" "b\r\n"},
        {"empty line", [](TIdTelnet& t) { t.SendLine(""); }, "\r\n"},
        {"typed bytes", [](TIdTelnet& t) { t.SendTyped(std::string("a\rb\xff\0", 5)); }, std::string("a\r\nb\xff\0", 6)},
    };
    loopback::Peer peer = ConnectAndAccept();
    for (const Typed& typed : cases) {
        SCOPED_TRACE(typed.Name);
        typed.Type(telnet);
        // Reads just as many bytes as the case expects, so a surplus byte would turn up at the
        // front of the next case's read.
        EXPECT_EQ(peer.Read(typed.Bytes.size()), typed.Bytes);
    }
    telnet.Disconnect();
    EXPECT_EQ(Thrown([&] { telnet.SendLine("x"); }), "EIdNotConnected: Not Connected");
}

TEST_F(TelnetSession, HundredThousandBytesArriveInOrderInBoundedChunks)
{
    loopback::Peer peer = ConnectAndAccept();
    std::string sent(100000, '\0');
    // 7 and 255 share no factor, so the pattern runs through 255 different values before it
    // repeats (0, 7, 14 ... 252, 4 ...), and a lost or swapped piece shows up in the comparison.
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>((i * 7) % 255);  // no IAC
    // Sent from a second thread because this one must serve the hand-offs. A blocking Send here
    // could fill the socket buffers while the receive thread waits to deliver, and neither side
    // would move.
    std::thread sender([&] { peer.Send(sent); });

    ASSERT_TRUE(ServeUntil([&] { return received.size() >= sent.size(); }));
    sender.join();
    EXPECT_EQ(received.size(), sent.size());
    // Compared as a bool, so a mismatch does not print both strings of 100000 bytes.
    EXPECT_TRUE(received == sent);
    // Chunks are bounded by the default RecvBufferSize of 32768. Three full ones hold 98304 bytes,
    // 1696 short of the total, so at least four must come.
    EXPECT_GE(buffers.size(), 4u);
    for (const std::string& buffer : buffers)
        EXPECT_LE(buffer.size(), 32768u);
    telnet.Disconnect();
}

TEST_F(TelnetSession, TextThenCloseGivesExactlyOneMoreEmptyBuffer)
{
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("bye\r\n");
    peer.Close();

    ASSERT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_FALSE(CheckSynchronize());  // nothing more is pending
    EXPECT_EQ(received, "bye\r\n");
    // TCP may cut the text anywhere, so the number of buffers is open. What is fixed is that the
    // orderly close adds one empty buffer at the end and that no earlier one is empty.
    ASSERT_GE(buffers.size(), 2u);
    EXPECT_EQ(buffers.back(), "");
    for (std::size_t i = 0; i + 1 < buffers.size(); ++i)
        EXPECT_NE(buffers[i], "") << i;

    EXPECT_FALSE(telnet.Connected());
    EXPECT_NE(telnet.ReadThread(), nullptr);  // finished, not yet released
    // Until Disconnect is called a write names the server's orderly close; after Disconnect the
    // same call gives "Not Connected" instead.
    EXPECT_EQ(Thrown([&] { telnet.SendChar('x'); }),
              "EIdConnClosedGracefully: Connection Closed Gracefully.");

    events.clear();
    telnet.Disconnect();
    EXPECT_EQ(events, std::vector<std::string>{"OnDisconnect"});
    EXPECT_EQ(telnet.ReadThread(), nullptr);
}

// The server's last chunk asks for replies that can no longer be written,
// since it closes right after: its text is still handed on, all of it.
TEST_F(TelnetSession, LastWordsBeforeTheServerClosesAreDelivered)
{
    loopback::Peer peer = ConnectAndAccept();
    // The two ECHO requests stand between the lines, so their replies fall due before the second
    // line is parsed. A write failure that left the parser at once would lose "goodbye two".
    peer.Send("goodbye one\r\n\xff\xfb\x01\xff\xfc\x01goodbye two\r\n");
    peer.Close();

    ASSERT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_EQ(received, "goodbye one\r\ngoodbye two\r\n");
    telnet.Disconnect();
}

TEST_F(TelnetSession, DisconnectWhileTheThreadWaitsForDataReturnsAtOnce)
{
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("hi");
    ASSERT_TRUE(ServeUntil([&] { return received == "hi"; }));
    // The thread is now back in its wait; the server sends nothing more.
    Watchdog watchdog(loopback::kDeadline, [&] { peer.Send("rescue"); peer.Close(); });
    events.clear();
    // Disconnect itself has to wake the thread out of its read. If it did not, the watchdog would
    // send data and close from the server's side at the deadline, so the test fails instead of
    // hanging.
    telnet.Disconnect();
    EXPECT_TRUE(watchdog.Disarm()) << "Disconnect waited for the server";
    EXPECT_EQ(events, std::vector<std::string>{"OnDisconnect"});
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    EXPECT_FALSE(telnet.Connected());
    EXPECT_TRUE(peer.ClientClosed());
}

TEST_F(TelnetSession, DisconnectWhileAHandOffWaitsCompletes)
{
    int echoChanges = 0;
    telnet.OnEchoChange = [&](TIdTelnet&, TIdTelnetCommand) { ++echoChanges; };
    // Set up before the connection, so the wake-up for the first hand-off cannot come before the
    // probe is there to count it.
    WakeUpProbe wakeUps;
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("late text\xff\xfb\x01");
    ASSERT_TRUE(wakeUps.WaitForCount(1));  // posted, and not served yet

    // The chunk is posted, but the one thread that could serve it is now inside Disconnect. It
    // must end the receive thread without that delivery, or the two would wait for each other.
    telnet.Disconnect();
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    EXPECT_TRUE(buffers.empty());  // the last text is dropped
    EXPECT_EQ(echoChanges, 0);     // and its ECHO change with it
    EXPECT_TRUE(peer.ClientClosed());
}

TEST_F(TelnetSession, RefusedPortGivesTheSocketErrorAndAllowsANewConnect)
{
    loopback::ClosedPort closed;
    telnet.Port = closed.Port();
    EXPECT_EQ(Thrown([&] { telnet.Connect(-1); }), "EIdSocketError: Socket Error # 10061\r\nConnection refused.");
    // OnConnected and OnConnect need an established connection, so a refusal fires neither.
    // Disconnect fires OnDisconnect all the same, and the component can then be used again.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    EXPECT_FALSE(telnet.Connected());

    telnet.Disconnect();
    EXPECT_EQ(events, std::vector<std::string>{"OnDisconnect"});

    telnet.Port = server.Port();
    loopback::Peer peer = ConnectAndAccept();
    EXPECT_TRUE(peer.Valid());
    EXPECT_TRUE(telnet.Connected());
    telnet.Disconnect();
}

TEST_F(TelnetSession, UnknownHostIsHostNotFound)
{
    // The .invalid top-level domain is reserved and never resolves, so the lookup cannot find a
    // host by chance.
    telnet.Host = "no-such-host.invalid";
    EXPECT_EQ(Thrown([&] { telnet.Connect(-1); }), "EIdSocketError: Socket Error # 11001\r\nHost not found.");
    EXPECT_TRUE(events.empty());
    telnet.Disconnect();
}

TEST_F(TelnetSession, SocketErrorInOnConnectBecomesServerNotResponding)
{
    // Connect turns a socket error from the handler into its own connect error, while other
    // exceptions, as in the second half, come out unchanged. Either way the connection stays open
    // with no receive thread, until Disconnect.
    telnet.OnConnect = [](TIdTCPConnection&) { throw EIdSocketError(10054, "reset"); };
    EXPECT_EQ(Thrown([&] { telnet.Connect(-1); }), "EIdTelnetClientConnectError: server not responding");
    EXPECT_TRUE(telnet.Connected());
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    telnet.Disconnect();

    telnet.OnConnect = [](TIdTCPConnection&) { throw EIdTelnetError("other"); };
    EXPECT_EQ(Thrown([&] { telnet.Connect(-1); }), "EIdTelnetError: other");
    EXPECT_TRUE(telnet.Connected());
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    telnet.Disconnect();
}

TEST_F(TelnetSession, SecondConnectWhileOpenChangesNothing)
{
    loopback::Peer peer = ConnectAndAccept();
    // Kept to show by address that the refused Connect neither ended nor replaced the running
    // thread; the 'x' then shows that the connection still carries data.
    const TIdTelnetReadThread* thread = telnet.ReadThread();
    EXPECT_EQ(Thrown([&] { telnet.Connect(-1); }), "EIdAlreadyConnected: Already connected.");
    EXPECT_EQ(telnet.ReadThread(), thread);
    telnet.SendChar('x');
    EXPECT_EQ(peer.Read(1), "x");
    telnet.Disconnect();
}

TEST_F(TelnetSession, UnassignedOnDataAvailableEndsTheThreadAfterTheReplies)
{
    telnet.OnDataAvailable = nullptr;
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("\xff\xfb\x01hello");
    // The reply is written while the chunk is parsed, before the missing handler matters. After
    // that only receiving ends: the connection stays open for writing.
    EXPECT_EQ(peer.Read(3), "\xff\xfd\x01");
    ASSERT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_TRUE(telnet.Connected());
    telnet.SendChar('k');  // typed characters still go out
    EXPECT_EQ(peer.Read(1), "k");
    telnet.Disconnect();
}

TEST_F(TelnetSession, ThrowingHandlerEndsReceivingUntilANewConnect)
{
    telnet.OnDataAvailable = [this](TIdTelnet&, const std::string& buffer) {
        buffers.push_back(buffer);
        // Thrown on the main thread while ServeUntil serves the hand-off, yet it does not come out
        // in the test. It ends the receive thread instead and leaves the connection open.
        throw EIdTelnetError("view failed");
    };
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("one");
    ASSERT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_EQ(buffers, std::vector<std::string>{"one"});
    peer.Send("two");
    telnet.SendChar('k');
    EXPECT_EQ(peer.Read(1), "k");
    EXPECT_FALSE(CheckSynchronize());
    EXPECT_EQ(buffers.size(), 1u);
    telnet.Disconnect();
}

TEST_F(TelnetSession, ResetByThePeerEndsTheThreadAndShowsOnTheNextWrite)
{
    loopback::Peer peer = ConnectAndAccept();
    peer.Reset();
    ASSERT_TRUE(ServeUntilReadThreadEnds());
    // Unlike an orderly close, a reset hands on no final empty buffer. Connected() also stays
    // true, and the next write is what reports the loss.
    EXPECT_TRUE(buffers.empty());
    EXPECT_TRUE(telnet.Connected());
    const std::string failure = Thrown([&] { telnet.SendChar('x'); });
    // rfind with position 0 tests for a prefix. The last digit of the code is left open, so both
    // 10053 and 10054 pass, since either can be reported after a reset.
    EXPECT_EQ(failure.rfind("EIdSocketError: Socket Error # 1005", 0), 0u) << failure;
    telnet.Disconnect();
}

TEST_F(TelnetSession, PositiveReadTimeoutEndsTheThreadQuietly)
{
    // Must be set before the connect that starts the thread. The silent server lets the limit
    // expire, and the thread ends without handing on even an empty buffer.
    telnet.ReadTimeout = 100;
    loopback::Peer peer = ConnectAndAccept();
    ASSERT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_TRUE(buffers.empty());
    EXPECT_TRUE(telnet.Connected());
    telnet.Disconnect();
}

TEST_F(TelnetSession, NewConnectStartsCleanAfterASessionTheServerEnded)
{
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("\xff");  // the session ends inside a command
    peer.Close();
    ASSERT_TRUE(ServeUntilReadThreadEnds());

    // Connect without Disconnect: the finished thread is released first.
    loopback::Peer second = ConnectAndAccept();
    // The lone FF left the parser waiting for a command byte. Were that state kept, the 'A' below
    // would be dropped as the byte after IAC and only "B" would arrive. The state can be read here
    // without a race because the new peer has sent nothing yet.
    EXPECT_EQ(TIdTelnetTestPeer(telnet).TelnetParseState(), tpsData);
    second.Send("AB");
    ASSERT_TRUE(ServeUntil([&] { return received == "AB"; }));
    telnet.Disconnect();
}

TEST_F(TelnetSession, DisconnectIsValidInEveryStateAndFiresEachTime)
{
    telnet.Disconnect();
    telnet.Disconnect();
    EXPECT_EQ(events, (std::vector<std::string>{"OnDisconnect", "OnDisconnect"}));
    loopback::Peer peer = ConnectAndAccept();
    telnet.Disconnect();
    telnet.Disconnect();
    // Two from the calls before the connection, two for OnConnected and OnConnect, and two from
    // the calls after it.
    EXPECT_EQ(events.size(), 6u);
}

TEST_F(TelnetSession, DestroyingTheComponentWithAConnectionOpenEndsTheThread)
{
    auto owned = std::make_unique<TIdTelnet>();
    owned->Host = "127.0.0.1";
    owned->Port = server.Port();
    int disconnectEvents = 0;
    owned->OnDisconnect = [&](TIdTCPConnection&) { ++disconnectEvents; };
    owned->OnDataAvailable = [&](TIdTelnet&, const std::string& buffer) { received += buffer; };
    owned->Connect(-1);
    loopback::Peer peer = server.Accept();
    peer.Send("x");
    // Receiving "x" proves that the thread is running, so the destruction below meets a live
    // session.
    ASSERT_TRUE(ServeUntil([&] { return received == "x"; }));

    Watchdog watchdog(loopback::kDeadline, [&] { peer.Close(); });
    owned.reset();
    EXPECT_TRUE(watchdog.Disarm());
    // Destruction closes the socket and ends the thread but does not fire OnDisconnect; only an
    // explicit Disconnect does.
    EXPECT_EQ(disconnectEvents, 0);
    EXPECT_TRUE(peer.ClientClosed());
}

// Everything a session tells its owner, in the order the owner hears it on
// the main thread: ECHO changes, texts and the end.
class TelnetCrossing : public TelnetSession {
protected:
    // Runs after the base constructor, so its OnDataAvailable replaces the recording one: in these
    // tests buffers stays empty and texts go to heard and received.
    TelnetCrossing()
    {
        telnet.OnEchoChange = [this](TIdTelnet&, TIdTelnetCommand status) {
            EXPECT_TRUE(IsMainThread());
            // Logged as the enum's number: 0 is tncNoLocalEcho, 1 is tncLocalEcho and 2 is
            // tncEcho.
            heard.push_back("echo " + std::to_string(status));
        };
        telnet.OnDataAvailable = [this](TIdTelnet&, const std::string& buffer) {
            EXPECT_TRUE(IsMainThread());
            heard.push_back("text " + buffer);
            received += buffer;
        };
        telnet.OnSessionEnded = [this](TIdTelnet&, TIdTelnetSessionEnd reason, const Exception&) {
            EXPECT_TRUE(IsMainThread());
            heard.push_back("ended " + std::to_string(reason));
        };
    }

    std::vector<std::string> heard;
};

// A chunk's ECHO changes come with it, in the order they came and before its
// text; OnTelnetCommand still sees them first, on the receive thread. The end
// comes last, after the last (empty) text.
// A chunk's prompt marks come with it, after its ECHO changes and before its
// text, and only when it held IAC GA or IAC EOR.
TEST_F(TelnetCrossing, PromptMarksRideWithTheirChunkBetweenItsEchoChangesAndItsText)
{
    telnet.OnPromptMarks = [this](TIdTelnet&, const std::vector<std::size_t>& offsets) {
        EXPECT_TRUE(IsMainThread());
        std::string marks = "marks";
        for (const std::size_t offset : offsets)
            marks += " " + std::to_string(offset);
        heard.push_back(marks);
    };
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("HP 10\xff\xfb\x01> \xff\xf9");
    // Waiting for each text before the next Send keeps the chunks apart; sent back to back, TCP
    // could join them and the marks would count from another start.
    ASSERT_TRUE(ServeUntil([&] { return received == "HP 10> "; }));
    peer.Send("no prompt\r\n");
    ASSERT_TRUE(ServeUntil([&] { return received == "HP 10> no prompt\r\n"; }));
    peer.Send("\xff\xef");
    // The lone EOR adds no text, so received cannot show its arrival; the wait counts the log
    // entries instead.
    ASSERT_TRUE(ServeUntil([&] { return heard.size() == 6; }));
    // "HP 10> " has seven characters once the WILL ECHO inside it is taken out, so its GA is
    // marked at 7, the end of the text. The EOR chunk has no text, so its mark is 0.
    EXPECT_EQ(heard, (std::vector<std::string>{"echo 0", "marks 7", "text HP 10> ", "text no prompt\r\n", "marks 0",
                                               "text "}));
    EXPECT_EQ(peer.Read(3), "\xff\xfd\x01");
    telnet.Disconnect();
}

TEST_F(TelnetCrossing, EchoChangesRideWithTheirChunkAndTheEndComesAfterTheLastText)
{
    loopback::Peer peer = ConnectAndAccept();
    peer.Send("A\xff\xfb\x01" "B\xff\xfc\x01");
    ASSERT_TRUE(ServeUntil([&] { return received == "AB"; }));
    peer.Send("\xff\xfe\x01" "C");
    ASSERT_TRUE(ServeUntil([&] { return received == "ABC"; }));
    EXPECT_EQ(peer.Read(9), "\xff\xfd\x01\xff\xfe\x01\xff\xfc\x01");  // read, so the close is an orderly one
    peer.Close();
    ASSERT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_FALSE(CheckSynchronize());
    // Both ECHO changes of the first chunk precede "text AB", although WONT ECHO came after the B:
    // their order is kept, but not their place within the text.
    EXPECT_EQ(heard, (std::vector<std::string>{"echo 0", "echo 1", "text AB", "echo 2", "text C", "text ",
                                               "ended 0"}));
    {
        std::lock_guard<std::mutex> guard(commandLock);
        EXPECT_EQ(commands, (std::vector<TIdTelnetCommand>{tncNoLocalEcho, tncLocalEcho, tncEcho}));
    }
    telnet.Disconnect();
    EXPECT_EQ(heard.back(), "ended 0") << "Disconnect after the end tells nothing more";
}

// How a session ends decides what its owner hears last; Disconnect ends it
// without a word, since the owner asked for it.
TEST_F(TelnetCrossing, TheEndOfASessionIsHeardOnceWithItsReason)
{
    struct Ending {
        const char* Name;
        std::function<void(loopback::Peer&)> End;
        std::vector<std::string> Last;  // what is heard last, in order; empty: nothing at all
    };
    // An orderly close is heard as an empty text and reason 0, a reset as reason 2 without a text.
    // The failing handler logs nothing itself, so only reason 1 remains.
    const Ending endings[] = {
        {"the server closes", [](loopback::Peer& peer) { peer.Close(); }, {"text ", "ended 0"}},
        {"the server resets", [](loopback::Peer& peer) { peer.Reset(); }, {"ended 2"}},
        {"a handler fails", [this](loopback::Peer& peer) {
             telnet.OnDataAvailable = [](TIdTelnet&, const std::string&) { throw EIdTelnetError("view failed"); };
             peer.Send("x");
         }, {"ended 1"}},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.Name);
        heard.clear();
        loopback::Peer peer = ConnectAndAccept();
        peer.Send("hi");
        ASSERT_TRUE(ServeUntil([&] { return !heard.empty(); }));
        // Drops what "hi" left in the log, so the comparison below sees only how the session
        // ended.
        heard.clear();
        ending.End(peer);
        ASSERT_TRUE(ServeUntilReadThreadEnds());
        EXPECT_FALSE(CheckSynchronize());
        EXPECT_EQ(heard, ending.Last);
        telnet.Disconnect();
        // Puts back a logging handler, since the last ending replaces it with one that throws.
        telnet.OnDataAvailable = [this](TIdTelnet&, const std::string& buffer) { heard.push_back("text " + buffer); };
    }

    heard.clear();
    loopback::Peer peer = ConnectAndAccept();
    telnet.Disconnect();
    // Serves the queue once more, so an end notice left behind by Disconnect would be heard here.
    EXPECT_FALSE(CheckSynchronize());
    EXPECT_TRUE(heard.empty());
}


}  // namespace
