#pragma once

#include "script/ScriptSession.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A host that keeps what the scripts did, and a session on a clock the test
// moves by hand.
struct RecordingHost : TScriptHost {
    std::vector<std::string> sent, echoed, spoken, reported;
    std::vector<std::string> captured;  // "buffer: line"
    void Send(const std::string& command) override { sent.push_back(command); }
    void Echo(const std::string& text) override { echoed.push_back(text); }
    void Speak(const std::string& text, TSpeech urgency) override
    {
        spoken.push_back(urgency == TSpeech::spAssertive ? "!" + text : text);
    }
    void Report(const std::string& message) override { reported.push_back(message); }
    void Capture(const std::string& buffer, const std::string& line) override
    {
        captured.push_back(buffer + ": " + line);
    }
};

// A line or a prompt through the rules, what they make besides sends handed
// on to the host at once, as vorn-pipe does.
inline TLineVerdict LineThrough(TScriptSession& session, std::string_view shown)
{
    TLineOutcome outcome = session.Line(shown);
    session.HandOn(outcome.Effects);
    return std::move(outcome.Verdict);
}

inline void PromptThrough(TScriptSession& session, std::string_view shown)
{
    session.HandOn(session.Prompt(shown));
}

class ScriptFixture : public ::testing::Test {
protected:
    TScriptLimits Limits()
    {
        TScriptLimits limits;
        limits.Now = [this] { return now; };
        return limits;
    }
    // Loads one file named init.lua; fails the test on a load error.
    void Load(const std::string& text)
    {
        const std::string error = session.Load({{"init.lua", text}});
        ASSERT_EQ(error, "");
    }
    std::string LoadError(const std::string& text) { return session.Load({{"init.lua", text}}); }

    TScriptClock::time_point now{};
    RecordingHost host;
    TScriptSession session{host, Limits()};
};
