#include "engine/IdTelnetReadThread.h"

#include "engine/IdTelnet.h"
#include "platform/net/IdTLSIOHandlerSocket.h"
#include "platform/threads/IdSync.h"

TIdTelnetReadThread::TIdTelnetReadThread(TIdTelnet& component)
    : TelnetComponent(component)
{
    Start();
}

TIdTelnetReadThread::~TIdTelnetReadThread()
{
    WaitForEnd();
}

namespace {

// What ended a step, for the owner: a close is no failure, a broken
// connection and a failure on our side are.
TIdTelnetSessionEnd EndOf(const Exception& e)
{
    if (dynamic_cast<const EIdConnClosedGracefully*>(&e))
        return tseConnectionEnded;
    if (const auto* socket = dynamic_cast<const EIdSocketError*>(&e)) {
        // EPIPE: a reply written after the server's close; Linux names the
        // reset that answers such a write EPIPE too.
        return socket->LastError() == 10058 ? tseConnectionEnded : tseConnectionBroken;
    }
    if (dynamic_cast<const EIdTLSError*>(&e))
        return tseConnectionBroken;
    return tseReceivingFailed;  // a read time-out, a failing handler
}

}  // namespace

void TIdTelnetReadThread::Run()
{
    try {
        ReadStep();
    } catch (const Exception& e) {
        HandOnEnd(EndOf(e), e);
        throw;
    }
}

void TIdTelnetReadThread::HandOnEnd(TIdTelnetSessionEnd reason, const Exception& cause) noexcept
{
    if (Stopped())
        return;  // Disconnect ended it; its owner knows
    try {
        RunOnMainThread([this, reason, &cause] { TelnetComponent.FireSessionEnded(reason, cause); });
    } catch (...) {
        // A failing handler changes nothing: the session has ended anyway.
    }
}

void TIdTelnetReadThread::ReadStep()
{
    const std::string chunk = TelnetComponent.ReadChunk();
    ReceivedText = TelnetComponent.ProcessReceived(chunk);
    ReceivedEcho = TelnetComponent.TakeReceivedEcho();
    ReceivedPromptMarks = TelnetComponent.TakePromptMarks();
    RunOnMainThread([this] { TelnetComponent.FireDataAvailable(); });
    // A reply that could not be written ends the session, but only now that
    // the chunk's text has been shown.
    TelnetComponent.ThrowIfReplyFailed();
    TelnetComponent.CheckClosed(true, false);
}
