#include "Dialogs.h"
#include "Directory.h"
#include "SysUtils.h"
#include "Tasks.h"
#include "Unit1.h"

#include <memory>

void TForm1::btnSelectFolderClick(TObject* /*Sender*/)
{
    const auto picker = std::make_unique<TFileOpenDialog>(this);
    picker->Options.insert(fdoPickFolders);
    picker->Title = QStringLiteral("請選擇要處理的資料夾");
    if (picker->Execute()) {
        edtFolder->SetText(picker->FileName);
    }
}

void TForm1::btnStartClick(TObject* /*Sender*/)
{
    // Blanks and control characters at the ends of a name are part of it here, not dropped
    // by the system: "data " and "data" are two folders, and the one the text names as it
    // stands is the one meant. Only a text that names none is trimmed.
    const QString typed = edtFolder->Text();
    const QString folder = TDirectory::Exists(typed, true) ? typed : Trim(typed);
    if (folder.isEmpty() || !TDirectory::Exists(folder, true)) {
        ShowMessage(QStringLiteral("請先選擇有效的資料夾！\n目前路徑：") + folder);
        return;
    }
    stopRequested.exchange(false);

    ApplyRunLock(true);

    AddLog(QStringLiteral("開始執行轉換任務..."));
    AddLog(QStringLiteral("目標資料夾：") + folder);

    TTask::Run([this, folder] { RunInBackground(folder); });
    // Counted only once the task exists: a start that failed has no end to wait for, and a
    // count that never came down would refuse every later close.
    ++activeRuns;
    // A close that waited for an earlier run was meant for that run, not for this one.
    closeWhenRunEnds = false;
}

void TForm1::btnStopClick(TObject* /*Sender*/)
{
    if (stopRequested.load()) {
        return;
    }
    stopRequested.exchange(true);
    lblStatus->SetCaption(QStringLiteral("正在中斷程序..."));
    btnStop->setEnabled(false);
    AddLog(QStringLiteral("使用者按下停止按鈕，正在中斷所有任務..."));
}
