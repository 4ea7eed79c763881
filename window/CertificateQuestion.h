#pragma once

#include <QString>

class QWidget;
struct TIdCertificateProblem;

// The question the window asks when a TLS server's certificate does not
// verify: a modal box with the reason and the certificate's SHA-256
// fingerprint, Yes to connect anyway (the component then trusts that
// certificate until the program ends), No (the default) to give up, which
// ends the connect as a failed one.
class TCertificateQuestion {
public:
    // The box's text.
    static QString Text(const TIdCertificateProblem& problem);

    // Asks, modally, over parent; true for Yes.
    static bool Ask(QWidget* parent, const TIdCertificateProblem& problem);
};
