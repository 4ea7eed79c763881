#include "window/SpeechDispatcher.h"

#include <libspeechd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// libspeechd's callbacks carry no pointer of ours, only the connection's
// client id: the open connections by that id. Entries are added and removed
// on the GUI thread and read on libspeechd's thread.
std::mutex registryLock;
std::map<std::size_t, TSpeechDispatcher*>& Registry()
{
    static std::map<std::size_t, TSpeechDispatcher*> registry;
    return registry;
}

// libspeechd's thread.
void Notified(std::size_t message, std::size_t client, SPDNotificationType)
{
    const std::lock_guard<std::mutex> lock(registryLock);
    const auto found = Registry().find(client);
    if (found == Registry().end())
        return;
    TSpeechDispatcher* self = found->second;
    QMetaObject::invokeMethod(self, [self, message] { self->Ended(static_cast<int>(message)); }, Qt::QueuedConnection);
}

} // namespace

struct TSpeechDispatcher::TConnection {
    SPDConnection* Spd;
};

TSpeechDispatcher::TSpeechDispatcher(QObject* parent)
    : QObject(parent)
{
}

TSpeechDispatcher::~TSpeechDispatcher()
{
    Close();
}

bool TSpeechDispatcher::Open()
{
    if (connection_)
        return true;
    char* error = nullptr;
    SPDConnection* spd = spd_open2("vorn-client", "background", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
    if (!spd) {
        error_ = error ? QString::fromUtf8(error) : QStringLiteral("speech-dispatcher could not be reached");
        std::free(error);
        return false;
    }
    std::free(error);
    connection_ = std::make_unique<TConnection>(TConnection{spd});
    client_ = spd_get_client_id(spd);
    {
        const std::lock_guard<std::mutex> lock(registryLock);
        Registry()[static_cast<std::size_t>(client_)] = this;
    }
    spd->callback_end = &Notified;
    spd->callback_cancel = &Notified;
    if (spd_set_notification_on(spd, SPD_END) != 0 || spd_set_notification_on(spd, SPD_CANCEL) != 0) {
        error_ = QStringLiteral("speech-dispatcher refused to tell when speech ends");
        Close();
        return false;
    }
    return true;
}

void TSpeechDispatcher::Close()
{
    if (!connection_)
        return;
    // Joins libspeechd's thread: no callback runs after this.
    spd_close(connection_->Spd);
    connection_.reset();
    current_ = -1;
    const std::lock_guard<std::mutex> lock(registryLock);
    Registry().erase(static_cast<std::size_t>(client_));
}

bool TSpeechDispatcher::Say(const QString& text)
{
    if (!connection_)
        return false;
    const int message = spd_say(connection_->Spd, SPD_MESSAGE, text.toUtf8().constData());
    if (message < 0) {
        error_ = QStringLiteral("speech-dispatcher did not take the text");
        Close();
        return false;
    }
    current_ = message;
    saying_.start();
    // About 5 characters a second, a third of a slow voice's rate.
    longest_ = 10000 + 200 * static_cast<qint64>(text.size());
    return true;
}

bool TSpeechDispatcher::Alive()
{
    if (!connection_)
        return false;
    if (current_ < 0)
        return true;
    const QString retry = QStringLiteral("; it is tried again when the window next goes to the background");
    // A command the daemon must answer (asking again for what Open asked);
    // it fails at once when the daemon is gone.
    if (spd_set_notification_on(connection_->Spd, SPD_END) != 0) {
        error_ = QStringLiteral("speech-dispatcher stopped while speaking") + retry;
        Close();
        return false;
    }
    if (saying_.elapsed() > longest_) {
        error_ = QStringLiteral("speech-dispatcher did not finish saying a line") + retry;
        spd_cancel(connection_->Spd);
        Close();
        return false;
    }
    return true;
}

void TSpeechDispatcher::Stop()
{
    current_ = -1; // its cancel notice is no end of ours
    if (connection_)
        spd_cancel(connection_->Spd);
}

void TSpeechDispatcher::Ended(int message)
{
    if (message != current_)
        return; // cut off by Stop, or an utterance before it
    current_ = -1;
    if (OnFinished)
        OnFinished();
}
