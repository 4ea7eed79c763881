#include "platform/net/IdTCPClient.h"

#include "platform/net/IdException.h"
#include "platform/net/IdIOHandlerSocket.h"

#include <memory>

void TIdTCPClient::Connect(int timeoutMs)
{
    const std::shared_ptr<TIdIOHandlerSocket> current = IOHandler();
    if (current && current->IsOpen())
        throw EIdAlreadyConnected(RSAlreadyConnected);

    auto handler = std::make_shared<TIdIOHandlerSocket>();
    SetIOHandler(handler);
    try {
        handler->Open(Host, Port, timeoutMs);
        if (OnConnected)
            OnConnected(*this);
    } catch (...) {
        // The handler stays (the connection counts as closed, not as never
        // opened) until the next Disconnect releases it.
        handler->Close();
        throw;
    }
}
