#include "engine/IdTelnetReadThread.h"

#include "engine/IdTelnet.h"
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

void TIdTelnetReadThread::ReadStep()
{
    const std::string chunk = TelnetComponent.ReadChunk();
    ReceivedText = TelnetComponent.ProcessReceived(chunk);
    RunOnMainThread([this] { TelnetComponent.FireDataAvailable(); });
    // A reply that could not be written ends the session, but only now that
    // the chunk's text has been shown.
    TelnetComponent.ThrowIfReplyFailed();
    TelnetComponent.CheckClosed(true, false);
}
