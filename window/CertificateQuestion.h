#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QWidget;
struct TIdCertificateProblem;
struct TServerIdentity;

// What the player answered about a certificate that does not verify.
enum TCertificateAnswer : std::uint8_t {
    caCancel = 0,    // give up: the connect fails
    caThisTime = 1,  // go on, and trust the certificate until the program ends
    caAlways = 2,    // go on, and pin its key for the server ("Always trust", "Trust the new key")
};

// The boxes the window shows when a TLS server's certificate does not verify.
// Both are modal, with Cancel as the default and Escape button, and the
// fingerprints selectable for comparing and copying.
class TCertificateQuestion {
public:
    // "HOST:PORT", an IPv6 address in brackets.
    static QString ServerName(const TServerIdentity& server);

    // The question for a server with no pin: the reason and the
    // certificate's fingerprint; "Connect this time", "Always trust this
    // certificate for HOST:PORT" or Cancel.
    static QString Text(const TIdCertificateProblem& problem, const TServerIdentity& server);
    static TCertificateAnswer Ask(QWidget* parent, const TIdCertificateProblem& problem,
                                  const TServerIdentity& server);

    // The warning for a pinned server that presents another key: the key has
    // changed, which can mean someone is in between; the pinned and the new
    // key's fingerprints; Cancel, "Connect this time" or "Trust the new key"
    // (caAlways).
    static QString KeyChangedText(const TIdCertificateProblem& problem, const TServerIdentity& server,
                                  const std::string& pinnedKey);
    static TCertificateAnswer AskKeyChanged(QWidget* parent, const TIdCertificateProblem& problem,
                                            const TServerIdentity& server, const std::string& pinnedKey);
};
