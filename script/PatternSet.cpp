#include "script/PatternSet.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The build only speeds matching up: it yields to the window, the receive
// thread and whatever else the player runs, at the lowest ordinary priority
// (nice 19, and the batch class, which is not woken ahead of others). Not
// the idle class: that one may get no processor for as long as anything else
// runs (a compile, a stream), and the faster matcher would never come.
void LowerThisThreadsPriority()
{
    sched_param param{};
    param.sched_priority = 0;
    [[maybe_unused]] const int notBatch = ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
    [[maybe_unused]] const int notNice =
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), TPatternSet::LowestPriority);
}

// A database that cannot be had (out of memory, say) leaves RE2 alone, which
// is only slower; on the build's thread an exception would end the program.
std::unique_ptr<TPatternDatabase> DatabaseOf(const std::vector<TPatternRef>& patterns)
{
    try {
        return TPatternDatabase::Build(patterns, TPatternSet::Options());
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

struct TPatternSet::TBuild {
    std::atomic<bool> Done{false};
    std::unique_ptr<TPatternDatabase> Database;  // written before Done
    std::mutex Lock;                             // for waiters only: Match reads Done
    std::condition_variable Finished;
};

RE2::Options TPatternSet::Options()
{
    RE2::Options options;
    options.set_log_errors(false);
    // Room for the lazily built automaton of thousands of patterns; past it
    // the set reports running out (or does not compile at all) and the rules
    // are matched one by one.
    options.set_max_mem(std::int64_t{64} << 20);
    return options;
}

namespace {

bool HasBackreference(const std::string& pattern)
{
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '\\')
            continue;
        if (pattern[i + 1] >= '1' && pattern[i + 1] <= '9')
            return true;
        ++i;
    }
    return false;
}

}  // namespace

TPatternSet::TPatternSet(TPatternBuild build) : build_(build) {}

// A build still running keeps its own reference to what it fills, and frees
// it when it ends.
TPatternSet::~TPatternSet() = default;

void TPatternSet::Restart()
{
    set_ = std::make_unique<RE2::Set>(Options(), RE2::UNANCHORED);
    state_ = TSetState::ssOpen;
    // The database numbers the patterns as they were.
    database_.reset();
    fast_ = TFast::fsNone;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const TEntry& entry) { return entry.Id == RemovedId; }),
                   entries_.end());
    std::string ignored;
    for (const TEntry& entry : entries_)
        set_->Add(entry.Pattern->Text(), &ignored);
}

TPatternRef TPatternSet::Add(int id, const std::string& pattern, std::string& refused)
{
    if (HasBackreference(pattern)) {
        refused = "backreferences (\\1 ...) are not allowed: patterns must match in linear time";
        return nullptr;
    }
    if (!set_ || state_ != TSetState::ssOpen)
        Restart();
    // The set stays usable: a refused pattern is not part of it.
    if (set_->Add(pattern, &refused) < 0)
        return nullptr;
    auto shared = std::make_shared<const TCompiledPattern>(pattern, Options());
    entries_.push_back({id, shared});
    return shared;
}

void TPatternSet::Remove(int id)
{
    for (TEntry& entry : entries_) {
        if (entry.Id == id)
            entry.Id = RemovedId;
    }
}

void TPatternSet::Compile()
{
    if (state_ != TSetState::ssOpen || entries_.empty())
        return;
    if (!set_)
        Restart();
    // Patterns fine one by one may together pass RE2's limit on a program.
    state_ = set_->Compile() ? TSetState::ssCompiled : TSetState::ssTooLarge;
    switch (build_) {
    case TPatternBuild::pbOff: break;
    case TPatternBuild::pbNow:
        database_ = DatabaseOf(Patterns());
        fast_ = database_ ? TFast::fsInForce : TFast::fsNone;
        break;
    case TPatternBuild::pbBackground:
        fast_ = TFast::fsQueued;
        Poll();
        break;
    }
}

std::vector<TPatternRef> TPatternSet::Patterns() const
{
    std::vector<TPatternRef> patterns;
    patterns.reserve(entries_.size());
    for (const TEntry& entry : entries_)
        patterns.push_back(entry.Pattern);
    return patterns;
}

void TPatternSet::StartBuild()
{
    running_ = std::make_shared<TBuild>();
    fast_ = TFast::fsBuilding;
    try {
        StartThread();
    } catch (const std::system_error&) {
        // No thread to spare: RE2 alone is only slower.
        running_.reset();
        fast_ = TFast::fsNone;
    }
}

void TPatternSet::StartThread()
{
    std::thread([build = running_, patterns = Patterns(), gate = gate_]() mutable {
        LowerThisThreadsPriority();
        if (gate)
            gate();
        // A set gone (a reload, Disconnect) before this thread got a
        // processor wants its database no more: a build takes seconds of
        // processor time and much memory, and reloads in a row would pile
        // them up. Only this thread can hold the last reference, so a count
        // of one stays one.
        std::unique_ptr<TPatternDatabase> database;
        if (build.use_count() > 1)
            database = DatabaseOf(patterns);
        {
            std::lock_guard<std::mutex> lock(build->Lock);
            build->Database = std::move(database);
            build->Done.store(true, std::memory_order_release);
        }
        build->Finished.notify_all();
        // The build (and a database no set wants any more) goes before the
        // gate, whose end a test may wait on.
        build.reset();
        gate = nullptr;
    }).detach();
}

void TPatternSet::Poll()
{
    const bool idle = !running_ || running_->Done.load(std::memory_order_acquire);
    if (!idle)
        return;
    if (fast_ == TFast::fsBuilding) {
        database_ = std::move(running_->Database);
        fast_ = database_ ? TFast::fsInForce : TFast::fsNone;
    }
    // A finished build of patterns since changed is dropped unused.
    running_.reset();
    if (fast_ == TFast::fsQueued)
        StartBuild();
}

bool TPatternSet::WaitForDatabase(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Poll();
        if (fast_ != TFast::fsQueued && fast_ != TFast::fsBuilding)
            return true;
        std::unique_lock<std::mutex> lock(running_->Lock);
        if (!running_->Finished.wait_until(lock, deadline,
                                           [&] { return running_->Done.load(std::memory_order_acquire); }))
            return false;
    }
}

void TPatternSet::Match(std::string_view text, std::vector<int>& ids)
{
    ids.clear();
    if (entries_.empty())
        return;
    Compile();
    if (fast_ == TFast::fsBuilding || fast_ == TFast::fsQueued)
        Poll();
    if (database_ && database_->Match(text, hits_)) {
        Collect(ids);
        return;
    }
    hits_.clear();
    RE2::Set::ErrorInfo info{};
    if (state_ == TSetState::ssTooLarge ||
        (!set_->Match(re2::StringPiece(text.data(), text.size()), &hits_, &info) &&
         info.kind == RE2::Set::kOutOfMemory))
        MatchOneByOne(text);
    std::sort(hits_.begin(), hits_.end());
    Collect(ids);
}

// Still linear per pattern: each rule's own automaton.
void TPatternSet::MatchOneByOne(std::string_view text)
{
    hits_.clear();
    const re2::StringPiece piece(text.data(), text.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].Id != RemovedId && RE2::PartialMatch(piece, entries_[i].Pattern->Regex()))
            hits_.push_back(static_cast<int>(i));
    }
}

void TPatternSet::Collect(std::vector<int>& ids) const
{
    for (int index : hits_) {
        const int id = entries_[static_cast<std::size_t>(index)].Id;
        if (id != RemovedId)
            ids.push_back(id);
    }
}

bool TRulePattern::Find(std::string_view text, std::size_t from, std::vector<std::string_view>& groups) const
{
    const RE2& regex = pattern_->Regex();
    const int count = regex.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(count));
    const re2::StringPiece piece(text.data(), text.size());
    if (!regex.Match(piece, from, text.size(), RE2::UNANCHORED, pieces.data(), count))
        return false;
    groups.clear();
    for (const re2::StringPiece& group : pieces)
        groups.emplace_back(group.data() ? std::string_view(group.data(), group.size()) : std::string_view());
    return true;
}
