/*
 * Builds the wording for a server certificate that cannot be checked and puts the question to the
 * user in a modal box. There are two cases, a certificate with no pinned key to compare and a
 * server whose key differs from the pinned one, and each has a rich text for asking and a plain
 * text for reporting a refusal. Both questions run through one helper, which turns the clicked
 * button into an answer. Nothing is stored or connected here: acting on the answer, such as
 * remembering a key, is left to the caller.
 */
#include "window/CertificateQuestion.h"

#include <QMessageBox>
#include <QPushButton>

#include "engine/ServerAddress.h"
#include "platform/net/IdTLSIOHandlerSocket.h"
#include "vorn/Version.h"

namespace {

// Eight bytes a line: "AB:" three characters each, so a line is 24 wide.
constexpr int kFingerprintLineWidth = 8 * 3;

// The labels carry no colon and no markup, because the rich and the plain fingerprint helpers each
// add their own.
const QString kKeyLabel = QStringLiteral("Key's SHA-256 fingerprint");
const QString kCertificateLabel = QStringLiteral("Certificate's SHA-256 fingerprint");
const QString kPinnedKeyLabel = QStringLiteral("The key you chose to trust, key's SHA-256 fingerprint");
const QString kPresentedKeyLabel = QStringLiteral("The key the server presents now, key's SHA-256 fingerprint");
// After the last fingerprint, so that the message ends in a sentence.
const QString kNotConnected = QStringLiteral("\nNot connected.");

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Escapes the whole text after its placeholders are filled, so a host or reason containing "<"
// shows as typed. Pass plain text: markup would appear literally, and text already escaped would
// be escaped twice.
QString Paragraph(const QString& text)
{
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// A labelled fingerprint in a box: its lines in a fixed-width font, each
// line one block that is never broken.
QString RichFingerprint(const QString& label, const std::string& fingerprint)
{
    // The line feeds that join the fingerprint's lines survive only because of the pre element; in
    // an ordinary paragraph they would collapse into spaces.
    return QStringLiteral("<p>") + (label + QLatin1Char(':')).toHtmlEscaped() + QStringLiteral("</p><pre>") +
           TCertificateQuestion::FingerprintLines(fingerprint).join(QLatin1Char('\n')).toHtmlEscaped() +
           QStringLiteral("</pre>");
}

// A labelled fingerprint in a plain message: the label on a line of its own,
// then the lines.
QString PlainFingerprint(const QString& label, const std::string& fingerprint)
{
    // Ends with one line feed. Callers add another, or kNotConnected, which starts with one, to
    // leave an empty line after the block.
    return label + QStringLiteral(":\n") + TCertificateQuestion::FingerprintLines(fingerprint).join(QLatin1Char('\n')) +
           QLatin1Char('\n');
}

// A warning box with Cancel as its default and Escape button, and the two
// answers that go on; the answer clicked, caCancel for Escape or the close box.
TCertificateAnswer AskWith(QWidget* parent, const QString& objectName, const QString& text,
                           const QString& thisTime, const QString& always, const QString& alwaysName)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral(VORN_PRODUCT_NAME), QString(), QMessageBox::NoButton, parent);
    box.setObjectName(objectName);
    // Rich text for the fingerprints' fixed-width lines; everything that
    // came from outside is escaped.
    box.setTextFormat(Qt::RichText);
    box.setText(text);
    // Both go-on buttons have the same role, so the role cannot tell the answers apart; the
    // pointers are kept to compare with the clicked button.
    QPushButton* thisTimeButton = box.addButton(thisTime, QMessageBox::AcceptRole);
    thisTimeButton->setObjectName(QStringLiteral("connectThisTime"));
    QPushButton* alwaysButton = box.addButton(always, QMessageBox::AcceptRole);
    alwaysButton->setObjectName(alwaysName);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // The fingerprints are there to be compared and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Blocks in a nested event loop until the box closes. The buttons belong to the box, so the
    // comparisons below must happen before it goes out of scope.
    box.exec();
    if (box.clickedButton() == thisTimeButton)
        return caThisTime;
    if (box.clickedButton() == alwaysButton)
        return caAlways;
    return caCancel;
}

}  // namespace

// A host with a colon is taken for an IPv6 address and bracketed, so that its own colons stay
// apart from the port's: "::1" with port 992 gives "[::1]:992", while "example.org" with port 23
// gives "example.org:23".
QString TCertificateQuestion::ServerName(const TServerIdentity& server)
{
    const QString host = Q(server.Host);
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(server.Port);
}

QStringList TCertificateQuestion::FingerprintLines(const std::string& fingerprint)
{
    const QString text = Q(fingerprint);
    QStringList lines;
    // A 32-byte fingerprint in "AB:CD" form has 95 characters, so the starts are 0, 24, 48 and 72:
    // three lines of 24 that keep their trailing colon, and a last one of 23, where mid() stops at
    // the end of the text. An empty fingerprint gives no lines.
    for (int start = 0; start < text.size(); start += kFingerprintLineWidth)
        lines.append(text.mid(start, kFingerprintLineWidth));
    return lines;
}

QString TCertificateQuestion::Text(const TIdCertificateProblem& problem, const TServerIdentity& server)
{
    const QString name = ServerName(server);
    // Name and reason go into a single arg() call, which fills both places in one pass; with
    // chained calls, a "%1" or "%2" inside the first value could be replaced by the second.
    return Paragraph(QStringLiteral("The certificate of %1 cannot be checked: %2.").arg(name, Q(problem.Reason))) +
           RichFingerprint(kKeyLabel, problem.KeyFingerprint) +
           RichFingerprint(kCertificateLabel, problem.Fingerprint) +
           Paragraph(QStringLiteral("Many game servers use a certificate of their own making; if the game's own "
                                    "pages give one of these fingerprints, it is theirs. Otherwise someone may be "
                                    "standing between you and the server.")) +
           Paragraph(QStringLiteral("Connect this time trusts this certificate for %1 until " VORN_PRODUCT_NAME
                                    " is closed. Always trust remembers its key for %1, and warns you if that "
                                    "server's key ever changes.")
                         .arg(name));
}

TCertificateAnswer TCertificateQuestion::Ask(QWidget* parent, const TIdCertificateProblem& problem,
                                             const TServerIdentity& server)
{
    return AskWith(parent, QStringLiteral("certificateQuestion"), Text(problem, server),
                   QStringLiteral("Connect this time"),
                   QStringLiteral("Always trust this certificate for %1").arg(ServerName(server)),
                   QStringLiteral("alwaysTrust"));
}

// Nothing is escaped here, unlike in the question's text, so this must be displayed as plain text.
QString TCertificateQuestion::RefusedText(const TIdCertificateProblem& problem, const TServerIdentity& server)
{
    return QStringLiteral("The certificate of %1 was not trusted: %2.\n\n").arg(ServerName(server), Q(problem.Reason)) +
           PlainFingerprint(kKeyLabel, problem.KeyFingerprint) + QLatin1Char('\n') +
           PlainFingerprint(kCertificateLabel, problem.Fingerprint) + kNotConnected;
}

// Shows the two keys one after the other, pinned first, for comparison. The certificate's own
// fingerprint is left out, since the pin concerns the key.
QString TCertificateQuestion::KeyChangedText(const TIdCertificateProblem& problem, const TServerIdentity& server,
                                             const std::string& pinnedKey)
{
    return Paragraph(QStringLiteral("The key of %1 has changed.").arg(ServerName(server))) +
           Paragraph(QStringLiteral("This can mean that someone is in between you and the server, reading what you "
                                    "send, passwords included. It can also mean that the game has made a new key; "
                                    "its own pages or staff can tell you.")) +
           RichFingerprint(kPinnedKeyLabel, pinnedKey) + RichFingerprint(kPresentedKeyLabel, problem.KeyFingerprint) +
           Paragraph(QStringLiteral("Its certificate cannot be checked: %1.").arg(Q(problem.Reason)));
}

// "Trust the new key" comes back as caAlways, the same value as "Always trust" in the first
// question, so the caller has to know which question it asked to see that an earlier pin is being
// replaced.
TCertificateAnswer TCertificateQuestion::AskKeyChanged(QWidget* parent, const TIdCertificateProblem& problem,
                                                       const TServerIdentity& server, const std::string& pinnedKey)
{
    return AskWith(parent, QStringLiteral("keyChangedWarning"), KeyChangedText(problem, server, pinnedKey),
                   QStringLiteral("Connect this time"), QStringLiteral("Trust the new key"),
                   QStringLiteral("trustNewKey"));
}

QString TCertificateQuestion::KeyChangedRefusedText(const TIdCertificateProblem& problem,
                                                    const TServerIdentity& server, const std::string& pinnedKey)
{
    return QStringLiteral("The key of %1 has changed, and the new key was not trusted.\n\n").arg(ServerName(server)) +
           PlainFingerprint(kPinnedKeyLabel, pinnedKey) + QLatin1Char('\n') +
           PlainFingerprint(kPresentedKeyLabel, problem.KeyFingerprint) + kNotConnected;
}
