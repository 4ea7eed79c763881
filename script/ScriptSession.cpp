/*
 * Forwards each call to the one runtime in force, and answers neutrally while there is none: the
 * typed command comes back unchanged, a line gets a default outcome, and no timer is due. Loading
 * has two steps: Prepare builds and runs a new runtime without touching the session, then Adopt
 * swaps it in and attaches the host.
 */
#include "script/ScriptSession.h"

#include "script/ScriptRuntime.h"

class TScriptSession::TImpl {
public:
    TImpl(TScriptHost& host, TScriptLimits limits) : host(host), limits(std::move(limits)) {}

    // Held by reference, so the host must outlive the session.
    TScriptHost& host;
    TScriptLimits limits;
    std::shared_ptr<TScriptRuntime> scripts;  // the rules in force; none before a load
};

TScriptSession::TScriptSession(TScriptHost& host, TScriptLimits limits)
    : impl_(std::make_unique<TImpl>(host, std::move(limits)))
{
}

// Defaulted here, not in the header, because unique_ptr can only delete TImpl where its definition
// is known.
TScriptSession::~TScriptSession() = default;

TPreparation TScriptSession::Prepare(const std::vector<TScriptFile>& files, const TScriptLimits& limits)
{
    auto prepared = std::make_shared<TScriptRuntime>(limits);
    std::string error = prepared->Run(files);
    // A failed runtime has no other owner and is destroyed on return; only its message leaves.
    if (!error.empty())
        return {nullptr, std::move(error)};
    return {std::move(prepared), {}};
}

std::string TScriptSession::Adopt(TPreparation prepared)
{
    if (!prepared.Error.empty())
        return prepared.Error;
    if (!prepared.Scripts)
        return "no scripts prepared";
    // Both checks come before this swap, so a refused preparation leaves the old runtime
    // untouched. Attach comes after it, so the load's waiting calls are made with the new runtime
    // already in place.
    impl_->scripts = std::move(prepared.Scripts);
    impl_->scripts->Attach(impl_->host);
    return {};
}

std::string TScriptSession::Load(const std::vector<TScriptFile>& files)
{
    return Adopt(Prepare(files, impl_->limits));
}

void TScriptSession::Unload()
{
    impl_->scripts.reset();
}

TScriptState TScriptSession::State() const
{
    if (!impl_->scripts)
        return TScriptState::ssEmpty;
    return impl_->scripts->Paused() ? TScriptState::ssPaused : TScriptState::ssRunning;
}

std::vector<std::string> TScriptSession::Command(const std::string& typed)
{
    if (!impl_->scripts)
        return {typed};
    return impl_->scripts->Command(typed);
}

TLineOutcome TScriptSession::Line(std::string_view shown)
{
    if (!impl_->scripts)
        return {};
    return impl_->scripts->Line(shown);
}

std::vector<THostCall> TScriptSession::Prompt(std::string_view shown)
{
    // The bound counts bytes and is inclusive: 4096 still runs the prompt rules, 4097 does not.
    if (!impl_->scripts || shown.size() > MaxPromptLength)
        return {};
    return impl_->scripts->Prompt(shown);
}

void TScriptSession::HandOn(const std::vector<THostCall>& effects)
{
    for (const THostCall& call : effects) {
        try {
            MakeCall(impl_->host, call);
        } catch (...) {
            // Told to nobody: the rule that made it has long returned.
        }
    }
}

bool TScriptSession::WaitForPatterns(std::chrono::milliseconds limit)
{
    return !impl_->scripts || impl_->scripts->WaitForPatterns(limit);
}

std::optional<TScriptClock::time_point> TScriptSession::NextTimer() const
{
    if (!impl_->scripts)
        return std::nullopt;
    return impl_->scripts->NextTimer();
}

void TScriptSession::RunTimers(TScriptClock::time_point now)
{
    if (impl_->scripts)
        impl_->scripts->RunTimers(now);
}
