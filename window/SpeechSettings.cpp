/*
 * Keeps one yes-or-no choice as a line of text, with one parser serving both as the stored file's
 * check and as the reader.
 */
#include "window/SpeechSettings.h"

namespace {
const QByteArray On = "background on";
const QByteArray Off = "background off";
} // namespace

TSpeechSettings::TSpeechSettings(TStorageNotices& notices)
    : file_(notices, TStorePlace::Config, QStringLiteral("speech"), QStringLiteral("the speech settings"),
            [](const QByteArray& content) {
                bool on = false;
                return Parse(content, on);
            })
{
}

bool TSpeechSettings::Parse(const QByteArray& content, bool& on)
{
    const QByteArray line = content.trimmed();
    on = line == On;
    // A blank line passes and means off, so an empty file is not set aside.
    return line.isEmpty() || line == On || line == Off;
}

bool TSpeechSettings::SpeakInBackground() const
{
    bool on = false;
    Parse(file_.Read(), on);
    return on;
}

bool TSpeechSettings::SetSpeakInBackground(bool on) const
{
    if (on == SpeakInBackground())
        return true; // written only when it changes
    // The content on disk is ignored because this one line is the whole file.
    return file_.Update([on](const QByteArray&) { return (on ? On : Off) + '\n'; });
}
