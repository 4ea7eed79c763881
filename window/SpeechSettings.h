#pragma once

#include "window/Storage.h"

// What the player chose about the client's own speech, kept in the config
// folder ("speech"): whether it speaks while the window is in the
// background (off unless the player turned it on). One line, "background
// on" or "background off"; a file that says anything else is set aside.
class TSpeechSettings {
public:
    explicit TSpeechSettings(TStorageNotices& notices);

    bool SpeakInBackground() const;
    // False when it could not be written (the player is told).
    bool SetSpeakInBackground(bool on) const;

private:
    static bool Parse(const QByteArray& content, bool& on);

    TStoredFile file_;
};
