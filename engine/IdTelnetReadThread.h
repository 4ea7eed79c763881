#pragma once

#include "engine/TelnetNegotiator.h"
#include "platform/threads/IdThread.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TIdTelnetSessionEnd : std::uint8_t;

class TIdTelnet;

// The receive thread of one telnet connection. Each step reads one chunk (at
// most RecvBufferSize bytes), runs it through the component's
// ProcessReceived (which answers the negotiation on this thread), stores the
// remaining text in ReceivedText and hands it to the main thread, where the
// component's FireDataAvailable passes it to OnDataAvailable; the step waits
// for that to return, then checks whether the connection has been closed.
// Every chunk is handed on, also an empty one, so a session the server ends
// delivers one last empty text; then the end itself is handed on
// (FireSessionEnded) and the thread finishes.
//
// Created and started by TIdTelnet::Connect, released by its Disconnect.
class TIdTelnetReadThread final : public TIdThread {
public:
    // Main thread. Starts the thread at once. Throws EThread.
    explicit TIdTelnetReadThread(TIdTelnet& component);
    // Main thread. Waits for the thread's end, serving hand-offs meanwhile.
    ~TIdTelnetReadThread() override;

protected:
    void Run() override;

private:
    // The component reads the chunk's text and ECHO negotiations in its
    // hand-off; nobody else has any business with them.
    friend class TIdTelnet;

    void ReadStep();
    // After a step failed: tells the main thread, through one more hand-off,
    // that the session has ended, unless Disconnect is what ended it.
    void HandOnEnd(TIdTelnetSessionEnd reason, const Exception& cause) noexcept;

    // The component this thread reads for; not owned.
    TIdTelnet& TelnetComponent;

    // The text of the latest chunk, its ECHO negotiations in order, and
    // where its IAC GA and IAC EOR stood in the text. Written by this thread
    // just before each hand-off and read on the main thread during it, while
    // this thread waits.
    std::string ReceivedText;
    std::vector<TIdTelnetCommand> ReceivedEcho;
    std::vector<std::size_t> ReceivedPromptMarks;
};
