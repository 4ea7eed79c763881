/*
 * Defines send() for the whole process, passes each call on to the next definition the dynamic
 * linker finds, and logs what was accepted with the port it went to. The log is one global list
 * guarded by gLock, because writes and queries may come from different threads. The query
 * functions copy or count under that lock, so callers never hold a reference into the list.
 */
#include "SendRecorder.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <mutex>
#include <utility>

namespace {

std::mutex gLock;
std::vector<std::pair<int, std::string>> gWrites;  // peer port, bytes

using SendFunction = ssize_t (*)(int, const void*, size_t, int);

SendFunction RealSend()
{
    static const SendFunction real = reinterpret_cast<SendFunction>(::dlsym(RTLD_NEXT, "send"));
    return real;
}

int PeerPort(int fd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return -1;
    return ntohs(peer.sin_port);
}

}  // namespace

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags)
{
    const ssize_t sent = RealSend()(fd, buffer, length, flags);
    // Only accepted bytes are logged: if 3 of 5 go out, the entry holds 3, and a failed call
    // leaves none.
    if (sent > 0) {
        const int port = PeerPort(fd);
        std::lock_guard<std::mutex> guard(gLock);
        gWrites.emplace_back(port, std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(sent)));
    }
    return sent;
}

namespace sendrecorder {

std::vector<std::string> WritesTo(int port)
{
    std::lock_guard<std::mutex> guard(gLock);
    std::vector<std::string> writes;
    for (const auto& [peer, bytes] : gWrites) {
        if (peer == port)
            writes.push_back(bytes);
    }
    return writes;
}

std::size_t Count()
{
    std::lock_guard<std::mutex> guard(gLock);
    return gWrites.size();
}

void Clear()
{
    std::lock_guard<std::mutex> guard(gLock);
    gWrites.clear();
}

}  // namespace sendrecorder
