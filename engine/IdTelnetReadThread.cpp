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

void TIdTelnetReadThread::Run()
{
    try {
        ReadStep();
    } catch (const Exception& e) {
        // A close, a reset or a broken session ends the connection; anything
        // else (a read time-out, a failing handler) only the receiving.
        const bool connectionEnded = dynamic_cast<const EIdConnClosedGracefully*>(&e) != nullptr ||
                                     dynamic_cast<const EIdSocketError*>(&e) != nullptr ||
                                     dynamic_cast<const EIdTLSError*>(&e) != nullptr;
        HandOnEnd(connectionEnded ? tseConnectionEnded : tseReceivingFailed);
        throw;
    }
}

void TIdTelnetReadThread::HandOnEnd(TIdTelnetSessionEnd reason) noexcept
{
    if (Stopped())
        return;  // Disconnect ended it; its owner knows
    try {
        RunOnMainThread([this, reason] { TelnetComponent.FireSessionEnded(reason); });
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
