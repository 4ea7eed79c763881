#include "window/CertificateQuestion.h"

#include <QMessageBox>
#include <QPushButton>

#include "engine/ServerAddress.h"
#include "platform/net/IdTLSIOHandlerSocket.h"
#include "vorn/Version.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A warning box with Cancel as its default and Escape button, and the two
// answers that go on; the answer clicked, caCancel for Escape or the close box.
TCertificateAnswer AskWith(QWidget* parent, const QString& objectName, const QString& text,
                           const QString& thisTime, const QString& always, const QString& alwaysName)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral(VORN_PRODUCT_NAME), text, QMessageBox::NoButton, parent);
    box.setObjectName(objectName);
    QPushButton* thisTimeButton = box.addButton(thisTime, QMessageBox::AcceptRole);
    thisTimeButton->setObjectName(QStringLiteral("connectThisTime"));
    QPushButton* alwaysButton = box.addButton(always, QMessageBox::AcceptRole);
    alwaysButton->setObjectName(alwaysName);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // The fingerprints are there to be compared and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
    if (box.clickedButton() == thisTimeButton)
        return caThisTime;
    if (box.clickedButton() == alwaysButton)
        return caAlways;
    return caCancel;
}

}  // namespace

QString TCertificateQuestion::ServerName(const TServerIdentity& server)
{
    const QString host = Q(server.Host);
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(server.Port);
}

QString TCertificateQuestion::Text(const TIdCertificateProblem& problem, const TServerIdentity& server)
{
    return QStringLiteral("The certificate of %1 cannot be checked: %2.\n\n"
                          "SHA-256 fingerprint:\n%3\n\n"
                          "Many game servers use a certificate of their own making; if the game's own pages "
                          "give this fingerprint, it is theirs. Otherwise someone may be standing between you "
                          "and the server.\n\n"
                          "Connect this time trusts it until " VORN_PRODUCT_NAME " is closed. Always trust "
                          "remembers its key for %4, and warns you if that server's key ever changes.")
        .arg(Q(problem.Host), Q(problem.Reason), Q(problem.Fingerprint), ServerName(server));
}

TCertificateAnswer TCertificateQuestion::Ask(QWidget* parent, const TIdCertificateProblem& problem,
                                             const TServerIdentity& server)
{
    return AskWith(parent, QStringLiteral("certificateQuestion"), Text(problem, server),
                   QStringLiteral("Connect this time"),
                   QStringLiteral("Always trust this certificate for %1").arg(ServerName(server)),
                   QStringLiteral("alwaysTrust"));
}

QString TCertificateQuestion::KeyChangedText(const TIdCertificateProblem& problem, const TServerIdentity& server,
                                             const std::string& pinnedKey)
{
    return QStringLiteral("The key of %1 has changed.\n\n"
                          "This can mean that someone is in between you and the server, reading what you "
                          "send, passwords included. It can also mean that the game has made a new key; "
                          "its own pages or staff can tell you.\n\n"
                          "Key you chose to trust (SHA-256):\n%2\n\n"
                          "Key the server presents now (SHA-256):\n%3\n\n"
                          "Its certificate cannot be checked: %4.")
        .arg(ServerName(server), Q(pinnedKey), Q(problem.KeyFingerprint), Q(problem.Reason));
}

TCertificateAnswer TCertificateQuestion::AskKeyChanged(QWidget* parent, const TIdCertificateProblem& problem,
                                                       const TServerIdentity& server, const std::string& pinnedKey)
{
    return AskWith(parent, QStringLiteral("keyChangedWarning"), KeyChangedText(problem, server, pinnedKey),
                   QStringLiteral("Connect this time"), QStringLiteral("Trust the new key"),
                   QStringLiteral("trustNewKey"));
}
