#include "window/CertificateQuestion.h"

#include <QMessageBox>

#include "platform/net/IdTLSIOHandlerSocket.h"
#include "vorn/Version.h"

QString TCertificateQuestion::Text(const TIdCertificateProblem& problem)
{
    return QStringLiteral("The certificate of %1 cannot be checked: %2.\n\n"
                          "SHA-256 fingerprint:\n%3\n\n"
                          "Many game servers use a certificate of their own making; if the game's own pages "
                          "give this fingerprint, it is theirs. Otherwise someone may be standing between you "
                          "and the server.\n\n"
                          "Connect anyway, and trust this certificate until " VORN_PRODUCT_NAME " is closed?")
        .arg(QString::fromStdString(problem.Host), QString::fromStdString(problem.Reason),
             QString::fromStdString(problem.Fingerprint));
}

bool TCertificateQuestion::Ask(QWidget* parent, const TIdCertificateProblem& problem)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral(VORN_PRODUCT_NAME), Text(problem),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("certificateQuestion"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // The fingerprint is there to be compared and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return box.exec() == QMessageBox::Yes;
}
