#pragma once

#include <cstdint>
#include <string>

// How a script's words reach the player: screen-reader urgency.
enum class TSpeech : std::uint8_t {
    spPolite,     // waits for the screen reader to finish what it says
    spAssertive,  // said at once
};

// What the owner of a script session (the window, vorn-pipe, a test) gives it.
// Every call comes on the thread that calls into the session, from inside
// Load/Adopt, Command, RunTimers or HandOn; from inside Line and Prompt only
// Send: what else a line's or a prompt's rules make is returned with it
// (THostCall), for the owner to carry out where it belongs (the window shows
// a line's client lines after that line). A call may throw: the session
// catches it, so nothing leaves Line or Prompt (which run inside the owner's
// handler of received text) as an exception.
class TScriptHost {
public:
    virtual ~TScriptHost() = default;

    // A command a rule sends (vorn.send, an alias's result inside a trigger
    // or timer): through the owner's one send path, like Enter in the command
    // box. Never aliased again. Sends made while the player's own command is
    // aliased come back from TScriptSession::Command instead; those made while
    // the scripts load come once they are adopted, which an owner does once
    // connected. Throws when the command cannot go out: the owner acts on
    // that as on its own failed send; the rule stays on.
    virtual void Send(const std::string& command) = 0;

    // A line of the client's own (vorn.echo): shown marked so that a player
    // can tell it from the game's text, spoken, never sent, never matched.
    virtual void Echo(const std::string& text) = 0;

    // vorn.speak: said through the screen reader's announcements.
    virtual void Speak(const std::string& text, TSpeech urgency) = 0;

    // A rule's failure (with its file and line: "init.lua:12: ..."), or the
    // pause of every rule by the send-loop guard. Each is told once: shown as
    // a client line and spoken. Never a status bar text, never a message box.
    virtual void Report(const std::string& message) = 0;

    // A line copied into a named buffer (channel buffers). Optional.
    virtual void Capture(const std::string& buffer, const std::string& line)
    {
        (void)buffer;
        (void)line;
    }
};

// A call for the host made later: what a line's or a prompt's rules made
// besides their sends, or what a load made before there was a host.
struct THostCall {
    enum class TWhat : std::uint8_t { hcSend, hcEcho, hcReport, hcSpeak, hcCapture } What = TWhat::hcEcho;
    std::string Text;  // the command, text, message or line
    TSpeech Urgency = TSpeech::spPolite;
    std::string Buffer;  // hcCapture's
};

// Makes the call on the host; what the host throws goes on to the caller.
inline void MakeCall(TScriptHost& host, const THostCall& call)
{
    switch (call.What) {
    case THostCall::TWhat::hcSend: host.Send(call.Text); break;
    case THostCall::TWhat::hcEcho: host.Echo(call.Text); break;
    case THostCall::TWhat::hcReport: host.Report(call.Text); break;
    case THostCall::TWhat::hcSpeak: host.Speak(call.Text, call.Urgency); break;
    case THostCall::TWhat::hcCapture: host.Capture(call.Buffer, call.Text); break;
    }
}
