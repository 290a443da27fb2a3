// A failure inside an event handler is the window library's to show: the handler ends, the
// user sees the message, and the program goes on.
#include "Controls.h"
#include "Forms.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Pairs a throwing procedure with the text the dialog must show for it; shown stays empty for a
// thrown value that is neither Exception nor std::runtime_error, here the int 42.
struct Thrown
{
    const char* name;
    std::function<void()> raise;
    QString shown;
};

const std::vector<Thrown> failures = {
    {"Exception", [] { throw Exception(QStringLiteral("路徑不存在")); },
     QStringLiteral("路徑不存在")},
    {"StandardLibrary", [] { throw std::runtime_error("resource exhausted"); },
     QStringLiteral("resource exhausted")},
    {"Other", [] { throw 42; }, QString()},
};

// A form whose creation handler throws what the test asks for.
class TFailingCreateForm : public TForm
{
public:
    // Static so the test can set it before CreateForm constructs the form; each pass of the loop
    // replaces it with the next failure.
    static inline std::function<void()> raise;

    explicit TFailingCreateForm(TComponent* owner) : TForm(owner)
    {
        // Names FormCreate as the creation handler, which MethodAddress resolves.
        InitInheritedComponent({.onCreate = QStringLiteral("FormCreate")});
    }

    bool created = false;

protected:
    void BindComponent(const QString&, QWidget*) override {}
    TNotifyEvent MethodAddress(const QString& name) override
    {
        // Any other name gets an empty handler.
        if (name != QLatin1String("FormCreate")) {
            return {};
        }
        return [this](TObject*) {
            // Set before raise, so the test can tell the handler ran even though it threw.
            created = true;
            raise();
        };
    }
};

} // namespace

TEST(EventFailureTest, AButtonHandlersFailureIsShownAndTheProgramGoesOn)
{
    for (const Thrown& failure : failures) {
        TDialogRecorder dialogs;
        QWidget window;
        TButton button(&window);
        int clicks = 0;
        button.OnClick = [&](TObject*) {
            ++clicks;
            failure.raise();
        };
        // A second click shows the first failure left the button working: two counts and two
        // messages.
        button.click();
        button.click();
        EXPECT_EQ(clicks, 2) << failure.name;
        EXPECT_EQ(dialogs.Messages(), QStringList({failure.shown, failure.shown})) << failure.name;
    }
}

TEST(EventFailureTest, ACreationHandlersFailureIsShownAndCreationEnds)
{
    for (const Thrown& failure : failures) {
        TDialogRecorder dialogs;
        TFailingCreateForm::raise = failure.raise;
        TFailingCreateForm* form = nullptr;
        // The form still comes back and becomes the main form although its creation handler threw.
        Application->CreateForm(form);
        ASSERT_NE(form, nullptr) << failure.name;
        EXPECT_TRUE(form->created);
        EXPECT_EQ(Application->MainForm(), form);
        EXPECT_EQ(dialogs.Messages(), QStringList{failure.shown}) << failure.name;
        // Removes this pass's form before the next failure is tried.
        Application->DestroyForms();
    }
}
