#pragma once

#include "Controls.h"
#include "Exception.h"
#include "FormResource.h"

#include <QWidget>
#include <functional>
#include <memory>

using TComponent = QObject;

// A top-level window built from a stored description. Subclasses publish their controls and
// handlers by name; the builder fills the first and binds the second.
class TForm : public QWidget
{
public:
    explicit TForm(TComponent* owner);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }

    // Raises OnCreate once construction has finished; a failure in it is shown, and creation
    // goes on, as the window library does.
    void AfterConstruction();

protected:
    // Builds every control of `description`, binds published fields and handlers by name.
    void InitInheritedComponent(const TFormDescription& description);
    // Fills the published field named `name` with the control built for it.
    virtual void BindComponent(const QString& name, QWidget* control) = 0;
    // Returns the published handler named `name`, or an empty one.
    virtual TNotifyEvent MethodAddress(const QString& name) = 0;

    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Asked before the window closes; a form that must finish work first returns false and
    // closes itself later.
    virtual bool CloseQuery() { return true; }

private:
    TNotifyEvent onCreate;
};

class TApplication
{
public:
    void Initialize() {}
    bool MainFormOnTaskBar = false;

    // Creates the form, stores it in `reference` before its constructor runs (and back to null
    // when the constructor fails); the first form created becomes the main form.
    template <class TFormClass> void CreateForm(TFormClass*& reference);

    // Shows the main form and handles messages until it closes or Terminate is called, also
    // when Terminate was called before the loop ran.
    void Run();
    // Queues the end of the message loop; a loop that has not started yet ends as soon as it
    // has started.
    void Terminate();
    bool Terminated() const { return terminated; }
    void ShowException(const Exception* failure);
    // Shows the failure being handled, of whatever kind, so that the message loop goes on;
    // called from a catch block around an event handler.
    void HandleException();
    // The full path of the running executable.
    QString ExeName() const;
    TForm* MainForm() const { return mainForm; }
    // Frees every form; the destructor does it too. Tests call it between cases.
    void DestroyForms();

    ~TApplication();

private:
    void SetMainForm(TForm* form);

    struct FormDeleter
    {
        void (*destroy)(TForm*);
        void operator()(TForm* form) const { destroy(form); }
    };
    std::vector<std::unique_ptr<TForm, FormDeleter>> forms;
    TForm* mainForm = nullptr;
    bool terminated = false;
    bool running = false;
};

// The program's application object, made by the runtime before the start-up routine runs.
extern TApplication* Application;

template <class TFormClass> void TApplication::CreateForm(TFormClass*& reference)
{
    std::allocator<TFormClass> allocator;
    TFormClass* storage = allocator.allocate(1);
    reference = storage;
    try {
        std::construct_at(storage, nullptr);
    } catch (...) {
        reference = nullptr;
        allocator.deallocate(storage, 1);
        throw;
    }
    forms.emplace_back(storage, FormDeleter{[](TForm* form) {
                           auto* typed = static_cast<TFormClass*>(form);
                           std::destroy_at(typed);
                           std::allocator<TFormClass>().deallocate(typed, 1);
                       }});
    if (mainForm == nullptr) {
        SetMainForm(storage);
    }
    storage->AfterConstruction();
}
