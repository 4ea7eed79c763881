#pragma once

// GNU inetutils telnetd for one connection behind socat's TLS listener, with
// a certificate and key made at test time: a real TLS telnet server.

#include <optional>
#include <string>

#include "tests/support/PeerProcess.h"
#include "tests/support/SocatPort.h"
#include "tests/support/TelnetdEcho.h"

namespace testing_support {

class TlsTelnetd {
public:
    // On port, or on one socat picks ("0", read back from its log), so that a
    // test can start the same server again where the client knows it.
    TlsTelnetd(const std::string& certificate, const std::string& key, const std::string& port = "0")
        : socat_({kSocat, "-d", "-d",
                  "OPENSSL-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,verify=0,cert=" + certificate +
                      ",key=" + key,
                  TelnetdBehindTlsFor(program_.Path())})
    {
        const std::optional<std::string> listening =
            socat_.ExpectError("listening on") ? socat_.ExpectError("\n") : std::nullopt;
        if (listening)
            port_ = SocatPort(*listening);
    }

    // Empty when socat did not come up; Log() says why.
    const std::string& Port() const { return port_; }
    const std::string& Log() const { return socat_.Err(); }

private:
    EchoProgram program_;
    PeerProcess socat_;
    std::string port_;
};

}  // namespace testing_support
