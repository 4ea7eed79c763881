#pragma once

#include <QString>

class QWidget;
class TStorageNotices;
struct TIdCertificateProblem;
struct TServerIdentity;

// Trust on first use for TLS servers whose certificates do not verify, as
// SSH does with host keys: the player may pin a server's key ("Always
// trust"), after which a certificate with that key goes ahead there without a
// question, renewed or expired; another key brings a warning instead. The
// pins are kept in the certificate-pins file (engine/CertificatePins.h)
// through the client's storage, which reads what is on disk at every use, so
// two clients at once keep each other's pins. GUI thread.
class TCertificateTrust {
public:
    // The component's certificate question for server: returns when the
    // connect goes on with the certificate (the component then trusts it for
    // this server for the rest of the run). A pinned key: returns, nobody
    // asked. Otherwise the question, or for a changed key the warning, over
    // parent; "Always trust" and "Trust the new key" pin the presented key
    // before returning. Cancel throws EIdTLSCertificateRejected with what the
    // player is told then (for a changed key, that the key changed). A pin
    // that cannot be written is told to the player by the storage, and the
    // connect goes on. The pins file's failures are told through notices.
    static void Decide(TStorageNotices& notices, QWidget* parent, const TServerIdentity& server,
                       const TIdCertificateProblem& problem);

    // The server's certificate verified through the trust store: it needs no
    // pin, and a pin kept for it is dropped. Writes nothing when there is none.
    static void Verified(TStorageNotices& notices, const TServerIdentity& server);

    // Where the pins are kept.
    static QString Path();
};
