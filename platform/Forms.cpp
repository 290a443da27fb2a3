/*
 * Builds Qt windows from stored form descriptions and runs the application's message loop.
 * InitInheritedComponent creates each control under its named parent, applies the shared settings,
 * hands it to the subclass through BindComponent and wires button handlers through MethodAddress,
 * then chains tab stops per parent. TApplication keeps the main form and the terminated and
 * running flags, which Run, Terminate and closeEvent share so that a quit asked for before the
 * loop starts still ends it once the window has shown.
 */
#include "Forms.h"

#include "Dialogs.h"
#include "ExecutablePath.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHash>
#include <QIcon>
#include <QScrollBar>
#include <algorithm>
#include <map>

TApplication* Application = nullptr;

namespace {

QFont MakeFont(const TFontDescription& description)
{
    QFont font(description.name);
    // The description stores the height negated, so a stored -12 becomes a 12-pixel font.
    font.setPixelSize(-description.height);
    font.setBold(description.bold);
    return font;
}

void ApplyFont(QWidget& widget, const TFontDescription& description)
{
    widget.setFont(MakeFont(description));
    // Only an explicit colour touches the palette; setting both WindowText and Text lets labels
    // and text-entry controls alike pick it up.
    if (!description.windowTextColor) {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::WindowText, description.color);
        palette.setColor(QPalette::Text, description.color);
        widget.setPalette(palette);
    }
}

// Makes the widget for one entry with its kind-specific settings; name, geometry, font, focus and
// hints are applied by the caller.
QWidget* CreateControl(const TControlDescription& d, QWidget* parent)
{
    switch (d.kind) {
    case TControlClass::Label: {
        auto* label = new TLabel(parent);
        label->SetCaption(d.caption);
        return label;
    }
    case TControlClass::Edit: {
        auto* edit = new TEdit(parent);
        edit->SetText(d.caption);
        edit->SetNumbersOnly(d.numbersOnly);
        edit->setAlignment(d.alignment | Qt::AlignVCenter);
        return edit;
    }
    case TControlClass::Button: {
        auto* button = new TButton(parent);
        button->SetCaption(d.caption);
        return button;
    }
    case TControlClass::CheckBox: {
        auto* check = new TCheckBox(parent);
        check->SetCaption(d.caption);
        return check;
    }
    case TControlClass::ComboBox: {
        auto* combo = new TComboBox(parent);
        combo->SetStyle(d.dropDownList ? csDropDownList : csDropDown);
        combo->addItems(d.items);
        combo->SetItemIndex(d.itemIndex);
        combo->setMaxVisibleItems(d.dropDownCount);
        combo->setPlaceholderText(d.textHint);
        return combo;
    }
    case TControlClass::ProgressBar:
        return new TProgressBar(parent);
    case TControlClass::Panel: {
        auto* panel = new TPanel(parent);
        panel->setFrameShape(d.bevelNone ? QFrame::NoFrame : QFrame::Panel);
        panel->setFrameShadow(QFrame::Raised);
        panel->setAutoFillBackground(!d.parentBackground);
        return panel;
    }
    case TControlClass::Memo: {
        auto* memo = new TMemo(parent);
        memo->setReadOnly(d.readOnly);
        memo->setPlainText(d.caption);
        if (d.verticalScrollBarOnly) {
            memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
        return memo;
    }
    }
    return nullptr;
}

} // namespace

TForm::TForm(TComponent* /*owner*/) : QWidget(nullptr) {}

void TForm::InitInheritedComponent(const TFormDescription& description)
{
    setWindowTitle(description.caption);
    if (!description.icon.isEmpty()) {
        QIcon icon;
        for (const QString& image : description.icon) {
            icon.addFile(image);
        }
        setWindowIcon(icon);
    }
    ApplyFont(*this, description.font);
    move(description.left, description.top);
    resize(description.clientWidth, description.clientHeight);
    onCreate = MethodAddress(description.onCreate);

    QHash<QString, QWidget*> built;
    std::map<QWidget*, std::vector<std::pair<int, QWidget*>>> tabStops;
    for (const TControlDescription& d : description.controls) {
        // A parent name not built yet, or unknown, falls back to the form, so parents must come
        // before their children in the list.
        QWidget* parent = d.parent.isEmpty() ? this : built.value(d.parent, this);
        QWidget* control = CreateControl(d, parent);
        control->setObjectName(d.name);
        control->setGeometry(d.left, d.top, d.width, d.height);
        SetAlign(*control, d.align);
        if (d.font) {
            ApplyFont(*control, *d.font);
        }
        control->setEnabled(d.enabled);
        if (description.showHint && !d.hint.isEmpty()) {
            control->setToolTip(d.hint);
        }
        // Tab stops are grouped by parent so each group is ordered on its own; a control without a
        // tab order cannot take focus at all.
        if (d.tabOrder >= 0) {
            tabStops[parent].emplace_back(d.tabOrder, control);
        } else {
            control->setFocusPolicy(Qt::NoFocus);
        }
        // Only buttons get a click handler; onClick on any other kind is ignored.
        if (auto* button = dynamic_cast<TButton*>(control); button != nullptr) {
            button->OnClick = MethodAddress(d.onClick);
        }
        built.insert(d.name, control);
        BindComponent(d.name, control);
    }
    for (auto& [parent, stops] : tabStops) {
        // stable_sort keeps creation order for equal tab orders; controls with orders 2, 0, 1 are
        // then chained in the order 0, 1, 2.
        std::stable_sort(stops.begin(), stops.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 1; i < stops.size(); ++i) {
            QWidget::setTabOrder(stops[i - 1].second, stops[i].second);
        }
    }
    ArrangeAlignedChildren(*this);
}

void TForm::AfterConstruction()
{
    if (!onCreate) {
        return;
    }
    // A failing OnCreate is shown rather than propagated, so CreateForm still finishes with the
    // form registered.
    try {
        onCreate(this);
    } catch (...) {
        Application->HandleException();
    }
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ArrangeAlignedChildren(*this);
}

void TForm::closeEvent(QCloseEvent* event)
{
    // A refusing CloseQuery leaves the window open; closing the main form ends the whole loop.
    if (!CloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    if (Application != nullptr && Application->MainForm() == this) {
        Application->Terminate();
    }
}

void TApplication::SetMainForm(TForm* form)
{
    mainForm = form;
    // The main form's icon is the program's: the task switcher and the toolkit's own dialogs
    // show it too.
    QApplication::setWindowIcon(form->windowIcon());
}

void TApplication::Run()
{
    if (mainForm == nullptr) {
        return;
    }
    mainForm->show();
    // Set before exec, which blocks, so a Terminate from a handler inside the loop calls quit
    // directly.
    running = true;
    if (terminated) {
        // A quit asked for while the window was being created (a missing tool, a close request
        // during start-up) waits for the loop like any other message: the window shows, what
        // was queued before the quit is handled, then the loop ends.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
    QCoreApplication::exec();
    running = false;
}

void TApplication::Terminate()
{
    // Before the loop only the flag is set; Run turns it into a queued quit.
    terminated = true;
    if (running) {
        QCoreApplication::quit();
    }
}

void TApplication::ShowException(const Exception* failure)
{
    ShowMessage(failure->Message);
}

void TApplication::HandleException()
{
    // Rethrows the exception being handled to sort it: platform failures pass as they are, other
    // standard ones are wrapped with their what() text, anything else shows an empty message.
    try {
        throw;
    } catch (const Exception& failure) {
        ShowException(&failure);
    } catch (const std::exception& failure) {
        const Exception shown(QString::fromLocal8Bit(failure.what()));
        ShowException(&shown);
    } catch (...) {
        const Exception shown{QString()};
        ShowException(&shown);
    }
}

QString TApplication::ExeName() const
{
    return RunningExecutablePath();
}

// Clearing the vector runs each form's deleter, which destroys it as its real class and frees the
// storage CreateForm allocated; terminated is reset so a later Run starts afresh.
void TApplication::DestroyForms()
{
    mainForm = nullptr;
    forms.clear();
    terminated = false;
}

TApplication::~TApplication()
{
    DestroyForms();
}
