#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

class QWidget;
struct TIdCertificateProblem;
struct TServerIdentity;

// What the player answered about a certificate that does not verify.
enum TCertificateAnswer : std::uint8_t {
    caCancel = 0,    // give up: the connect fails
    caThisTime = 1,  // go on, and trust the certificate for this server until the program ends
    caAlways = 2,    // go on, and pin its key for the server ("Always trust", "Trust the new key")
};

// The boxes the window shows when a TLS server's certificate does not verify,
// and what the player is told after Cancel. Both boxes are modal, with Cancel
// as the default and Escape button, and the fingerprints selectable for
// comparing and copying.
//
// Every fingerprint shown is labelled as the key's or the certificate's, and
// the key's (what a pin holds, and what the pins file shows) is always among
// them. A fingerprint is shown in lines of whole bytes, in the pins file's
// form cut after every eighth byte's colon: joined again, the lines give the
// pins file's text, and no line break falls inside a byte. In the boxes the
// lines stand in a fixed-width font and never wrap.
class TCertificateQuestion {
public:
    // "HOST:PORT", an IPv6 address in brackets.
    static QString ServerName(const TServerIdentity& server);

    // A fingerprint ("AB:CD:...:EF") as the lines it is shown in.
    static QStringList FingerprintLines(const std::string& fingerprint);

    // The question for a server with no pin (rich text): the reason, the
    // key's and the certificate's fingerprints; "Connect this time", "Always
    // trust this certificate for HOST:PORT" or Cancel.
    static QString Text(const TIdCertificateProblem& problem, const TServerIdentity& server);
    static TCertificateAnswer Ask(QWidget* parent, const TIdCertificateProblem& problem,
                                  const TServerIdentity& server);
    // What the player is told after Cancel to the question (plain text).
    static QString RefusedText(const TIdCertificateProblem& problem, const TServerIdentity& server);

    // The warning for a pinned server that presents another key (rich text):
    // the key has changed, which can mean someone is in between; the pinned
    // and the presented key's fingerprints; Cancel, "Connect this time" or
    // "Trust the new key" (caAlways).
    static QString KeyChangedText(const TIdCertificateProblem& problem, const TServerIdentity& server,
                                  const std::string& pinnedKey);
    static TCertificateAnswer AskKeyChanged(QWidget* parent, const TIdCertificateProblem& problem,
                                            const TServerIdentity& server, const std::string& pinnedKey);
    // What the player is told after Cancel to the warning (plain text): the
    // key changed, with both keys.
    static QString KeyChangedRefusedText(const TIdCertificateProblem& problem, const TServerIdentity& server,
                                         const std::string& pinnedKey);
};
