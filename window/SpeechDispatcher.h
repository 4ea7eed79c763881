#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

#include "terminal/BackgroundSpeech.h"

// The client's own speech through speech-dispatcher (libspeechd), which a
// screen reader on the desktop shares: one utterance at a time, each at
// message priority, so that it neither cuts off nor is cut off by the screen
// reader's text. The connection is made by Open (starting the daemon when it
// is not running), never while text is handled: after a failure Say refuses
// at once until Open is called again.
// libspeechd tells the end of an utterance on a thread of its own;
// OnFinished is called on the GUI thread.
class TSpeechDispatcher : public QObject, public TSpeechOutput {
    Q_OBJECT

public:
    explicit TSpeechDispatcher(QObject* parent = nullptr);
    ~TSpeechDispatcher() override;

    // Connects; false (with the reason in Error()) when speech-dispatcher
    // cannot be reached.
    bool Open() override;
    QString Error() const { return error_; }

    bool Say(const QString& text) override;
    void Stop() override;
    // libspeechd tells no end when the daemon dies mid-utterance (nor when
    // its speech module hangs): asked while one is under way, this closes
    // the connection once the daemon no longer answers, or once the
    // utterance has outlasted any speaking rate.
    bool Alive() override;

    std::function<void()> OnFinished;

    // libspeechd's notice that an utterance ended or was cancelled, passed
    // on to the GUI thread.
    void Ended(int message);

private:
    void Close();

    struct TConnection; // libspeechd's, whose type is an unnamed struct
    std::unique_ptr<TConnection> connection_;
    int client_ = -1;
    int current_ = -1; // the utterance being said; -1: none
    QElapsedTimer saying_; // since current_ began
    qint64 longest_ = 0;   // milliseconds current_ may take at the slowest rate
    QString error_;
};
