#include "StartUp.h"

#include "TestSupport.h"
#include "Unit1.h"
#include "WindowTexts.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

template <class Failure> class TFailingForm : public TForm
{
public:
    static inline TFailingForm** seenDuringConstruction = nullptr;
    static inline bool heldDuringConstruction = false;

    explicit TFailingForm(TComponent* owner) : TForm(owner)
    {
        heldDuringConstruction = *seenDuringConstruction == this;
        throw Failure();
    }

protected:
    void BindComponent(const QString&, QWidget*) override {}
    TNotifyEvent MethodAddress(const QString&) override { return {}; }
};

struct ExceptionWithText : Exception
{
    ExceptionWithText() : Exception(QStringLiteral("視窗無法建立")) {}
};

} // namespace

TEST(StartUpTest, AFailingMainFormIsShownOnceAndTheExitCodeStaysZero)
{
    TDialogRecorder dialogs;
    TFailingForm<ExceptionWithText>* form = nullptr;
    TFailingForm<ExceptionWithText>::seenDuringConstruction = &form;
    EXPECT_EQ(StartUp(form), 0);
    EXPECT_TRUE(TFailingForm<ExceptionWithText>::heldDuringConstruction)
        << "the variable must hold the form while its constructor runs";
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

TEST(StartUpTest, AMissingToolIsReportedOnceAndTheProgramEnds)
{
    TDialogRecorder dialogs;
    TProgramFolder program;
    program.PutFile(QStringLiteral("7z.exe"));
    EXPECT_EQ(StartUp(Form1), 0);
    EXPECT_EQ(dialogs.Messages(), QStringList{ExpectedToolsMissingMessage});
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(Application->Terminated());
    Application->DestroyForms();
    Form1 = nullptr;
}
