/*
 * Runs one player's side of the game without a socket. Client bytes pass from Receive through the
 * telnet decoder to OnData and the line assembler, and the finished lines reach HandleLine, which
 * picks a handler by state_. Answers go through Send or SendCommand into queue_, which the caller
 * empties with PendingOutput and ConsumeOutput. The state runs from negotiating through name and
 * password to playing, then closing and closed; a name taken in the meantime leads back from
 * password to name. The session reads no clock itself, so the caller must pass in the time and
 * call Tick once Deadline is reached.
 */
#include "demo-server/Session.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "demo-server/Telnet.h"
#include "demo-server/Texts.h"
#include "demo-server/World.h"

namespace demoserver {

namespace {

std::string Command(unsigned char verb, unsigned char option)
{
    return {static_cast<char>(telnet::kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// Strips spaces only, so tabs stay. The result is a view into the caller's text and lives no
// longer than that text; a line of nothing but spaces gives an empty view.
std::string_view Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    // The inner cast matters where char is signed: a byte above 127 would be negative there, and
    // std::tolower is undefined for such values.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A terminal name is shown to the player; keep it short and printable.
std::string CleanTerminalType(std::string_view raw)
{
    std::string out;
    for (char c : raw) {
        // Spaces are dropped as well, so "my term" becomes "myterm". Bytes above 127 fail one of
        // the two comparisons whether char is signed or not.
        if (c > ' ' && c < '\x7f' && out.size() < TSession::kMaxTerminalType)
            out += c;
    }
    return out.empty() ? "unknown" : out;
}

}  // namespace

// Asks for the terminal type at once but does not greet yet. The greeting waits for the client's
// answer, its refusal, or the Tick after kTerminalTypeWait.
TSession::TSession(TWorld& world, Clock::time_point now)
    : world_(world), now_(now), deadline_(now + kTerminalTypeWait)
{
    SendCommand(Command(telnet::kDo, telnet::kOptTerminalType));
}

TSession::~TSession()
{
    // Covers a session destroyed in mid-game: world_ outlives it and must not keep a pointer to
    // it. In the closing and closed states the session has already left the world.
    if (state_ == TSessionState::ssPlaying)
        LeaveWorld(" vanishes into the mist.");
}

void TSession::Receive(std::string_view bytes, Clock::time_point now)
{
    // Set before decoding, because a line in these bytes can lead to Quit, which counts its
    // goodbye deadline from now_.
    now_ = now;
    // Bytes already read are handled even while input is paused; only a
    // session that is saying goodbye has no use for them.
    if (state_ != TSessionState::ssClosing && state_ != TSessionState::ssClosed)
        decoder_.Feed(bytes);
}

void TSession::Tick(Clock::time_point now)
{
    now_ = now;
    if (now < deadline_)
        return;
    // Each wait ends in its own way: a silent client is greeted as "unknown", while a goodbye that
    // was not read in time is cut off and its unsent output dropped.
    switch (state_) {
    case TSessionState::ssNegotiating:
        Greet("unknown");
        break;
    case TSessionState::ssClosing:
        Close(closeReason_);
        break;
    default:
        break;
    }
}

std::optional<TSession::Clock::time_point> TSession::Deadline() const
{
    // deadline_ keeps its old value after the greeting, so the state decides whether it still
    // counts.
    if (state_ == TSessionState::ssNegotiating || state_ == TSessionState::ssClosing)
        return deadline_;
    return std::nullopt;
}

std::string_view TSession::PendingOutput()
{
    // The flood is produced one block at a time, and only once the queue is empty, so even a large
    // one takes little memory. After the last block come the closing line and the prompt that
    // HandleCommand held back.
    if (queue_.Empty() && flood_.Running()) {
        queue_.Append(flood_.NextBlock());
        if (!flood_.Running()) {
            SendLine(std::string(texts::kPlain) + "The flood is over: " + std::to_string(flood_.Kib()) + " KiB.");
            Prompt();
        }
    }
    return queue_.Front();
}

void TSession::ConsumeOutput(std::size_t n)
{
    queue_.Consume(n);
}

bool TSession::WantsInput() const
{
    switch (state_) {
    case TSessionState::ssClosing:
    case TSessionState::ssClosed:
        return false;
    default:
        return queue_.Size() < kInputPauseBytes;
    }
}

bool TSession::Finished() const
{
    // Looking at the queue alone is enough while closing, because the paths into that state stop
    // the flood first, so nothing refills it.
    return state_ == TSessionState::ssClosed || (state_ == TSessionState::ssClosing && queue_.Empty());
}

void TSession::EndOfInput(Clock::time_point now)
{
    now_ = now;
    if (state_ == TSessionState::ssClosing || state_ == TSessionState::ssClosed)
        return;
    // Without this, PendingOutput would go on producing blocks for a client that has finished, and
    // the queue would not run dry.
    flood_.Stop();
    if (state_ == TSessionState::ssPlaying)
        LeaveWorld(" vanishes into the mist.");
    state_ = TSessionState::ssClosing;
    closeReason_ = "closed by client";
    deadline_ = now_ + kGoodbyeWait;
}

void TSession::Shutdown()
{
    if (state_ == TSessionState::ssClosing || state_ == TSessionState::ssClosed)
        return;
    flood_.Stop();
    SendLine(std::string("\r\n") + std::string(texts::kRed) + "The realm is closing. Goodbye!" + std::string(texts::kPlain));
    // Calls Leave directly instead of LeaveWorld, so the other players get no farewell line for
    // each session that shuts down.
    if (state_ == TSessionState::ssPlaying)
        world_.Leave(*this);
    state_ = TSessionState::ssClosing;
    closeReason_ = "server shutdown";
    deadline_ = now_ + kGoodbyeWait;
}

void TSession::Notify(std::string_view line)
{
    // A player still giving a name or password is not interrupted by the world's chatter.
    if (state_ != TSessionState::ssPlaying)
        return;
    // The cursor stands behind an earlier prompt, which has no line end, so the message first
    // moves to a fresh line and a new prompt follows it.
    Send("\r\n");
    SendLine(line);
    Prompt();
}

// --- telnet -----------------------------------------------------------------

void TSession::OnData(std::string_view data)
{
    lines_.Feed(data);
}

void TSession::OnNegotiation(unsigned char verb, unsigned char option)
{
    // Only requests that would change an option's state are answered, so two
    // peers that both answer everything cannot talk in circles.
    switch (verb) {
    case telnet::kWill:
        if (option != telnet::kOptTerminalType) {
            SendCommand(Command(telnet::kDont, option));
        } else if (state_ == TSessionState::ssNegotiating && terminalTypeState_ == TTerminalTypeState::ttsAsked) {
            terminalTypeState_ = TTerminalTypeState::ttsRequested;
            SendCommand(std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSb),
                                    static_cast<char>(telnet::kOptTerminalType), static_cast<char>(telnet::kTtypeSend),
                                    static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSe)});
        }
        break;
    case telnet::kWont:
        // A refusal brings the greeting at once instead of after the full wait. Greet changes the
        // state, so a second WONT does nothing.
        if (option == telnet::kOptTerminalType && state_ == TSessionState::ssNegotiating)
            Greet("unknown");
        break;
    case telnet::kDo:
        // DO ECHO while echo_ is on is the client agreeing to the WILL sent by HandleName, and
        // needs no reply. Every other DO is refused.
        if (option != telnet::kOptEcho || echo_ != TEchoState::esOn)
            SendCommand(Command(telnet::kWont, option));
        break;
    case telnet::kDont:
        // Only an echo that is on can be switched off here. The DONT that answers HandlePassword's
        // own WONT finds esOff and is left unanswered.
        if (option == telnet::kOptEcho && echo_ == TEchoState::esOn) {
            echo_ = TEchoState::esOff;
            SendCommand(Command(telnet::kWont, option));
        }
        break;
    default:
        break;
    }
}

void TSession::OnSubnegotiation(unsigned char option, std::string_view data)
{
    // The first byte must be IS and the rest is the name. An answer that comes after the wait ran
    // out finds another state and is ignored, so the player is greeted only once.
    if (option == telnet::kOptTerminalType && state_ == TSessionState::ssNegotiating
        && terminalTypeState_ == TTerminalTypeState::ttsRequested && !data.empty()
        && static_cast<unsigned char>(data[0]) == telnet::kTtypeIs)
        Greet(CleanTerminalType(data.substr(1)));
}

// --- lines ------------------------------------------------------------------

void TSession::OnLine(std::string_view line)
{
    if (state_ == TSessionState::ssNegotiating) {
        // Typed ahead of the greeting; answered once it is out.
        if (earlyLines_.size() < kMaxEarlyLines)
            earlyLines_.emplace_back(line);
        return;
    }
    HandleLine(line);
}

void TSession::OnLineTooLong()
{
    if (state_ == TSessionState::ssClosing || state_ == TSessionState::ssClosed)
        return;
    SendLine(std::string(texts::kRed) + "That line was over " + std::to_string(TLineAssembler::kMaxLine)
             + " bytes long and was cut." + std::string(texts::kPlain));
    Prompt();
}

void TSession::Greet(std::string terminalType)
{
    terminalType_ = std::move(terminalType);
    // The state must change before Prompt and HandleLine run: Prompt chooses its text by it, and
    // HandleLine discards lines while negotiating.
    state_ = TSessionState::ssName;
    SendLine("Hello, " + terminalType_ + " terminal!");
    Send(texts::Banner());
    Prompt();
    std::vector<std::string> early;
    // The lines move to a local list, so the member is empty and the loop walks a list no handler
    // can touch. With "bob" and "x" typed ahead, the first is taken as the name and the second as
    // the password.
    early.swap(earlyLines_);
    for (const std::string& line : early)
        HandleLine(line);
}

void TSession::HandleLine(std::string_view line)
{
    switch (state_) {
    case TSessionState::ssName:
        HandleName(line);
        break;
    case TSessionState::ssPassword:
        HandlePassword();
        break;
    case TSessionState::ssPlaying:
        HandleCommand(line);
        break;
    // Lines that follow a quit in the same read end up here, since Receive checks the state only
    // before it starts decoding.
    default:
        break;
    }
}

void TSession::HandleName(std::string_view line)
{
    const std::string_view name = Trim(line);
    if (name.size() < 2 || name.size() > 16 || !std::all_of(name.begin(), name.end(), IsAsciiLetter)) {
        SendLine("A name is 2 to 16 letters, A to Z.");
        Prompt();
        return;
    }
    // One spelling per name: "bOB" and "BOB" both become "Bob", so names that differ only in case
    // count as the same in NameInUse.
    std::string wanted = Lower(name);
    wanted[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(wanted[0])));
    if (world_.NameInUse(wanted)) {
        SendLine(wanted + " is already in the realm. Choose another name.");
        Prompt();
        return;
    }
    name_ = std::move(wanted);
    state_ = TSessionState::ssPassword;
    // The client stops showing what the player types while the server "echoes".
    echo_ = TEchoState::esOn;
    SendCommand(Command(telnet::kWill, telnet::kOptEcho));
    Prompt();
}

// Any password will do; it is neither kept nor shown.
void TSession::HandlePassword()
{
    echo_ = TEchoState::esOff;
    SendCommand(Command(telnet::kWont, telnet::kOptEcho));
    // The client did not show the line end either.
    Send("\r\n");
    // Checked a second time because HandleName reserves nothing: two sessions may both be at the
    // password prompt with the same name, and the first to finish gets it.
    if (world_.NameInUse(name_)) {
        SendLine(name_ + " has just entered the realm before you. Choose another name.");
        name_.clear();
        state_ = TSessionState::ssName;
        Prompt();
        return;
    }
    // ssPlaying goes together with being in world_. The destructor, Close, EndOfInput and Shutdown
    // test this state to know whether the session still has to leave.
    state_ = TSessionState::ssPlaying;
    world_.Enter(*this);
    world_.Tell(room_, this, name_ + " appears in a shimmer of light.");
    SendLine(std::string(texts::kGreen) + "Welcome to Vorn, " + name_ + ". Type help for the commands."
             + std::string(texts::kPlain));
    Look();
    Prompt();
}

void TSession::HandleCommand(std::string_view line)
{
    line = Trim(line);
    const std::size_t space = line.find(' ');
    // With no space in the line, find returns npos and substr takes all of it. "SAY  Hi there"
    // gives the verb "say" and the argument "Hi there", whose case is kept.
    const std::string verb = Lower(line.substr(0, space));
    const std::string_view argument = space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));

    if (verb.empty()) {
        // An empty line just asks for a new prompt.
    } else if (verb == "look" || verb == "l") {
        Look();
    } else if (const auto direction = TRooms::ParseDirection(verb)) {
        Move(*direction);
    } else if (verb == "say") {
        Say(argument);
    } else if (verb == "who") {
        Who();
    } else if (verb == "help") {
        Send(texts::Help());
    } else if (verb == "colors" || verb == "colours") {
        Send(texts::Colors());
    } else if (verb == "flood") {
        StartFlood(argument);
        // A refused size leaves no flood running, so control falls through to the usual prompt.
        if (flood_.Running())
            return;  // the prompt follows the flood
    } else if (verb == "quit") {
        Quit();
        return;
    } else {
        SendLine("Huh?");
    }
    Prompt();
}

// --- commands ---------------------------------------------------------------

void TSession::Look()
{
    const TRoom& room = TRooms::At(room_);
    SendLine(std::string(texts::kBold) + std::string(texts::kAqua) + std::string(room.name) + std::string(texts::kPlain));
    SendLine(room.description);
    std::string exits;
    for (TDirection d : {TDirection::dirNorth, TDirection::dirSouth, TDirection::dirEast, TDirection::dirWest}) {
        if (room.exits[static_cast<std::size_t>(d)] != kNoRoom)
            exits += std::string(exits.empty() ? "" : ", ") + std::string(TRooms::Name(d));
    }
    SendLine(std::string(texts::kGreen) + "Exits: " + (exits.empty() ? "none" : exits) + "." + std::string(texts::kPlain));
    for (const TSession* other : world_.Players()) {
        if (other != this && other->Room() == room_)
            SendLine(std::string(texts::kYellow) + other->Name() + " is here." + std::string(texts::kPlain));
    }
}

void TSession::Move(TDirection direction)
{
    const int to = TRooms::At(room_).exits[static_cast<std::size_t>(direction)];
    if (to == kNoRoom) {
        SendLine("You cannot go that way.");
        return;
    }
    // The order matters: the departure is told while room_ is still the old room, the arrival once
    // it is the new one. A player who goes north is seen to arrive from the south.
    world_.Tell(room_, this, name_ + " leaves " + std::string(TRooms::Name(direction)) + ".");
    room_ = to;
    world_.Tell(room_, this, name_ + " arrives from the " + std::string(TRooms::Name(TRooms::Opposite(direction))) + ".");
    Look();
}

void TSession::Say(std::string_view text)
{
    if (text.empty()) {
        SendLine("Say what?");
        return;
    }
    const std::string quoted = "\"" + std::string(text) + "\"";
    SendLine(std::string(texts::kPurple) + "You say, " + quoted + std::string(texts::kPlain));
    world_.Tell(room_, this, std::string(texts::kPurple) + name_ + " says, " + quoted + std::string(texts::kPlain));
}

void TSession::Who()
{
    const std::vector<TSession*> players = world_.Players();
    SendLine(std::string(texts::kBold) + "Players in the realm:" + std::string(texts::kPlain));
    for (const TSession* s : players)
        SendLine("  " + s->Name() + " (" + std::string(TRooms::At(s->Room()).name) + ")");
    SendLine(std::to_string(players.size()) + (players.size() == 1 ? " player." : " players."));
}

void TSession::StartFlood(std::string_view argument)
{
    if (flood_.Running()) {
        SendLine("A flood is already running.");
        return;
    }
    const bool digits = !argument.empty()
        && std::all_of(argument.begin(), argument.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Saturates just above the cap, so any number of digits reads without overflow.
    std::uint64_t kib = 0;
    // Text that is not all digits is replaced by an empty view, so kib stays 0 and the usage line
    // follows. "007" gives 7; once past the cap, min pulls the value back to kMaxKib + 1 after
    // each further digit.
    for (char c : digits ? argument : std::string_view())
        kib = std::min<std::uint64_t>(kib * 10 + static_cast<std::uint64_t>(c - '0'), TFlood::kMaxKib + 1);
    if (!digits || kib == 0) {
        SendLine("Usage: flood N, where N is the size in KiB, 1 to " + std::to_string(TFlood::kMaxKib) + ".");
        return;
    }
    if (kib > TFlood::kMaxKib) {
        SendLine("That is more than the realm holds; sending " + std::to_string(TFlood::kMaxKib) + " KiB.");
        kib = TFlood::kMaxKib;
    }
    SendLine("Here comes a flood of " + std::to_string(kib) + " KiB.");
    // Queues no flood data yet; PendingOutput fetches the blocks as the client reads.
    flood_.Start(kib);
}

void TSession::Quit()
{
    // Input is still read during a flood, so quit can arrive in the middle of one. What is already
    // queued still goes out, for as long as kGoodbyeWait allows.
    flood_.Stop();
    SendLine("Farewell, " + name_ + ". Come back soon!");
    LeaveWorld(" leaves the realm.");
    state_ = TSessionState::ssClosing;
    closeReason_ = "quit";
    deadline_ = now_ + kGoodbyeWait;
}

void TSession::LeaveWorld(std::string_view farewell)
{
    // Leaves first, so the session is no longer among the players when the room hears of it. name_
    // and room_ stay set and are still good for the message.
    world_.Leave(*this);
    world_.Tell(room_, this, name_ + std::string(farewell));
}

void TSession::Close(std::string_view reason)
{
    // The old state is kept for the test at the end, while ssClosed is set first: from then on
    // Send and SendCommand do nothing and a nested Close cannot leave the world a second time.
    const TSessionState was = state_;
    state_ = TSessionState::ssClosed;
    // The copy is complete before the assignment, which matters because Tick passes a reason that
    // refers to closeReason_ itself.
    closeReason_ = std::string(reason);
    queue_.Clear();
    flood_.Stop();
    if (was == TSessionState::ssPlaying)
        LeaveWorld(" vanishes into the mist.");
}

// --- output -----------------------------------------------------------------

// Text goes out with every byte 255 doubled, so that nothing a player types
// can pose as a telnet command to another player's client.
void TSession::Send(std::string_view text)
{
    if (state_ == TSessionState::ssClosed)
        return;
    while (!text.empty()) {
        const void* iac = std::memchr(text.data(), telnet::kIac, text.size());
        // The piece includes the 255 found, and a second one is appended after it. For the bytes
        // 'a', 255, 'b' the first pass queues 'a', 255, 255 and the second queues 'b'.
        const std::size_t n = iac ? static_cast<std::size_t>(static_cast<const char*>(iac) - text.data()) + 1 : text.size();
        queue_.Append(text.substr(0, n));
        if (iac)
            queue_.Append(std::string_view("\xff", 1));
        text.remove_prefix(n);
    }
    // Tested after appending, so the queue may briefly exceed the limit by one text. Close then
    // empties it, and whatever the caller still sends is ignored.
    if (queue_.Size() > kOutputLimitBytes)
        Close("output overflow");
}

void TSession::SendLine(std::string_view text)
{
    Send(text);
    Send("\r\n");
}

// Queues the bytes as they are, because doubling the IAC of a real command would turn it into
// data. Player text must go through Send instead.
void TSession::SendCommand(std::string_view bytes)
{
    if (state_ != TSessionState::ssClosed)
        queue_.Append(bytes);
}

void TSession::Prompt()
{
    switch (state_) {
    case TSessionState::ssName:
        Send("By what name shall the realm know you? ");
        break;
    case TSessionState::ssPassword:
        Send("Password: ");
        break;
    case TSessionState::ssPlaying:
        Send("> ");
        break;
    default:
        return;
    }
    // A prompt has no line end, so IAC GA marks where it stops. States without a prompt have
    // returned above and send no GA.
    SendCommand(std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kGa)});
}

}  // namespace demoserver
