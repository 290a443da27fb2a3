// Linked with the program's own entry point and start-up into a copy of the program for tests
// that reach it from outside, as a desktop session or `kill` does. It plays the user's
// surroundings: the program looks for its tools in VESSARYN_TEST_PROGRAM_FOLDER, and the
// desktop states no colour scheme, as in every window test (asking it would start Qt's D-Bus
// thread, whose hand-overs the race detector cannot see). Given VESSARYN_TEST_RUN_FOLDER, it
// chooses that folder and presses the start button as soon as the window is up. Nothing else
// differs from the program.

#include "ExecutablePath.h"
#include "Registry.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QThreadPool>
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
    TRegistrySeam::UseNoValues();
    // Painting the shown window hands fills to Qt's pool; with one pool thread, Qt's own
    // hand-overs between its pool threads, which the race detector cannot see, do not happen.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    const QString folder = qEnvironmentVariable("VESSARYN_TEST_RUN_FOLDER");
    if (!folder.isEmpty()) {
        QTimer::singleShot(0, [folder] { PressStartOnceTheWindowIsUp(folder); });
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(PlayTheUser)
