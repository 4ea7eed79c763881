// The one way stored files are kept: private folders, owner-only files,
// atomic replacement, a broken file set aside, a failed write told once
// and after the handler, and no update lost between two clients.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/QtPrinters.h"
#include "tests/window/StorageFixture.h"
#include "window/Storage.h"

namespace {

constexpr int kDeadlineMs = 20000;

// A file whose every line starts with "ok".
bool AllLinesOk(const QByteArray& content)
{
    for (const QByteArray& line : content.split('\n'))
        if (!line.isEmpty() && !line.startsWith("ok"))
            return false;
    return true;
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

unsigned Mode(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

class StorageTest : public TStorageFixture {
protected:
    // Lets the queued notices through.
    void Settle() { QCoreApplication::processEvents(); }
};

TEST_F(StorageTest, FilesAndFoldersAreTheUsersAloneWhateverTheUmask)
{
    const mode_t old = ::umask(022);
    const TStoredFile file(notices, TStorePlace::Data, QStringLiteral("history/one"), QStringLiteral("the history"));
    ASSERT_TRUE(file.Update([](const QByteArray&) { return QByteArray("ok 1\n"); }));
    ::umask(old);

    EXPECT_EQ(file.Path(), folders.Data() + QStringLiteral("/vorn-client/history/one"));
    EXPECT_EQ(Contents(file.Path()), QByteArray("ok 1\n"));
    EXPECT_EQ(Mode(file.Path()), 0600u);
    // Every folder made on the way, the per-user base included.
    for (const QString& folder : {folders.Data(), folders.Data() + QStringLiteral("/vorn-client"),
                                  folders.Data() + QStringLiteral("/vorn-client/history")})
        EXPECT_EQ(Mode(folder), 0700u) << folder.toStdString();
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(StorageTest, AFileLeftTooOpenIsTightenedWhenReplaced)
{
    const TStoredFile file(notices, TStorePlace::Config, QStringLiteral("recent"), QStringLiteral("the list"));
    Put(file.Path(), "ok old\n");
    QFile::setPermissions(file.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    ASSERT_TRUE(file.Update([](const QByteArray& current) { return current + "ok new\n"; }));
    EXPECT_EQ(Contents(file.Path()), QByteArray("ok old\nok new\n"));
    EXPECT_EQ(Mode(file.Path()), 0600u);
}

TEST_F(StorageTest, AMissingFileReadsEmptyAndIsNotMade)
{
    const TStoredFile file(notices, TStorePlace::Config, QStringLiteral("recent"), QStringLiteral("the list"), AllLinesOk);
    EXPECT_TRUE(file.Read().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file.Path()));
    Settle();
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(StorageTest, ABrokenFileIsSetAsideNeverOverwrittenAndToldOnce)
{
    const TStoredFile file(notices, TStorePlace::Config, QStringLiteral("recent"), QStringLiteral("the list of recent servers"),
                           AllLinesOk);
    Put(file.Path(), "ok 1\ngarbage\n");

    EXPECT_TRUE(file.Read().isEmpty());  // the defaults
    EXPECT_FALSE(QFileInfo::exists(file.Path()));
    const QStringList aside =
        QDir(QFileInfo(file.Path()).path()).entryList({QStringLiteral("recent.broken-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = QFileInfo(file.Path()).path() + QLatin1Char('/') + aside.front();
    EXPECT_EQ(Contents(asidePath), QByteArray("ok 1\ngarbage\n"));

    // Told after the call has returned, not inside it; once.
    EXPECT_TRUE(told.isEmpty());
    Settle();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().startsWith(QStringLiteral("The list of recent servers could not be read")));
    EXPECT_TRUE(told.front().contains(asidePath)) << told.front().toStdString();

    // Broken again within the same second: a second name, the first kept, no
    // second message.
    Put(file.Path(), "garbage again\n");
    ASSERT_TRUE(file.Update([](const QByteArray& current) { return current + "ok 2\n"; }));
    EXPECT_EQ(Contents(file.Path()), QByteArray("ok 2\n"));
    EXPECT_EQ(Contents(asidePath), QByteArray("ok 1\ngarbage\n"));
    EXPECT_EQ(QDir(QFileInfo(file.Path()).path()).entryList({QStringLiteral("recent.broken-*")}, QDir::Files).size(),
              2);
    Settle();
    EXPECT_EQ(told.size(), 1);
}

TEST_F(StorageTest, AnUnwritableFolderFailsTheWriteAndTellsOnce)
{
    // A plain file where the per-user folder should be: no one, not even
    // root, can make a folder below it.
    Put(folders.Config(), "not a folder");
    const TStoredFile file(notices, TStorePlace::Config, QStringLiteral("recent"), QStringLiteral("the list of recent servers"));
    EXPECT_FALSE(file.Update([](const QByteArray&) { return QByteArray("ok\n"); }));
    EXPECT_FALSE(file.Update([](const QByteArray&) { return QByteArray("ok\n"); }));
    EXPECT_TRUE(file.Read().isEmpty());
    EXPECT_TRUE(told.isEmpty());
    Settle();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().startsWith(QStringLiteral("The list of recent servers could not be saved")))
        << told.front().toStdString();
    EXPECT_TRUE(told.front().contains(QStringLiteral("Play goes on")));
}

TEST_F(StorageTest, TwoProcessesWritingAtOnceLoseNoUpdate)
{
    constexpr int kEach = 150;
    const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/storage_writer");
    ASSERT_TRUE(QFileInfo(writer).isExecutable()) << writer.toStdString();
    // fork and exec from our own code: a sanitizer follows fork, not the
    // vfork-like clone that QProcess uses.
    const auto spawn = [&](const char* tag) {
        const QByteArray program = QFile::encodeName(writer);
        const QByteArray count = QByteArray::number(kEach);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.constData(), program.constData(), "shared", tag, count.constData(), nullptr);
            ::_exit(127);
        }
        return pid;
    };
    const auto exitCode = [](pid_t pid) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };
    const pid_t first = spawn("a");
    const pid_t second = spawn("b");
    EXPECT_EQ(exitCode(first), 0);
    EXPECT_EQ(exitCode(second), 0);

    const TStoredFile file(notices, TStorePlace::Config, QStringLiteral("shared"), QStringLiteral("the test file"));
    const QList<QByteArray> lines = file.Read().split('\n');
    ASSERT_EQ(lines.size(), 2 * kEach + 1);
    for (const char* tag : {"a", "b"}) {
        int next = 0;  // each writer's own lines stay in its order
        for (const QByteArray& line : lines) {
            if (line.startsWith(QByteArray(tag) + '-')) {
                EXPECT_EQ(line, QByteArray(tag) + '-' + QByteArray::number(next));
                ++next;
            }
        }
        EXPECT_EQ(next, kEach) << tag;
    }
}

// Closes each storage box as it is shown, noting its caption, text and
// where the focus was meanwhile (the boxes run their own event loop).
class TNoticeCloser : public QObject {
public:
    // Takes the focus while a box is up, as received text takes it to the pane.
    QWidget* Thief = nullptr;
    QStringList Texts;
    QStringList Captions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show && box->objectName() == QStringLiteral("storageNotice")) {
            Texts.append(box->text());
            Captions.append(box->windowTitle());
            if (Thief)
                Thief->setFocus(Qt::OtherFocusReason);
            QTimer::singleShot(0, box, [box] { box->accept(); });
        }
        return false;
    }
};

// The real box: shown after the handler, one at a time, and the focus back
// where the player was once it is closed.
TEST_F(StorageTest, TheBoxComesAfterTheHandlerAndGivesTheFocusBack)
{
    notices.OnShow = nullptr;
    QWidget window;
    auto* box = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    box->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, kDeadlineMs));
    TNoticeCloser closer;
    closer.Thief = other;
    qApp->installEventFilter(&closer);

    notices.Tell(QStringLiteral("test:one"), QStringLiteral("First"));
    notices.Tell(QStringLiteral("test:one"), QStringLiteral("First again"));
    notices.Tell(QStringLiteral("test:two"), QStringLiteral("Second"));
    EXPECT_TRUE(closer.Texts.isEmpty());  // nothing inside the caller

    EXPECT_TRUE(QTest::qWaitFor([&] { return closer.Texts.size() == 2 && !QApplication::activeModalWidget(); },
                                kDeadlineMs));
    qApp->removeEventFilter(&closer);
    EXPECT_EQ(closer.Texts, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_EQ(closer.Captions, (QStringList{QStringLiteral("VORN Client"), QStringLiteral("VORN Client")}));
    // Inside the window (whose activation the window manager gives back).
    EXPECT_EQ(window.focusWidget(), box);
}

}  // namespace
