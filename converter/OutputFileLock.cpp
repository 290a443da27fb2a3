/*
 * One process-wide set under a mutex holds the output files being written. Construction waits
 * until its file is absent and then adds it; destruction removes it.
 */
#include "OutputFileLock.h"

#include <QSet>
#include <condition_variable>
#include <mutex>

namespace {

struct FilesInUse
{
    std::mutex mutex;
    std::condition_variable released;
    QSet<QString> files;
};

FilesInUse& InUse()
{
    static FilesInUse inUse;
    return inUse;
}

} // namespace

TOutputFileLock::TOutputFileLock(QString file) : outputFile(std::move(file))
{
    std::unique_lock lock(InUse().mutex);
    InUse().released.wait(lock, [this] { return !InUse().files.contains(outputFile); });
    InUse().files.insert(outputFile);
}

TOutputFileLock::~TOutputFileLock()
{
    {
        std::lock_guard lock(InUse().mutex);
        InUse().files.remove(outputFile);
    }
    // notify_all wakes waiters for other files too, and each rechecks its own file.
    InUse().released.notify_all();
}
