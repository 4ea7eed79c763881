/*
 * Settles whether a TLS connect goes on with a certificate that did not verify: the presented key
 * is matched against the pins on disk, and the player is asked unless the same key is pinned.
 * Decide and Verified each read the pins afresh through PinsFile and PinsOf and keep nothing
 * between calls. Changes go through ChangePins, which parses the file a second time under its
 * lock.
 */
#include "window/CertificateTrust.h"

#include <functional>

#include "engine/CertificatePins.h"
#include "platform/net/IdTLSIOHandlerSocket.h"
#include "window/CertificateQuestion.h"
#include "window/Storage.h"

namespace {

TStoredFile PinsFile(TStorageNotices& notices)
{
    return TStoredFile(notices, TStorePlace::Config, QString::fromLatin1(kCertificatePinsFileName),
                       QStringLiteral("the pinned certificates"), [](const QByteArray& content) {
                           // The parser itself is the check, its exception turned into false, so
                           // the check accepts exactly what PinsOf can read.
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
        // Content that does not parse counts as no pins at all, so Decide would treat the server
        // as one without a pin.
        return TCertificatePins{};
    }
}

// Read-modify-write of the pins under the file's lock, so a pin another
// client wrote meanwhile stays.
void ChangePins(TStorageNotices& notices, const std::function<void(TCertificatePins&)>& change)
{
    PinsFile(notices).Update([&](const QByteArray& current) {
        // Built from the content handed in under the lock, not from the caller's earlier read,
        // which may be old by the time the player has answered a box.
        TCertificatePins pins = PinsOf(current);
        change(pins);
        return QByteArray::fromStdString(pins.Text());
    });
}

}  // namespace

void TCertificateTrust::Decide(TStorageNotices& notices, QWidget* parent, const TServerIdentity& server,
                               const TIdCertificateProblem& problem)
{
    const TCertificatePins pins = PinsOf(PinsFile(notices).Read());
    TCertificateAnswer answer;
    QString refused;  // what the player is told after Cancel
    switch (pins.Match(server, problem.KeyFingerprint)) {
    case pmSameKey:
        return;
    case pmKeyChanged:
        // Dereferencing Find relies on pmKeyChanged being given only when a pin for this server
        // exists.
        answer = TCertificateQuestion::AskKeyChanged(parent, problem, server, *pins.Find(server));
        refused = TCertificateQuestion::KeyChangedRefusedText(problem, server, *pins.Find(server));
        break;
    default:
        answer = TCertificateQuestion::Ask(parent, problem, server);
        refused = TCertificateQuestion::RefusedText(problem, server);
        break;
    }
    // Cancel leaves by the exception before anything is written. caThisTime passes both tests and
    // returns with the file untouched.
    if (answer == caCancel)
        throw EIdTLSCertificateRejected(refused.toStdString());
    if (answer == caAlways)
        ChangePins(notices, [&](TCertificatePins& current) { current.Pin(server, problem.KeyFingerprint); });
}

void TCertificateTrust::Verified(TStorageNotices& notices, const TServerIdentity& server)
{
    // A plain read comes first, so the locked rewrite is entered only when there is a pin to drop.
    if (PinsOf(PinsFile(notices).Read()).Find(server) == nullptr)
        return;
    ChangePins(notices, [&](TCertificatePins& current) { current.Drop(server); });
}

QString TCertificateTrust::Path()
{
    return TStoredFile::PathOf(TStorePlace::Config, QString::fromLatin1(kCertificatePinsFileName));
}
