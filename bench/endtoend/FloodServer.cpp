/*
 * Serves one client at a time from a thread that sends a prebuilt block over and over, then an end
 * marker, then queued single lines. Launch ends any earlier thread, resets the state and starts
 * Serve, which accepts, waits out a hold, does the TLS handshake if there is one, and sends. The
 * caller's thread and the server thread share the ping queue, the stop and hold flags and the
 * client descriptor under lock_; times and counters are atomics. Finish has to wake the server
 * thread from whichever wait it is in before joining it.
 */
#include "bench/endtoend/FloodServer.h"

#include "platform/net/IdTLSIOHandlerSocket.h"
#include "tests/support/TlsCertificates.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {

// Lines are built once into a block this many lines long and sent block by
// block, so the server costs next to nothing per line.
constexpr std::uint64_t BlockLines = 1024;

}  // namespace

const std::string& TFloodServer::EndLine()
{
    static const std::string line = "VORN-FLOOD-END\r\n";
    return line;
}

std::string TFloodServer::RoomLine(std::uint64_t i)
{
    static const char* const colours[] = {"\x1b[1;33m", "\x1b[1;36m", "\x1b[32m", "\x1b[35m", "\x1b[1;31m", "\x1b[34m"};
    static const char* const rooms[] = {"Market Square", "Temple Steps", "Dusty Corridor", "Guard Tower",
                                        "Riverside Path", "Old Mill", "Dark Cave", "Harbour Quay"};
    static const char* const scenery[] = {"a cold wind blows from the north", "torches flicker on the walls",
                                          "water drips somewhere near", "the crowd jostles past you",
                                          "gulls wheel over the grey water"};
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%s%s\x1b[0m #%04u: %s, %s, and the road goes on and on.",
                  colours[i % 6], rooms[i % 8], static_cast<unsigned>(i % 10000), scenery[i % 5], scenery[(i / 5) % 5]);
    std::string line(buffer);
    // The formatted text is longer than 58 bytes for every combination of the tables, so this cuts
    // it there and CR LF makes it 60. The cut falls after the colour reset.
    line.resize(LineBytes - 2, '.');
    line += "\r\n";
    return line;
}

std::string TFloodServer::ColourfulRoomLine(std::uint64_t i)
{
    static const char* const colours[] = {"\x1b[1;33m", "\x1b[1;36m", "\x1b[32m", "\x1b[35m", "\x1b[1;31m", "\x1b[34m"};
    static const char* const rooms[] = {"Market Square", "Temple Steps", "Dusty Corridor", "Guard Tower",
                                        "Riverside Path", "Old Mill", "Dark Cave", "Harbour Quay"};
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%s%s %s#%04u %sn e %sbell\x1b[0m", colours[i % 6], rooms[i % 8],
                  colours[(i + 1) % 6], static_cast<unsigned>(i % 10000), colours[(i + 2) % 6], colours[(i + 3) % 6]);
    std::string line(buffer);
    // Here the text is at most 59 bytes, so this pads with dots up to 67, after the colour reset,
    // and no escape sequence is cut.
    line.resize(ColourfulLineBytes - 2, '.');
    line += "\r\n";
    return line;
}

std::string TFloodServer::ShapeBlock(TShape shape)
{
    static const std::string prose = "You walk on along the endless road, and the road goes on and on. ";
    std::string block;
    switch (shape) {
    case TShape::RoomLines:
        for (std::uint64_t i = 0; i < BlockLines; ++i)
            block += RoomLine(i);
        break;
    case TShape::NoLineEnd:
        // Only whole sentences are added, so the block ends a little above 64 KiB and the prose
        // runs on unbroken from one block to the next.
        while (block.size() < 64 * 1024)
            block += prose;
        break;
    case TShape::ColourEveryCharacter:
        for (int line = 0; line < 128; ++line) {
            for (std::size_t i = 0; i < 80; ++i) {
                block += "\x1b[3";
                block += static_cast<char>('1' + (line + i) % 7);
                block += 'm';
                block += prose[(line * 7 + i) % prose.size()];
            }
            block += "\r\n";
        }
        break;
    case TShape::ColourfulRoomLines:
        for (std::uint64_t i = 0; i < BlockLines; ++i)
            block += ColourfulRoomLine(i);
        break;
    case TShape::LongLines:
        for (int line = 0; line < 2; ++line) {
            for (std::size_t i = 0; i < 65536; ++i)
                block += prose[(line + i) % prose.size()];
            block += "\r\n";
        }
        break;
    }
    return block;
}

std::string TFloodServer::ShapeEnd(TShape shape)
{
    // Without the leading CR LF the marker would be joined to the open prose line, and a client
    // comparing whole lines would not find it.
    return shape == TShape::NoLineEnd ? "\r\n" + EndLine() : EndLine();
}

TFloodServer::TFloodServer(TTransport transport)
{
    if (transport == TTransport::TLS) {
        certificates_ = std::make_unique<testing_support::TlsCertificates>();
        if (!certificates_->Ok())
            throw std::runtime_error("openssl could not make a certificate for the TLS flood server");
        tlsContext_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(tlsContext_, certificates_->SelfCert().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tlsContext_, certificates_->SelfKey().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the TLS flood server cannot load its certificate");
        fingerprint_ = NormalizeFingerprint(certificates_->SelfFingerprint());
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address has port 0, so the system picks a free port, which getsockname reads back below.
    // The pipe is non-blocking so that the draining loop in Finish ends once it is empty.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4) != 0 || ::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("flood server cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

TFloodServer::~TFloodServer()
{
    // The thread uses the TLS context and the descriptors, so it has to end before they are
    // released.
    Finish();
    SSL_CTX_free(tlsContext_);
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

void TFloodServer::Start(std::uint64_t lines)
{
    // Both the block and the total are multiples of 60 bytes, so the cut in the last block falls
    // on a line end: 2000 lines are 120000 bytes, one block of 61440 and 976 lines of the next.
    Launch(ShapeBlock(TShape::RoomLines), lines * LineBytes, EndLine());
}

void TFloodServer::StartShape(TShape shape, std::uint64_t bytes)
{
    std::string block = ShapeBlock(shape);
    // Rounds up to whole blocks: 100000 bytes of colourful room lines, in blocks of 70656, become
    // 2 blocks or 141312 bytes.
    const std::uint64_t blocks = (bytes + block.size() - 1) / block.size();
    Launch(std::move(block), blocks * block.size(), ShapeEnd(shape));
}

void TFloodServer::Launch(std::string block, std::uint64_t bytes, std::string end)
{
    // With the old thread joined, the fields below can be reset without the lock. held_ and pace_
    // are left as they are, so a hold or pace set before the start still applies.
    Finish();
    stop_ = false;
    pings_.clear();
    for (std::atomic<Clock::rep>* t : {&accepted_, &firstSent_, &pingSent_})
        *t = 0;
    floodBytes_ = 0;
    failed_ = false;
    // The thread's function owns both strings, because Serve only takes references and runs on
    // after Launch has returned.
    thread_ = std::thread([this, block = std::move(block), bytes, end = std::move(end)] { Serve(block, bytes, end); });
}

void TFloodServer::Ping(const std::string& line)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        pings_.push_back(line);
    }
    wake_.notify_all();
}

void TFloodServer::HoldFlood()
{
    std::lock_guard<std::mutex> guard(lock_);
    held_ = true;
}

void TFloodServer::ReleaseFlood()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = false;
    }
    wake_.notify_all();
}

// Each wait of the server thread has its own way out: shutdown for a blocked send, the condition
// variable for a hold or an empty ping queue, and the pipe for the poll before a client comes.
// Does nothing when no thread was started.
void TFloodServer::Finish()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        if (clientFd_ >= 0)
            ::shutdown(clientFd_, SHUT_RDWR);  // ends a send that waits for the client
    }
    wake_.notify_all();
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds_[1], &byte, 1);  // ends the wait for a client
    thread_.join();
    char drained[16];
    // A byte left in the pipe would make the next Serve return before it accepts a client.
    while (::read(wakeFds_[0], drained, sizeof drained) > 0) {
    }
}

std::string TFloodServer::ServerBoxText() const
{
    return tlsContext_ ? "telnets://localhost:" + std::to_string(port_) : "127.0.0.1";
}

bool TFloodServer::SendAll(int fd, const char* data, std::size_t size)
{
    if (ssl_ != nullptr) {
        std::size_t written = 0;
        return size == 0 || (SSL_write_ex(ssl_, data, size, &written) == 1 && written == size);
    }
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The call may
        // take only part of the data, so the loop goes on with the rest.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void TFloodServer::Serve(const std::string& block, std::uint64_t bytes, const std::string& end)
{

    // Waits for the client, or for Finish when none comes.
    pollfd waitFor[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int fd = -1;
    while (fd < 0) {
        if (::poll(waitFor, 2, -1) < 0 && errno != EINTR)
            return;
        if (waitFor[1].revents != 0)
            return;
        if (waitFor[0].revents != 0)
            fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    Store(accepted_);
    // Without TCP_NODELAY a small ping could be held back to be merged with later data, which
    // would distort the latency.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::unique_lock<std::mutex> guard(lock_);
        // Published before the hold, so Finish can shut the socket down while the flood is still
        // waiting; the sends that follow then fail.
        clientFd_ = fd;
        wake_.wait(guard, [this] { return !held_ || stop_; });
    }
    Store(accepted_);  // a held flood's time starts when it is let go

    bool ok = true;
    if (tlsContext_) {
        ssl_ = SSL_new(tlsContext_);
        ok = SetSocketWithoutSigpipe(ssl_, fd) && SSL_accept(ssl_) == 1;
    }
    // Stamped after the handshake, so the time for it is not part of the flood's duration.
    Store(firstSent_);
    const std::uint64_t pace = pace_;
    const Clock::time_point start = Clock::now();
    for (std::uint64_t sent = 0; ok && sent < bytes; sent += block.size()) {
        // Due times count from the start, not from the previous block, so one late block does not
        // delay the others. At 61440 bytes a second, the third room block (sent = 122880) is due
        // after 2 seconds.
        if (pace != 0)  // the time this block is due at the pace
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(static_cast<double>(sent) / static_cast<double>(pace))));
        ok = SendAll(fd, block.data(), std::min<std::uint64_t>(block.size(), bytes - sent));
    }
    ok = ok && SendAll(fd, end.data(), end.size());
    floodBytes_ = bytes + end.size();
    failed_ = !ok;

    for (;;) {
        std::string line;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // A flood that failed also ends up here and keeps the connection until Finish. A stop
            // is looked at before the queue, so pings still waiting are dropped.
            wake_.wait(guard, [this] { return stop_ || !pings_.empty(); });
            if (stop_)
                break;
            line = std::move(pings_.front());
            pings_.pop_front();
        }
        // The stamp is taken just before the send, and the lock is already released, so a slow
        // client blocks neither Ping nor Finish.
        Store(pingSent_);
        if (!SendAll(fd, line.data(), line.size()))
            break;
    }

    SSL_free(ssl_);
    ssl_ = nullptr;
    // The lock is held until the descriptor is closed, so Finish cannot shut down a number that
    // the system has since given to something else.
    std::lock_guard<std::mutex> guard(lock_);
    clientFd_ = -1;
    ::close(fd);
}
