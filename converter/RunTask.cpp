#include "Dialogs.h"
#include "Threading.h"
#include "Unit1.h"

namespace {

// Tells the window, without waiting, that the run's task is over, however its body ended.
class TRunEndNotice
{
public:
    explicit TRunEndNotice(std::function<void()> onEnd) : notify(std::move(onEnd)) {}
    ~TRunEndNotice()
    {
        try {
            notify();
        } catch (...) {
            // Only exhausted memory gets here; the window then cannot learn that the run ended,
            // which keeps it open rather than freeing it under a task.
        }
    }
    TRunEndNotice(const TRunEndNotice&) = delete;
    TRunEndNotice& operator=(const TRunEndNotice&) = delete;

private:
    std::function<void()> notify;
};

} // namespace

void TForm1::RunInBackground(const QString& folder)
{
    const TRunEndNotice notice([this] { TThread::Queue(nullptr, [this] { RunEnded(); }); });

    TThread::Synchronize(nullptr, [this] { lblStatus->SetCaption(QStringLiteral("轉換中...")); });
    try {
        ProcessFolder(folder);
    } catch (const Exception& failure) {
        AddLog(QStringLiteral("發生例外：") + failure.Message);
        // The box reads the failure while this handler still holds it: the hand-over blocks
        // until the user has closed the box.
        TThread::Synchronize(
            nullptr, [&failure] { ShowMessage(QStringLiteral("發生錯誤：\n") + failure.Message); });
    } catch (...) {
        AddLog(QStringLiteral("發生未知例外！"));
        TThread::Synchronize(nullptr, [] { ShowMessage(QStringLiteral("發生未知錯誤！")); });
    }
    TThread::Synchronize(nullptr, [this] {
        ApplyRunLock(false);
        if (!stopRequested.load()) {
            lblStatus->SetCaption(QStringLiteral("就緒"));
        }
    });
}
