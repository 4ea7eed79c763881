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
    } catch (const EIdConnClosedGracefully&) {
        HandOnEnd(tseConnectionEnded);
        throw;
    } catch (const EIdSocketError&) {
        HandOnEnd(tseConnectionEnded);
        throw;
    } catch (const EIdTLSError&) {
        HandOnEnd(tseConnectionEnded);
        throw;
    } catch (const Exception&) {
        HandOnEnd(tseReceivingFailed);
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
    RunOnMainThread([this] { TelnetComponent.FireDataAvailable(); });
    // A reply that could not be written ends the session, but only now that
    // the chunk's text has been shown.
    TelnetComponent.ThrowIfReplyFailed();
    TelnetComponent.CheckClosed(true, false);
}
