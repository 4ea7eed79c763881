// Speech in the background under a flood: 10,000 lines (VORN_BENCH_SPEECH_LINES)
// reach the real window (offscreen) while another window is active and
// "Speak while in the background" is on, speaking through a real
// speech-dispatcher of the run's own (espeak-ng into libao's null device,
// started in a private runtime folder and stopped at the end). Prints what
// was spoken, how long the queue grew (VORN_BENCH_SPEECH_OFF=1: the speech off), how many texts it held, how long the
// speech went on after the flood, and the process's memory.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <signal.h>

#include "tests/support/ProcessProbe.h"
#include "terminal/TerminalView.h"
#include "window/PlayByEar.h"
#include "window/SpeechDispatcher.h"
#include "window/mainform.h"

namespace {

// The real output, with what it was asked to say recorded.
class TRecordedDispatcher : public TSpeechOutput {
public:
    TSpeechDispatcher Dispatcher;
    QStringList Said;

    bool Open() override { return Dispatcher.Open(); }
    bool Say(const QString& text) override
    {
        Said << text;
        return Dispatcher.Say(text);
    }
    void Stop() override { Dispatcher.Stop(); }
};

bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    const QString runtime = QDir::tempPath() + QStringLiteral("/vorn-speech-bench-") + QString::number(getpid());
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WriteFile(home.path() + "/.libao", "default_driver=null\n");
    WriteFile(home.path() + "/config/speech-dispatcher/speechd.conf",
              "AudioOutputMethod \"libao\"\nAddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
              "DefaultModule espeak-ng\n");

    QApplication app(argc, argv);
    const int lines = qEnvironmentVariableIntValue("VORN_BENCH_SPEECH_LINES") > 0
                          ? qEnvironmentVariableIntValue("VORN_BENCH_SPEECH_LINES")
                          : 10000;
    int status = 0;
    {
        TfrmTelnetDemo form;
        form.show();
        if (!QTest::qWaitForWindowActive(&form))
            return 1;
        auto output = std::make_unique<TRecordedDispatcher>();
        TRecordedDispatcher* recorded = output.get();
        recorded->Dispatcher.OnFinished = [&] { form.PlayByEar->Speech().Finished(); };
        form.PlayByEar->UseOutput(std::move(output));
        // VORN_BENCH_SPEECH_OFF=1: the same flood with the speech off, for
        // the memory the speech itself costs.
        const bool on = qEnvironmentVariableIntValue("VORN_BENCH_SPEECH_OFF") == 0;
        form.PlayByEar->SetSpeakInBackground(on);
        if (on && !recorded->Dispatcher.Open()) {
            std::fprintf(stderr, "speech-dispatcher: %s\n", qPrintable(recorded->Dispatcher.Error()));
            return 1;
        }
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        if (!QTest::qWaitForWindowActive(&elsewhere))
            return 1;

        TBackgroundSpeech& speech = form.PlayByEar->Speech();
        const long rssBefore = probe::StatusKib("VmRSS");
        QElapsedTimer clock;
        clock.start();
        std::size_t mostHeld = 0;
        // Chunks of 50 lines, as a loopback flood comes, the event loop
        // running between them as it does between hand-offs.
        const std::string prose = "Rain drums on the slate roofs of Vorn while the lamplighter hurries";
        for (int first = 0; first < lines; first += 50) {
            std::string chunk;
            for (int i = first; i < std::min(lines, first + 50); ++i)
                chunk += "Line " + std::to_string(i) + ": " + prose + "\r\n";
            form.IdTelnetDemoDataAvailable(*form.IdTelnetDemo, chunk);
            mostHeld = std::max(mostHeld, speech.HeldTexts());
            QCoreApplication::processEvents();
        }
        const qint64 floodMs = clock.elapsed();
        const long rssAfterFlood = probe::StatusKib("VmRSS");
        const bool quiet = QTest::qWaitFor([&] { return !speech.Speaking() && speech.Waiting() == 0; }, 300000);
        const qint64 quietMs = clock.elapsed();

        std::printf("lines in the flood:            %d (the pane holds %d)\n", lines,
                    form.Memo1->Terminal().LineCount() - 1);
        std::printf("flood handed to the window in: %lld ms\n", static_cast<long long>(floodMs));
        std::printf("utterances spoken:             %lld\n", static_cast<long long>(recorded->Said.size()));
        for (const QString& text : recorded->Said)
            std::printf("  said: %s\n", qPrintable(text.left(90)));
        std::printf("most lines waiting at once:    %d\n", speech.MostWaiting());
        std::printf("most texts held by the queue:  %zu\n", mostHeld);
        std::printf("speech over after:             %lld ms%s\n", static_cast<long long>(quietMs),
                    quiet ? "" : " (still speaking at the deadline)");
        std::printf("VmRSS before / after flood:    %ld / %ld KiB (+%ld)\n", rssBefore, rssAfterFlood,
                    rssAfterFlood - rssBefore);
        std::printf("VmHWM:                         %ld KiB\n", probe::StatusKib("VmHWM"));
        status = quiet ? 0 : 2;
    }
    // The daemon started for this run: the one whose socket is in its folder.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        const int pid = entry.toInt();
        if (pid > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(runtime.toLocal8Bit()))
            kill(pid, SIGTERM);
    }
    QDir(runtime).removeRecursively();
    return status;
}
