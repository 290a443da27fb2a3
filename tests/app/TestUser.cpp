// Linked with the program's own entry point and start-up into a copy of the program for tests
// that reach it from outside, as a desktop session or `kill` does. It plays the user's
// surroundings: the program looks for its tools in VESSARYN_TEST_PROGRAM_FOLDER, and the
// desktop states no colour scheme, as in every window test (asking it would start Qt's D-Bus
// thread, whose hand-overs the race detector cannot see). Given VESSARYN_TEST_RUN_FOLDER, it
// chooses that folder and presses the start button as soon as the window is up, with
// 「一次轉換」 ticked and VESSARYN_TEST_RUN_NUM in its count when that is set. Given
// VESSARYN_TEST_SEEN, it appends a line to that file whenever a window shows: "window" for the
// main window, "box: " and the first line of its text for a message box. Given
// VESSARYN_TEST_RAISE, it raises that signal while the toolkit is still being set up. Nothing
// else differs from the program.

#include "ExecutablePath.h"
#include "Registry.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>
#include <csignal>

namespace {

void PressStartOnceTheWindowIsUp(const QString& folder)
{
    if (Form1 == nullptr || !Form1->isVisible()) {
        QTimer::singleShot(10, [folder] { PressStartOnceTheWindowIsUp(folder); });
        return;
    }
    Form1->edtFolder->SetText(folder);
    if (qEnvironmentVariableIsSet("VESSARYN_TEST_RUN_NUM")) {
        Form1->chkMultiThread->SetChecked(true);
        Form1->run_num->SetText(qEnvironmentVariable("VESSARYN_TEST_RUN_NUM"));
    }
    Form1->btnStart->click();
}

// Notes each window as it shows, so that a test knows what is open before it acts.
class TWindowsSeen : public QObject
{
public:
    TWindowsSeen(const QString& file, QObject* parent) : QObject(parent), path(file) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (const auto* box = qobject_cast<QMessageBox*>(watched); box != nullptr) {
                Note(QStringLiteral("box: ") + box->text().section(u'\n', 0, 0));
            } else if (Form1 != nullptr && watched == static_cast<QObject*>(Form1)) {
                Note(QStringLiteral("window"));
            }
        }
        return false;
    }

private:
    void Note(const QString& line) const
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(line.toUtf8() + '\n');
        }
    }

    QString path;
};

// Runs while the application object is made, before the program's start-up routine.
void PlayTheUser()
{
    if (const int signal = qEnvironmentVariableIntValue("VESSARYN_TEST_RAISE"); signal > 0) {
        std::raise(signal);
    }
    SetRunningExecutablePath(qEnvironmentVariable("VESSARYN_TEST_PROGRAM_FOLDER") +
                             QStringLiteral("/vessaryn"));
    TRegistrySeam::UseNoValues();
    // Painting the shown window hands fills to Qt's pool; with one pool thread, Qt's own
    // hand-overs between its pool threads, which the race detector cannot see, do not happen.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    const QString seen = qEnvironmentVariable("VESSARYN_TEST_SEEN");
    if (!seen.isEmpty()) {
        QCoreApplication::instance()->installEventFilter(
            new TWindowsSeen(seen, QCoreApplication::instance()));
    }
    const QString folder = qEnvironmentVariable("VESSARYN_TEST_RUN_FOLDER");
    if (!folder.isEmpty()) {
        QTimer::singleShot(0, [folder] { PressStartOnceTheWindowIsUp(folder); });
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(PlayTheUser)
