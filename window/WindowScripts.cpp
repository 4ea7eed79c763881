#include "window/WindowScripts.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>

#include "window/Storage.h"
#include "window/StoredHistory.h"
#include "platform/ClientFolders.h"
#include "platform/Utf8.h"
#include "script/ScriptsFolder.h"

namespace {

// The text's UTF-16 units, as the encoder takes them.
std::u16string_view Units(QStringView text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// A received line as the rules match it, in UTF-8, in a buffer that only
// grows. Most lines are ASCII and are narrowed in one pass; any other goes
// through the encoder.
std::string_view EncodeLine(std::u16string_view units, std::string& buffer)
{
    if (buffer.size() < units.size())
        buffer.resize(std::max(units.size(), 2 * buffer.size()));
    char* narrow = buffer.data();
    char16_t seen = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        seen |= units[i];
        narrow[i] = static_cast<char>(units[i]);
    }
    if (seen < 0x80)
        return {buffer.data(), units.size()};
    utf8::Assign(units, buffer);
    return buffer;
}

// Marks a client line for the eye (colour, italic) and for the ear (the
// word a screen reader reads first).
constexpr TColor ClientColor{135, 175, 255};
const QString ClientPrefix = QStringLiteral("vorn: ");

// Written only when the server has no file yet; every rule in it is a
// comment, so that it changes nothing until the player writes one.
constexpr char Example[] = R"(-- Scripts for this server, run after init.lua each time you connect.
-- Saved while connected, this file is loaded again at once.
--
-- An alias: "gt hello" sends "say hello to the guild".
-- vorn.alias("^gt (.*)$", "say $1 to the guild")
--
-- A trigger, anchored with ^ so that another player's words cannot fire it:
-- vorn.trigger("^You are hungry\\.$", function(line, captures) vorn.send("eat bread") end)
--
-- A highlight, and a gag:
-- vorn.highlight("\\bgold\\b", "yellow")
-- vorn.gag("^\\[OOC\\]")
--
-- A timer every 60 seconds:
-- vorn.timer(60, function() vorn.send("save") end, true)
)";

std::string FileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Compared whole rather than hashed: a hash of a large script is longer
// than the comparison, and this runs on the window's thread.
bool SameFiles(const std::vector<TScriptFile>& one, const std::vector<TScriptFile>& other)
{
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const TScriptFile& a, const TScriptFile& b) { return a.Name == b.Name && a.Text == b.Text; });
}

// io reaches files only under the scripts' files folder, made (0700) once
// there are scripts to use it.
TScriptLimits Limits(const std::vector<TScriptFile>& files)
{
    TScriptLimits limits;
    limits.FilesFolder = ScriptsDataFolder();
    QString reason;
    if (!files.empty())
        TStoredFile::MakeFolder(QString::fromStdString(limits.FilesFolder), reason);
    return limits;
}

}  // namespace

TWindowScripts::TWindowScripts(TTerminalText& pane, QObject* parent)
    : QObject(parent)
    , pane_(pane)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TWindowScripts::RunTimers);
    compiler_.setMaxThreadCount(1);
    // What an earlier version wrote one folder too deep comes back within
    // the scripts' reach.
    MoveUpDoubledScriptsFolder(ScriptsDataFolder());
}

TWindowScripts::~TWindowScripts()
{
    // A compile still running posts back to this object.
    ++generation_;
    compiler_.waitForDone();
    pane_.SetLineFilter(nullptr);
}

TTerminalText::TClientLine TWindowScripts::ClientLine(const QString& text)
{
    return {ClientPrefix + text, TTextAttributes{ClientColor, fsItalic}};
}

QString TWindowScripts::Folder()
{
    return TStoredFile::Location(TStorePlace::Config) + QStringLiteral("/scripts");
}

QString TWindowScripts::InitPath()
{
    return Folder() + QStringLiteral("/init.lua");
}

QString TWindowScripts::ServerPath(const TServerIdentity& server)
{
    return Folder() + QLatin1Char('/') + TStoredHistory::ServerStem(server) + QStringLiteral(".lua");
}

bool TWindowScripts::WriteExample(TStorageNotices& notices, const TServerIdentity& server, QString& reason)
{
    if (QFileInfo::exists(ServerPath(server)))
        return true;
    if (!TStoredFile::MakeFolder(Folder(), reason))
        return false;
    const QString name = QStringLiteral("scripts/") + TStoredHistory::ServerStem(server) + QStringLiteral(".lua");
    const TStoredFile file(notices, TStorePlace::Config, name, QStringLiteral("the example script"));
    // Made under the lock: a file another client made meanwhile is kept.
    if (file.Update([](const QByteArray& current) { return current.isEmpty() ? QByteArray(Example) : current; }))
        return true;
    reason = QStringLiteral("it could not be written");
    return false;
}

// --- Loading ----------------------------------------------------------------

std::vector<TScriptFile> TWindowScripts::ReadFiles() const
{
    std::vector<TScriptFile> files;
    if (!server_)
        return files;
    for (const QString& path : {InitPath(), ServerPath(*server_)}) {
        if (QFileInfo::exists(path))
            files.push_back({QFileInfo(path).fileName().toStdString(), FileText(path)});
    }
    return files;
}

void TWindowScripts::Start(const TServerIdentity& server)
{
    Stop();
    server_ = server;
    Watch();
    const std::vector<TScriptFile> files = ReadFiles();
    session_ = std::make_unique<TScriptSession>(*this, Limits(files));
    loaded_ = files;
    if (files.empty())
        return;
    stage_ = TLoadStage::lsFirstLoad;
    Compile(files);
}

void TWindowScripts::Stop()
{
    ++generation_;
    stage_ = TLoadStage::lsDecided;
    pane_.SetLineFilter(nullptr);
    timer_.stop();
    delete watcher_;
    watcher_ = nullptr;
    session_.reset();
    server_.reset();
}

void TWindowScripts::Reload()
{
    if (!session_)
        return;
    Watch();
    const std::vector<TScriptFile> files = ReadFiles();
    loaded_ = files;
    if (!files.empty()) {
        Compile(files);
        return;
    }
    // The files went: so do their rules, and a load still running.
    ++generation_;
    session_->Unload();
    FollowState();
    Decided({});
}

void TWindowScripts::Compile(const std::vector<TScriptFile>& files)
{
    const unsigned generation = ++generation_;
    compiler_.start([this, files, generation, limits = Limits(files), before = BeforeCompile] {
        if (before)
            before();
        TPreparation prepared = TScriptSession::Prepare(files, limits);
        QMetaObject::invokeMethod(
            this,
            [this, prepared, generation] {
                if (generation == generation_)
                    Adopt(prepared);
            },
            Qt::QueuedConnection);
    });
}

void TWindowScripts::AwaitLoad()
{
    compiler_.waitForDone();
    // The finished load's result waits in the event queue.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TWindowScripts::Adopt(TPreparation prepared)
{
    const std::string error = session_->Adopt(std::move(prepared));
    if (!error.empty())
        CarryOutNow({THostCall::TWhat::hcReport, error, {}, {}});
    FollowState();
    Reschedule();
    Decided(error);
}

void TWindowScripts::Decided(const std::string& error)
{
    stage_ = TLoadStage::lsDecided;
    emit Loaded(QString::fromStdString(error));
}

bool TWindowScripts::HasRules() const
{
    return session_ && session_->State() != TScriptState::ssEmpty;
}

bool TWindowScripts::WaitForPatterns(std::chrono::milliseconds limit)
{
    return !session_ || session_->WaitForPatterns(limit);
}

void TWindowScripts::FollowState()
{
    pane_.SetLineFilter(HasRules() ? this : nullptr);
}

void TWindowScripts::Watch()
{
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::fileChanged, this, &TWindowScripts::FilesChanged);
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &TWindowScripts::FilesChanged);
    }
    // Editors save by replacing the file, which ends a watch on it, and a
    // file may appear later: the folder is watched too, and every path is
    // added again after each change (adding one watched already is a no-op).
    QStringList paths;
    for (const QString& path : {TStoredFile::Location(TStorePlace::Config), Folder(), InitPath(),
                                server_ ? ServerPath(*server_) : QString()}) {
        if (!path.isEmpty() && QFileInfo::exists(path) && !watcher_->files().contains(path) &&
            !watcher_->directories().contains(path))
            paths << path;
    }
    if (!paths.isEmpty())
        watcher_->addPaths(paths);
}

void TWindowScripts::FilesChanged()
{
    if (!session_)
        return;
    Watch();
    // Another server's file, or a save that changed nothing, is no reload.
    if (!SameFiles(ReadFiles(), loaded_))
        Reload();
}

// --- Calls from the window ----------------------------------------------------

std::vector<std::string> TWindowScripts::Command(const QString& typed)
{
    // What was typed, as the send path encodes it (a lone surrogate as
    // U+FFFD, not as QString's '?').
    std::string utf8;
    utf8::Assign(Units(typed), utf8);
    if (!HasRules())
        return {utf8};
    std::vector<std::string> commands = session_->Command(utf8);
    Reschedule();
    return commands;
}

TTerminalText::TFilteredLine TWindowScripts::LineEnded(QStringView line)
{
    const std::u16string_view units = Units(line);
    const std::string_view utf8 = EncodeLine(units, utf8_);
    TLineOutcome outcome = session_->Line(utf8);
    TTerminalText::TFilteredLine decision{std::move(outcome.Verdict), {}};
    for (const THostCall& call : outcome.Effects)
        CarryOut(call, [&](TTerminalText::TClientLine client) { decision.After.push_back(std::move(client)); });
    // The rules count UTF-8 bytes, the pane UTF-16 units.
    for (THighlightSpan& span : decision.Verdict.Highlights) {
        const std::size_t from = utf8::UnitOfOffset(units, span.Start);
        span.Length = utf8::UnitOfOffset(units, span.Start + span.Length) - from;
        span.Start = from;
    }
    return decision;
}

std::vector<TTerminalText::TClientLine> TWindowScripts::PromptShown(QStringView prompt)
{
    // As the send path encodes it: a lone surrogate as U+FFFD, not as '?'.
    utf8::Assign(Units(prompt), utf8_);
    std::vector<TTerminalText::TClientLine> lines;
    for (const THostCall& call : session_->Prompt(utf8_))
        CarryOut(call, [&](TTerminalText::TClientLine client) { lines.push_back(std::move(client)); });
    return lines;
}

void TWindowScripts::ChunkHandled()
{
    if (HasRules())
        Reschedule();
}

// --- Timers -------------------------------------------------------------------

void TWindowScripts::Reschedule()
{
    const std::optional<TScriptClock::time_point> next = session_ ? session_->NextTimer() : std::nullopt;
    if (!next) {
        timer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - TScriptClock::now());
    timer_.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void TWindowScripts::RunTimers()
{
    if (!session_)
        return;
    session_->RunTimers(TScriptClock::now());
    Reschedule();
}

// --- The host -------------------------------------------------------------------

void TWindowScripts::Send(const std::string& command)
{
    if (OnSend)
        OnSend(command);
}

void TWindowScripts::Echo(const std::string& text)
{
    CarryOutNow({THostCall::TWhat::hcEcho, text, {}, {}});
}

void TWindowScripts::Report(const std::string& message)
{
    CarryOutNow({THostCall::TWhat::hcReport, message, {}, {}});
}

void TWindowScripts::Speak(const std::string& text, TSpeech urgency)
{
    CarryOutNow({THostCall::TWhat::hcSpeak, text, urgency, {}});
}

void TWindowScripts::Capture(const std::string& buffer, const std::string& line)
{
    CarryOutNow({THostCall::TWhat::hcCapture, line, {}, buffer});
}

void TWindowScripts::CarryOutNow(const THostCall& call)
{
    CarryOut(call, [this](const TTerminalText::TClientLine& client) {
        if (OnClientLine)
            OnClientLine(client);
    });
}

void TWindowScripts::CarryOut(const THostCall& call, const std::function<void(TTerminalText::TClientLine)>& show)
{
    const QString text = QString::fromStdString(call.Text);
    switch (call.What) {
    case THostCall::TWhat::hcSend:
        Send(call.Text);
        return;
    case THostCall::TWhat::hcSpeak:
        if (OnSpeak)
            OnSpeak(text, call.Urgency);
        return;
    case THostCall::TWhat::hcCapture:
        if (OnCapture)
            OnCapture(QString::fromStdString(call.Buffer), text);
        return;
    case THostCall::TWhat::hcEcho:
    case THostCall::TWhat::hcReport:
        break;
    }
    // Several lines of one echo are as many client lines, each marked.
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (const QString& part : parts)
        show(ClientLine(part));
    // An error is told once where the player reads and hears, and kept
    // where one who missed it finds it.
    if (call.What == THostCall::TWhat::hcReport && OnCapture) {
        for (const QString& part : parts)
            OnCapture(QLatin1String(ErrorsBuffer), part);
    }
}
