#pragma once

#include "engine/ServerAddress.h"
#include "platform/Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The keys a player chose to trust for TLS servers whose certificates do not
// verify (trust on first use, as SSH does with host keys). A pin names the
// server and the SHA-256 of its certificate's public key, so it survives a
// certificate renewed with the same key, and an expired one.
//
// The file is plain text, one pin a line: "HOST PORT FINGERPRINT", separated
// by blanks, the host in lower case (an IPv6 address without brackets), the
// fingerprint as upper-case hex pairs joined by colons. Blank lines and lines
// that begin with "#" are skipped. Only the window writes it; vorn-pipe reads
// it.
struct TCertificatePin {
    std::string Host;
    int Port = 0;
    std::string KeyFingerprint;
};

// The pins file does not read; the message names the file's line.
VORN_DECLARE_EXCEPTION(ECertificatePinsError, Exception);

// What a key that does not verify meets at a server.
enum TPinMatch : std::uint8_t {
    pmNotPinned = 0,   // no pin: ask
    pmSameKey = 1,     // the pinned key: go ahead without a question
    pmKeyChanged = 2,  // another key than the pinned one: warn
};

class TCertificatePins {
public:
    // Reads a pins file's text. Throws ECertificatePinsError for a line that
    // is not a pin; of two pins for one server the later counts.
    static TCertificatePins Parse(const std::string& text);
    // The file's text: a short header saying what the file is, then one line
    // per pin.
    std::string Text() const;

    // The key pinned for server, or nullptr (always for a plain server).
    const std::string* Find(const TServerIdentity& server) const;
    TPinMatch Match(const TServerIdentity& server, const std::string& keyFingerprint) const;
    // Pins keyFingerprint for a TLS server, in place of its pin. False (and
    // nothing changes) when the pin could not be written as one line: a
    // plain server, a host with blanks, a port out of range, a fingerprint
    // that is not SHA-256.
    bool Pin(const TServerIdentity& server, const std::string& keyFingerprint);
    // Drops server's pin; false when it had none.
    bool Drop(const TServerIdentity& server);

    const std::vector<TCertificatePin>& Pins() const { return pins_; }

private:
    // The pin's place, or the number of pins when server has none.
    std::size_t IndexOf(const TServerIdentity& server) const;

    std::vector<TCertificatePin> pins_;
};

// The pins file's name in the client's configuration folder.
inline constexpr const char* kCertificatePinsFileName = "certificate-pins";

// The pins file, in the client's configuration folder (platform/ClientFolders.h).
std::string CertificatePinsPath();

// Reads the pins file at path. A file that does not exist holds no pins.
// Throws ECertificatePinsError when it cannot be read or does not read.
TCertificatePins ReadCertificatePins(const std::string& path);
