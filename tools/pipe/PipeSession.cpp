#include "PipeSession.h"

#include "engine/CertificatePins.h"
#include "platform/ClientFolders.h"
#include "script/ScriptsFolder.h"
#include "platform/net/IdTLSIOHandlerSocket.h"
#include "platform/threads/IdSync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const char* CommandName(TIdTelnetCommand status)
{
    switch (status) {
    case tncNoLocalEcho:
        return "tncNoLocalEcho\n";
    case tncLocalEcho:
        return "tncLocalEcho\n";
    case tncEcho:
        return "tncEcho\n";
    }
    return "?\n";
}

bool WriteAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void WriteError(const std::string& line)
{
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

// What went wrong, in words: a socket error is named by its text alone (its
// number means something to the engine, not to a person), and the lines of a
// longer message are indented under the first.
std::string PlainReason(const Exception& e)
{
    static const std::string kSocketError = "Socket Error # ";
    std::string message = e.Message();
    const std::size_t lineEnd = message.find("\r\n");
    if (message.rfind(kSocketError, 0) == 0) {
        const std::string number = message.substr(kSocketError.size(), lineEnd - kSocketError.size());
        if (lineEnd == std::string::npos || lineEnd + 2 == message.size())
            return "socket error " + number;
        return message.substr(lineEnd + 2);
    }
    for (std::size_t at = lineEnd; at != std::string::npos; at = message.find("\r\n", at))
        message.replace(at, 2, "\n  ");
    return message;
}

}  // namespace

PipeSession::PipeSession(PipeOptions options) : options_(std::move(options))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }

    // Signals are taken through a descriptor; blocked before any thread
    // starts, so no thread of the engine receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signalFd_ = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    const int wakeWrite = wakeWrite_;
    SetMainThreadWakeUp([wakeWrite] {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    });

    telnet_.Host = options_.host;
    telnet_.Port = options_.port;
    telnet_.Transport = options_.transport;
    for (const std::string& fingerprint : options_.trusted)
        telnet_.TrustedCertificates.Trust(options_.host, options_.port, fingerprint);
    telnet_.Terminal = options_.terminal;
    telnet_.WriteTimeout = options_.writeTimeoutMs;
    telnet_.OnDataAvailable = [this](TIdTelnet&, const std::string& buffer) { Received(buffer); };
    telnet_.OnPromptMarks = [this](TIdTelnet&, const std::vector<std::size_t>& offsets) { promptMarks_ = offsets; };
    telnet_.OnEchoChange = [this](TIdTelnet&, TIdTelnetCommand status) { ReportEcho(status); };
    telnet_.OnSessionEnded = [this](TIdTelnet&, TIdTelnetSessionEnd reason, const Exception& cause) {
        ended_ = reason;
        if (reason == tseConnectionBroken)
            endFailure_ = FailureText("the connection to " + LinkOf(IdentityOf(telnet_)) + " failed", cause);
    };
}

void PipeSession::ReportEcho(TIdTelnetCommand status)
{
    if (options_.debug) {
        WriteError(CommandName(status));
        return;
    }
    // Told when it changes: a person wants to know that what they type next
    // is hidden (a password, most often), not every time the server says so.
    const bool serverEchoes = status == tncNoLocalEcho;
    if (serverEchoes == serverEchoes_)
        return;
    serverEchoes_ = serverEchoes;
    WriteError(serverEchoes ? "vorn-pipe: the server now echoes what is typed (and may hide it)\n"
                            : "vorn-pipe: the server no longer echoes what is typed\n");
}

std::string PipeSession::FailureText(const std::string& what, const Exception& e) const
{
    if (options_.debug)
        return std::string(e.ClassName()) + ": " + e.Message() + "\n";
    return "vorn-pipe: " + what + ": " + PlainReason(e) + "\n";
}

void PipeSession::ReportFailure(const std::string& what, const Exception& e) const
{
    WriteError(FailureText(what, e));
}

PipeSession::~PipeSession()
{
    telnet_.Disconnect();
    SetMainThreadWakeUp({});
    for (int fd : {wakeRead_, wakeWrite_, signalFd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool PipeSession::LoadScript()
{
    if (options_.script.empty())
        return true;
    std::ifstream file(options_.script, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        const std::string line = "vorn-pipe: cannot read the script " + options_.script + "\n";
        WriteAll(STDERR_FILENO, line.data(), line.size());
        return false;
    }
    TScriptLimits limits;
    limits.FilesFolder = ScriptsDataFolder();
    MoveUpDoubledScriptsFolder(limits.FilesFolder);
    script_ = std::make_unique<TScriptSession>(static_cast<TScriptHost&>(*this), limits);
    const std::string name = options_.script.substr(options_.script.find_last_of('/') + 1);
    // Run now, so that a script that does not load ends the run before it
    // connects; put in force once connected, when what its top level sent
    // can go out.
    prepared_ = TScriptSession::Prepare({{name, text.str()}}, limits);
    if (!prepared_->Error.empty()) {
        const std::string line = "vorn-pipe: the script does not load: " + prepared_->Error + "\n";
        WriteAll(STDERR_FILENO, line.data(), line.size());
        return false;
    }
    scriptedText_ = std::make_unique<TScriptedText>(*script_);
    return true;
}

// A chunk that held IAC GA or IAC EOR comes with its marks (OnPromptMarks,
// just before its text); in one without, the last line, when it has no line
// end, is taken for a prompt (TScriptedText's rule when no marks are given).
// Without a script the bytes are written at once: the write is all there is
// to do, and nothing would be gained by holding it.
void PipeSession::Received(const std::string& buffer)
{
    if (!scriptedText_) {
        WriteOut(buffer);
        return;
    }
    if (receivedPending_)
        WriteReceived();
    receivedText_.assign(buffer);  // the engine's buffer is refilled by the next read
    receivedMarks_ = std::move(promptMarks_);
    promptMarks_.reset();
    receivedPending_ = true;
}

void PipeSession::WriteReceived()
{
    if (!receivedPending_)
        return;
    receivedPending_ = false;
    WriteOut(scriptedText_->Received(receivedText_, receivedMarks_ ? &*receivedMarks_ : nullptr));
}

// A rule's send that fails is the connection's failure, not the rule's: the
// run ends as when a line of stdin cannot be sent.
void PipeSession::Send(const std::string& command)
{
    try {
        SendTyped(command + "\r");
    } catch (const Exception& e) {
        if (!sendFailure_)
            sendFailure_ = FailureText("cannot send to the server", e);
        throw;
    }
}

void PipeSession::Echo(const std::string& text)
{
    const std::string line = "vorn: " + text + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

void PipeSession::Speak(const std::string& text, TSpeech)
{
    Echo(text);
}

void PipeSession::Report(const std::string& message)
{
    const std::string line = "vorn-pipe: script: " + message + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

int PipeSession::PollTimeout() const
{
    if (!script_)
        return -1;
    // The build tells nobody when it ends: looked at while it runs.
    const int patternsCheck = options_.debug && !patternsReported_ ? 50 : -1;
    const auto next = script_->NextTimer();
    if (!next)
        return patternsCheck;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - TScriptClock::now());
    const int timer = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1 << 30));
    return patternsCheck < 0 ? timer : std::min(timer, patternsCheck);
}

void PipeSession::ReportPatternsBuilt()
{
    if (!options_.debug || !script_ || patternsReported_ || !script_->WaitForPatterns(std::chrono::milliseconds(0)))
        return;
    patternsReported_ = true;
    WriteError("vorn-pipe: the script's patterns are built\n");
}

void PipeSession::WriteOut(const std::string& bytes)
{
    if (!stdoutBroken_ && !WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()))
        stdoutBroken_ = true;
}

PipeSession::Outcome PipeSession::ServeHandOffs()
{
    char drain[256];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
    CheckSynchronize();
    WriteReceived();
    if (stdoutBroken_) {
        WriteError("vorn-pipe: cannot write to standard output\n");
        return Outcome::Failed;
    }
    if (!ended_)
        return Outcome::Running;
    switch (*ended_) {
    case tseConnectionEnded:
        return Outcome::Finished;
    case tseReceivingFailed:
        WriteError("vorn-pipe: receiving ended with the connection still open\n");
        return Outcome::Failed;
    case tseConnectionBroken:
        WriteError(endFailure_);
        return Outcome::Failed;
    }
    return Outcome::Failed;
}

PipeSession::Outcome PipeSession::SendInput()
{
    char bytes[4096];
    const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return Outcome::Running;
    try {
        if (count <= 0) {
            stdinOpen_ = false;  // keep receiving until the server closes
            // An unfinished last line goes as it was typed, unaliased.
            SendTyped(typedLine_);
            typedLine_.clear();
            return Outcome::Running;
        }
        if (script_ && !options_.raw)
            SendLines(std::string_view(bytes, static_cast<std::size_t>(count)));
        else
            SendTyped(std::string_view(bytes, static_cast<std::size_t>(count)));
    } catch (const Exception& e) {
        ReportFailure("cannot send to the server", e);
        return Outcome::Failed;
    }
    return Outcome::Running;
}

// Line by line, the line feed becomes what Enter sends in the window.
void PipeSession::SendTyped(std::string_view bytes)
{
    if (options_.raw) {
        telnet_.SendTyped(bytes);
        return;
    }
    std::string typed(bytes);
    std::replace(typed.begin(), typed.end(), '\n', '\r');
    telnet_.SendTyped(typed);
}

// With a script, each whole line of stdin goes through the aliases; what
// they make is sent, one command a line.
PipeSession::Outcome PipeSession::SendLines(std::string_view bytes)
{
    typedLine_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = typedLine_.find('\n', start)) != std::string::npos; start = end + 1) {
        for (const std::string& command : script_->Command(typedLine_.substr(start, end - start)))
            SendTyped(command + "\r");
    }
    typedLine_.erase(0, start);
    return Outcome::Running;
}

int PipeSession::Run()
{
    // Nobody is there to be asked: a certificate that does not verify ends
    // the session unless --trust named it or the window pinned its key for
    // this server; the fingerprint to name is shown. The pins are only read
    // here: accepting a key is the player's decision, in the window.
    TCertificatePins pins;
    try {
        pins = ReadCertificatePins(CertificatePinsPath());
    } catch (const ECertificatePinsError& e) {
        WriteError("vorn-pipe: the certificate pins are not used: " + e.Message() + "\n");
    }
    std::string refusedFingerprint;
    std::string keyChanged;
    telnet_.OnVerifyCertificate = [&](TIdTCPConnection&, const TIdCertificateProblem& problem) {
        const TServerIdentity server = IdentityOf(telnet_);
        const TPinMatch match = pins.Match(server, problem.KeyFingerprint);
        if (match == pmSameKey)
            return true;
        if (match == pmKeyChanged)
            keyChanged = "vorn-pipe: the key of " + LinkOf(server) +
                         " has changed, which can mean that someone is in between.\n  pinned key: " +
                         *pins.Find(server) + "\n  new key:    " + problem.KeyFingerprint + "\n";
        refusedFingerprint = problem.Fingerprint;
        return false;
    };
    try {
        telnet_.Connect(options_.timeoutMs);
    } catch (const Exception& e) {
        ReportFailure("cannot connect to " + LinkOf(IdentityOf(telnet_)), e);
        WriteError(keyChanged);
        if (!refusedFingerprint.empty())
            WriteError("vorn-pipe: --trust " + refusedFingerprint + " accepts this certificate\n");
        return 1;
    }
    if (prepared_)
        script_->Adopt(*std::exchange(prepared_, std::nullopt));

    for (;;) {
        pollfd fds[3] = {
            {wakeRead_, POLLIN, 0},
            {signalFd_, POLLIN, 0},
            {stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0},
        };
        // Hand-offs posted before the wake-up callback was in place, or while
        // the last ones were served, are picked up here.
        Outcome outcome = ServeHandOffs();
        ReportPatternsBuilt();
        if (outcome == Outcome::Running) {
            if (::poll(fds, 3, PollTimeout()) < 0 && errno != EINTR)
                outcome = Outcome::Failed;
            else if (script_ && script_->NextTimer() && *script_->NextTimer() <= TScriptClock::now())
                script_->RunTimers(TScriptClock::now());
            else if (fds[1].revents != 0)
                outcome = Outcome::Finished;
            else if (fds[2].revents != 0)
                outcome = SendInput();
        }
        if (sendFailure_) {
            WriteError(*sendFailure_);
            outcome = Outcome::Failed;
        }
        if (outcome != Outcome::Running) {
            telnet_.Disconnect();
            WriteReceived();  // a chunk handed on while Disconnect waited
            return outcome == Outcome::Finished ? 0 : 1;
        }
    }
}
