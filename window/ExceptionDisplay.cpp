/*
 * Rethrows the exception being handled to sort it by type, punctuates its message, then passes it
 * to OnShow or waits in a modal box.
 */
#include "window/ExceptionDisplay.h"

#include <QApplication>
#include <QMessageBox>

#include "vorn/Version.h"

QString TExceptionDisplay::DisplayText(const QString& message)
{
    // Compares character codes: "Lost" gains a stop as "t" (116) is above "." (46), while "Lost!"
    // stays, "!" being 33.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString TExceptionDisplay::DisplayText(const std::string& message)
{
    return DisplayText(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

void TExceptionDisplay::Show(const std::string& message) const
{
    try {
        const QString text = DisplayText(message);
        if (OnShow) {
            // The hook gets any CR LF unchanged; only the box's copy is converted.
            OnShow(text);
            return;
        }
        // Socket errors put their text on a second line with CR LF.
        QString shown = text;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QMessageBox box(QMessageBox::Critical, QStringLiteral(VORN_PRODUCT_NAME), shown, QMessageBox::Ok,
                        QApplication::activeWindow());
        // Otherwise Qt would guess the format, and a message resembling HTML could be rendered as
        // markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } catch (...) {
        // Nothing is left to tell the player with; the window goes on.
    }
}

void TExceptionDisplay::ShowCurrentException() const noexcept
{
    try {
        // With no exception being handled, a bare throw calls std::terminate, so call this only
        // from a catch block.
        throw;
    } catch (const Exception& e) {
        Show(e.Message());
    } catch (const std::exception& e) {
        Show(e.what());
    } catch (...) {
        Show("Unknown error");
    }
}
