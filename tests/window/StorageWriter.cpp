// A second client for the storage tests: appends COUNT lines "TAG-N" to the
// config file NAME, one read-modify-write each, so that two of these running
// at once show whether an update is ever lost.

#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "window/Storage.h"
#include "window/StorageNotices.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: storage_writer NAME TAG COUNT\n");
        return 2;
    }
    // No event loop shows a notice here: a failed write is the exit status.
    TStorageNotices notices;
    const TStoredFile file(notices, TStorePlace::Config, QString::fromLocal8Bit(argv[1]), QStringLiteral("the test file"));
    const QByteArray tag(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        const bool written = file.Update(
            [&](const QByteArray& current) { return current + tag + '-' + QByteArray::number(i) + '\n'; });
        if (!written)
            return 1;
    }
    return 0;
}
