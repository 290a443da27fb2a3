/*
 * Lists the controls a run locks and applies that list: running true enables only btnStop, and
 * running false enables every other control and disables btnStop.
 */
#include "Unit1.h"

std::array<TRunLockEntry, 10> TForm1::RunLock() const
{
    return {{
        {btnStart, false},
        {compress_level, false},
        {Label1, false},
        {btnStop, true},
        {btnSelectFolder, false},
        {chkDeleteOriginal, false},
        {chkRecursive, false},
        {run_num, false},
        {edtFolder, false},
        {chkMultiThread, false},
    }};
}

void TForm1::ApplyRunLock(bool running)
{
    for (const auto& [control, enabledDuringRun] : RunLock()) {
        control->setEnabled(running == enabledDuringRun);
    }
}
