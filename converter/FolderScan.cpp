/*
 * Finds the .rar files in a root folder, either at the top level or in all subfolders, and
 * converts each through ConvertArchive. The conversions run one by one on this thread, or as tasks
 * with at most run_num live at once. Every task shares the stack's counters and root folder by
 * reference, so all started tasks are waited on before returning.
 */
#include "Directory.h"
#include "SysUtils.h"
#include "Tasks.h"
#include "Threading.h"
#include "Unit1.h"

#include <vector>

namespace {

// Completed, canceled and faulted tasks all count as finished, so Prune drops every task that is
// no longer running.
bool Finished(const ITaskRef& task)
{
    const TTaskStatus status = task->Status();
    return status == TTaskStatus::Completed || status == TTaskStatus::Canceled ||
           status == TTaskStatus::Exception;
}

void Prune(std::vector<ITaskRef>& tasks)
{
    std::erase_if(tasks, Finished);
}

// Archive tasks refer to the run's counters and folder text; whatever way the dispatch ends,
// none may outlive them.
class TStartedTasks
{
public:
    explicit TStartedTasks(std::vector<ITaskRef>& started) : tasks(started) {}
    ~TStartedTasks() { WaitForAll(); }
    TStartedTasks(const TStartedTasks&) = delete;
    TStartedTasks& operator=(const TStartedTasks&) = delete;

    void WaitForAll()
    {
        for (const ITaskRef& task : tasks) {
            try {
                task->Wait();
            } catch (...) {
                // A failed archive task has written its own lines; the run goes on.
            }
        }
    }

private:
    std::vector<ITaskRef>& tasks;
};

} // namespace

void TForm1::ProcessFolder(const QString& rootFolder)
{
    const TStringDynArray archives =
        chkRecursive->Checked() ? TDirectory::GetFiles(rootFolder, QStringLiteral("*.rar"),
                                                       TSearchOption::soAllDirectories)
                                : TDirectory::GetFiles(rootFolder, QStringLiteral("*.rar"));
    const auto count = static_cast<std::int64_t>(archives.size());

    if (count == 0) {
        AddLog(QStringLiteral("找不到任何 .rar 檔案。"));
        TThread::Synchronize(nullptr,
                             [this] { lblStatus->SetCaption(QStringLiteral("找不到檔案")); });
        return;
    }

    AddLog("找到 " + IntToStr(count) + " 個 .rar 檔案" +
           (chkRecursive->Checked() ? QStringLiteral("（含所有子資料夾）") : QString()) +
           "，開始轉換...");
    TThread::Synchronize(nullptr, [this, &archives] {
        ProgressBar1->SetMax(static_cast<int>(archives.size()));
        ProgressBar1->SetPosition(0);
    });

    std::int32_t successCount = 0;
    std::int32_t processedCount = 0;

    if (!chkMultiThread->Checked()) {
        for (std::int64_t i = 0; i < count && !stopRequested.load(); ++i) {
            ConvertArchive(archives[i], rootFolder, successCount, processedCount);
        }
    } else {
        const std::int32_t taskLimit = StrToInt(run_num->Text());
        std::vector<ITaskRef> tasks;
        tasks.reserve(static_cast<std::size_t>(taskLimit));
        // Declared after tasks, so it is destroyed first and still waits on them if an exception
        // leaves this block.
        TStartedTasks started(tasks);
        for (std::int64_t i = 0; i < count && !stopRequested.load(); ++i) {
            Prune(tasks);
            // With a limit of 8, a ninth task waits here, polling and pruning every 40 ms, until
            // one of the eight finishes or a stop is requested.
            while (static_cast<std::int64_t>(tasks.size()) >= taskLimit) {
                if (stopRequested.load()) {
                    break;
                }
                Sleep(40);
                Prune(tasks);
            }
            if (stopRequested.load()) {
                break;
            }
            tasks.push_back(TTask::Run(
                [this, archive = archives[i], &rootFolder, &successCount, &processedCount] {
                    // A task queued before a stop skips its archive and adds to neither counter.
                    if (stopRequested.load()) {
                        return;
                    }
                    ConvertArchive(archive, rootFolder, successCount, processedCount);
                }));
        }
        // Waiting here makes the counts final before the summary, so the destructor's later wait
        // finds an empty list.
        started.WaitForAll();
        tasks.clear();
    }

    AddLog(QStringLiteral("===================================="));
    // After a stop, the summary reports processed rather than successful archives, since skipped
    // ones count in neither.
    if (!stopRequested.load()) {
        AddLog("全部完成！成功轉換 " + IntToStr(successCount) + " / " + IntToStr(count) +
               " 個檔案");
    } else {
        AddLog("任務已由使用者中斷！已處理 " + IntToStr(processedCount) + " / " + IntToStr(count) +
               " 個檔案");
    }
    TThread::Synchronize(nullptr, [this] {
        lblStatus->SetCaption(stopRequested.load() ? QStringLiteral("已中斷")
                                                   : QStringLiteral("轉換完成"));
    });
}
