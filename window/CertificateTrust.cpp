#include "window/CertificateTrust.h"

#include <functional>

#include "engine/CertificatePins.h"
#include "platform/net/IdTLSIOHandlerSocket.h"
#include "window/CertificateQuestion.h"
#include "window/Storage.h"

namespace {

TStoredFile PinsFile()
{
    return TStoredFile(TStorePlace::Config, QString::fromLatin1(kCertificatePinsFileName),
                       QStringLiteral("the pinned certificates"), [](const QByteArray& content) {
                           try {
                               TCertificatePins::Parse(content.toStdString());
                               return true;
                           } catch (const ECertificatePinsError&) {
                               return false;
                           }
                       });
}

// The file's content has passed the check (or is empty) by the time it
// reaches here.
TCertificatePins PinsOf(const QByteArray& content)
{
    try {
        return TCertificatePins::Parse(content.toStdString());
    } catch (const ECertificatePinsError&) {
        return TCertificatePins{};
    }
}

// Read-modify-write of the pins under the file's lock, so a pin another
// client wrote meanwhile stays.
void ChangePins(const std::function<void(TCertificatePins&)>& change)
{
    PinsFile().Update([&](const QByteArray& current) {
        TCertificatePins pins = PinsOf(current);
        change(pins);
        return QByteArray::fromStdString(pins.Text());
    });
}

}  // namespace

void TCertificateTrust::Decide(QWidget* parent, const TServerIdentity& server, const TIdCertificateProblem& problem)
{
    const TCertificatePins pins = PinsOf(PinsFile().Read());
    TCertificateAnswer answer;
    QString refused;  // what the player is told after Cancel
    switch (pins.Match(server, problem.KeyFingerprint)) {
    case pmSameKey:
        return;
    case pmKeyChanged:
        answer = TCertificateQuestion::AskKeyChanged(parent, problem, server, *pins.Find(server));
        refused = TCertificateQuestion::KeyChangedRefusedText(problem, server, *pins.Find(server));
        break;
    default:
        answer = TCertificateQuestion::Ask(parent, problem, server);
        refused = TCertificateQuestion::RefusedText(problem, server);
        break;
    }
    if (answer == caCancel)
        throw EIdTLSCertificateRejected(refused.toStdString());
    if (answer == caAlways)
        ChangePins([&](TCertificatePins& current) { current.Pin(server, problem.KeyFingerprint); });
}

void TCertificateTrust::Verified(const TServerIdentity& server)
{
    if (PinsOf(PinsFile().Read()).Find(server) == nullptr)
        return;
    ChangePins([&](TCertificatePins& current) { current.Drop(server); });
}

QString TCertificateTrust::Path()
{
    return PinsFile().Path();
}
