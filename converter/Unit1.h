#pragma once

#include "Controls.h"
#include "Forms.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>

// One control of the run lock and whether it is enabled while a run goes on.
struct TRunLockEntry
{
    QWidget* control;
    bool enabledDuringRun;
};

// The program's one window: its controls, the run's stop flag and the program's folder, and
// the operations of a run. Members are defined across the .cpp files named by what they do
// (docs/architecture.md has the whole map):
//   Unit1.cpp              construction, BindComponent, MethodAddress, FormCreate, CloseQuery,
//                          RunEnded
//   Unit1Resource.cpp      the window's description (Form1Resource) and LogBanner
//   RunControls.cpp        btnSelectFolderClick, btnStartClick, btnStopClick
//   RunLock.cpp            RunLock, ApplyRunLock
//   RunTask.cpp            RunInBackground
//   FolderScan.cpp         ProcessFolder
//   ArchiveConversion.cpp  ConvertArchive
//   HiddenProcess.cpp      RunHiddenProcess
//   LogPane.cpp            AddLog, btnClearLogClick
class TForm1 : public TForm
{
public: // published: filled and bound by name from the window's description
    TMemo* memLog = nullptr;
    TProgressBar* ProgressBar1 = nullptr;
    TLabel* lblStatus = nullptr;
    TPanel* Panel1 = nullptr;
    TEdit* edtFolder = nullptr;
    TButton* btnSelectFolder = nullptr;
    TButton* btnStart = nullptr;
    TCheckBox* chkMultiThread = nullptr;
    TCheckBox* chkRecursive = nullptr;
    TCheckBox* chkDeleteOriginal = nullptr;
    TPanel* Panel2 = nullptr;
    TButton* btnClearLog = nullptr;
    TComboBox* compress_level = nullptr;
    TLabel* Label1 = nullptr;
    TEdit* run_num = nullptr;
    TButton* btnStop = nullptr;

    void btnSelectFolderClick(TObject* Sender);
    void btnStartClick(TObject* Sender);
    void btnClearLogClick(TObject* Sender);
    void FormCreate(TObject* Sender);
    void btnStopClick(TObject* Sender);

public:
    // Raised by the stop button, cleared by the start button; every step of a run reads it.
    std::atomic<bool> stopRequested{false};

    explicit TForm1(TComponent* Owner);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Appends one time-stamped line to the log pane; callable from any thread.
    void AddLog(const QString& msg);
    // Runs a tool's command line hidden and waits; true only for exit code 0 with no stop.
    bool RunHiddenProcess(const QString& commandLine);
    // Converts one archive into a 7z beside it, counting the outcome.
    void ConvertArchive(const QString& archivePath, const QString& rootFolder,
                        std::int32_t& successCount, std::int32_t& processedCount);
    // Lists the folder's archives and has each converted; the body of one run.
    void ProcessFolder(const QString& rootFolder);

    // True from an accepted start until the run's task has ended.
    bool RunActive() const { return activeRuns > 0; }

    // The controls that a run locks, in the order in which the start locks them and the end of
    // the run gives them back: every option a worker reads stays still while it reads it.
    std::array<TRunLockEntry, 10> RunLock() const;

protected:
    void BindComponent(const QString& name, QWidget* control) override;
    TNotifyEvent MethodAddress(const QString& name) override;
    bool CloseQuery() override;

private:
    // The background task of one run, on a pool thread.
    void RunInBackground(const QString& folder);
    // The run's task has ended: a close that waited for it may now go ahead.
    void RunEnded();
    // Sets every control of the run lock, in order, to its state during a run, or when the run
    // is over to the opposite one.
    void ApplyRunLock(bool running);

    QString appFolder;
    // Runs whose task has not yet told the window it ended; the UI thread alone counts them.
    // A count, not a flag: a new run can start in the moment between one run's restore step
    // and the end of its task.
    int activeRuns = 0;
    bool closeWhenRunEnds = false;
};

extern TForm1* Form1;

// Shown when rar.exe or 7z.exe is not beside the executable.
extern const QString ToolsMissingMessage;

// The window's stored description.
const TFormDescription& Form1Resource();

// The two lines the log pane starts with and returns to when cleared.
extern const QString LogBanner;
