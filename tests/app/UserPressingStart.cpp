// Linked with the program's own entry point and start-up into a copy of the program for tests
// that reach it from outside while a run is going. It plays a user who, as soon as the window
// is up, chooses the folder VESSARYN_TEST_RUN_FOLDER and presses the start button; the program
// looks for its tools in VESSARYN_TEST_PROGRAM_FOLDER. Nothing else differs from the program.

#include "ExecutablePath.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

void PressStartOnceTheWindowIsUp(const QString& folder)
{
    if (Form1 == nullptr || !Form1->isVisible()) {
        QTimer::singleShot(10, [folder] { PressStartOnceTheWindowIsUp(folder); });
        return;
    }
    Form1->edtFolder->SetText(folder);
    Form1->btnStart->click();
}

// Runs while the application object is made, before the program's start-up routine.
void PlayTheUser()
{
    SetRunningExecutablePath(qEnvironmentVariable("VESSARYN_TEST_PROGRAM_FOLDER") +
                             QStringLiteral("/vessaryn"));
    const QString folder = qEnvironmentVariable("VESSARYN_TEST_RUN_FOLDER");
    QTimer::singleShot(0, [folder] { PressStartOnceTheWindowIsUp(folder); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(PlayTheUser)
