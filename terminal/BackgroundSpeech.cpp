#include "terminal/BackgroundSpeech.h"

#include <algorithm>

#include "terminal/HistoryLines.h"
#include "terminal/TerminalLines.h"

namespace {

// A line of blanks or marks alone (a bare prompt ended by the next message,
// a ruler of dashes) says nothing worth an utterance.
bool HasWords(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

} // namespace

TBackgroundSpeech::TBackgroundSpeech(TSpeechOutput& output)
    : output_(output)
{
}

void TBackgroundSpeech::SetEnabled(bool on)
{
    enabled_ = on;
    if (!Speaks())
        StopAll();
}

void TBackgroundSpeech::SetWindowActive(bool active)
{
    active_ = active;
    if (!Speaks())
        StopAll();
}

void TBackgroundSpeech::StopAll()
{
    waiting_.clear();
    summed_ = 0;
    if (speaking_)
        output_.Stop();
    speaking_ = false;
}

void TBackgroundSpeech::Arrived(const TTerminalLines& lines)
{
    // Every line but the last is complete.
    const std::uint64_t complete = THistoryLines::Number(lines, lines.Count() - 1);
    if (lines.Count() == 0 || complete <= next_) {
        return;
    }
    if (Speaks()) {
        for (int i = THistoryLines::IndexOf(lines, std::max(next_, lines.DroppedCount())); i < lines.Count() - 1; ++i) {
            const TTextLine& line = lines.Line(i);
            if (line.Voice == TLineVoice::lvSilent || !HasWords(line.Text))
                continue;
            Queue(line.Text);
        }
    }
    next_ = complete;
}

void TBackgroundSpeech::Cleared()
{
    next_ = 0;
}

void TBackgroundSpeech::Speak(const QString& text, bool interrupt)
{
    if (!Speaks() || !HasWords(text))
        return;
    if (interrupt)
        StopAll();
    Queue(text);
}

void TBackgroundSpeech::Queue(const QString& text)
{
    if (summed_ > 0) {
        ++summed_;
    } else {
        waiting_.push_back(text);
        if (waiting_.size() > static_cast<std::size_t>(MaxWaiting)) {
            summed_ = static_cast<int>(waiting_.size());
            waiting_.clear();
        }
    }
    mostWaiting_ = std::max(mostWaiting_, Waiting());
    SayNext();
}

void TBackgroundSpeech::Finished()
{
    speaking_ = false;
    SayNext();
}

void TBackgroundSpeech::SayNext()
{
    if (speaking_ || !Speaks())
        return;
    QString text;
    if (summed_ > 0) {
        text = QStringLiteral("%1 more lines").arg(summed_);
        summed_ = 0;
    } else if (!waiting_.empty()) {
        text = waiting_.front();
        waiting_.pop_front();
    } else {
        return;
    }
    speaking_ = true;
    if (!output_.Say(text))
        Failed();
}

void TBackgroundSpeech::Failed()
{
    // What waits is dropped, not held for an output that may never come
    // back: the lines stay in the pane.
    waiting_.clear();
    summed_ = 0;
    speaking_ = false;
    if (!told_) {
        told_ = true;
        if (OnFailed)
            OnFailed();
    }
}
