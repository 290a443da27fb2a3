/*
 * Tests the start-up routine `StartUp` with three kinds of main form. In the first two tests the
 * form's constructor throws: `TFailingForm` records whether the variable handed to `StartUp`
 * already pointed at the form while its constructor ran. `TDialogRecorder` collects the message
 * texts shown. In the third test `TShowsSeen` and the recorder's `whileOpen` callback append to
 * one shared list, so the order of the message box and the window is checked. Each test expects
 * exit code 0.
 */
#include "StartUp.h"

#include "TestSupport.h"
#include "Unit1.h"
#include "WindowTexts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A form whose constructor always throws `Failure`. Its static members are separate for each
// `Failure` instantiation, so each test sets `seenDuringConstruction` for its own instantiation
// before calling `StartUp`.
template <class Failure> class TFailingForm : public TForm
{
public:
    // Points at the caller's form variable. It is dereferenced without a check, so it must be set
    // before any `TFailingForm` of this instantiation is constructed.
    static inline TFailingForm** seenDuringConstruction = nullptr;
    static inline bool heldDuringConstruction = false;

    explicit TFailingForm(TComponent* owner) : TForm(owner)
    {
        // True only if `StartUp` stored the new object in the variable before the constructor body
        // ran, i.e. the variable is assigned before construction completes.
        heldDuringConstruction = *seenDuringConstruction == this;
        throw Failure();
    }

protected:
    // Empty overrides of `TForm`'s binding hooks: no widget is bound, and no method is found for
    // any name.
    void BindComponent(const QString&, QWidget*) override {}
    TNotifyEvent MethodAddress(const QString&) override { return {}; }
};

// Notes "window" each time the main form shows.
class TShowsSeen : public QObject
{
public:
    explicit TShowsSeen(QStringList& seenWindows) : seen(seenWindows)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // `Form1` is checked for null first, because the filter sees every object's events and the
        // main form may not exist yet.
        if (event->type() == QEvent::Show && Form1 != nullptr &&
            watched == static_cast<QObject*>(Form1)) {
            seen << QStringLiteral("window");
        }
        // Returning false lets every event go on to its target; the filter only observes.
        return false;
    }

private:
    // Refers to the test's list, which must outlive this filter. In the test, `seen` is declared
    // before `shows`, so the list is destroyed after the filter.
    QStringList& seen;
};

struct ExceptionWithText : Exception
{
    // The dialog is expected to show exactly this message text.
    ExceptionWithText() : Exception(QStringLiteral("視窗無法建立")) {}
};

} // namespace

TEST(StartUpTest, AFailingMainFormIsShownOnceAndTheExitCodeStaysZero)
{
    TDialogRecorder dialogs;
    TFailingForm<ExceptionWithText>* form = nullptr;
    TFailingForm<ExceptionWithText>::seenDuringConstruction = &form;
    // The exception from the constructor is caught inside `StartUp`, and the exit code stays 0.
    EXPECT_EQ(StartUp(form), 0);
    EXPECT_TRUE(TFailingForm<ExceptionWithText>::heldDuringConstruction)
        << "the variable must hold the form while its constructor runs";
    // After the failure the variable is null again, and no main form is left registered.
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(dialogs.Messages(), QStringList{QStringLiteral("視窗無法建立")});
}

TEST(StartUpTest, SomethingOtherThanAnExceptionShowsAnEmptyMessage)
{
    TDialogRecorder dialogs;
    struct Thrower : std::runtime_error
    {
        Thrower() : std::runtime_error("not ours") {}
    };
    TFailingForm<Thrower>* other = nullptr;
    TFailingForm<Thrower>::seenDuringConstruction = &other;
    EXPECT_EQ(StartUp(other), 0);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(dialogs.Messages(), QStringList{QString()});
}

// The quit that the missing tool asks for is handled by the message loop, which shows the window
// first, as it does for a quit asked for while any window is being created.
TEST(StartUpTest, AMissingToolIsReportedOnceThenTheWindowShowsAndTheProgramEnds)
{
    QStringList seen;
    TDialogRecorder dialogs;
    // `whileOpen` runs while a dialog is open, so "box" lands in `seen` before any "window" that
    // shows afterwards.
    dialogs.whileOpen = [&seen](const QString&) { seen << QStringLiteral("box"); };
    TShowsSeen shows(seen);
    // A loop that never ended would hang the suite: it is ended as a failure after a bound.
    QTimer bound;
    // If the quit never reaches the message loop, this single-shot timer records a failure after
    // 60 s and ends the loop, so `StartUp` still returns.
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        ADD_FAILURE() << "the message loop did not handle the quit";
        QCoreApplication::exit();
    });
    bound.start(60000);

    TProgramFolder program;
    // Only 7z.exe is put in the program folder, so the tool check at start-up reports the other
    // tool as missing.
    program.PutFile(QStringLiteral("7z.exe"));
    EXPECT_EQ(StartUp(Form1), 0);
    EXPECT_EQ(dialogs.Messages(), QStringList{ExpectedToolsMissingMessage});
    // The box comes first and the window after it: the quit is handled only once the loop runs,
    // after the window has shown.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("box"), QStringLiteral("window")}));
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(Application->Terminated());
    // Destroys the forms, and `Form1` is reset to null, so later tests start without a main form.
    Application->DestroyForms();
    Form1 = nullptr;
}
