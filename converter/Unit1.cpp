/*
 * Builds the window from its stored description: each named control is bound to its field and each
 * named handler to a callable, and FormCreate then checks for the two tools and sets the starting
 * values. CloseQuery and RunEnded share activeRuns and closeWhenRunEnds: a close during a run is
 * refused and raises the stop, and the end of the last counted run performs the close.
 */
#include "Unit1.h"

#include "Dialogs.h"
#include "Files.h"

#include <QMetaObject>
#include <functional>

TForm1* Form1 = nullptr;

const QString ToolsMissingMessage =
    QStringLiteral("請先 rar.exe 及 7z.exe，複製到 「Vessaryn.exe」目前所在的資料夾中，\n"
                   "才能正常運行，\n"
                   "必須先安裝WinRAR及 7Zip後才可找到這三個檔案。\n"
                   "\n"
                   "rar.exe 在 C:\\Program Files\\WinRAR\\ 中可以找到\n"
                   "7z.exe 在 C:\\Program Files\\7-Zip\\  中可以找到");

TForm1::TForm1(TComponent* Owner) : TForm(Owner)
{
    InitInheritedComponent(Form1Resource());
}

TForm1::~TForm1() = default;

void TForm1::BindComponent(const QString& name, QWidget* control)
{
    // dynamic_cast leaves the field null when the control is not of the field's type.
    const auto bind = [&](auto*& field) {
        field = dynamic_cast<std::remove_reference_t<decltype(field)>>(control);
    };
    // A name that matches no field is ignored.
    if (name == "memLog")
        bind(memLog);
    else if (name == "ProgressBar1")
        bind(ProgressBar1);
    else if (name == "lblStatus")
        bind(lblStatus);
    else if (name == "Panel1")
        bind(Panel1);
    else if (name == "edtFolder")
        bind(edtFolder);
    else if (name == "btnSelectFolder")
        bind(btnSelectFolder);
    else if (name == "btnStart")
        bind(btnStart);
    else if (name == "chkMultiThread")
        bind(chkMultiThread);
    else if (name == "chkRecursive")
        bind(chkRecursive);
    else if (name == "chkDeleteOriginal")
        bind(chkDeleteOriginal);
    else if (name == "Panel2")
        bind(Panel2);
    else if (name == "btnClearLog")
        bind(btnClearLog);
    else if (name == "compress_level")
        bind(compress_level);
    else if (name == "Label1")
        bind(Label1);
    else if (name == "run_num")
        bind(run_num);
    else if (name == "btnStop")
        bind(btnStop);
}

TNotifyEvent TForm1::MethodAddress(const QString& name)
{
    using Handler = void (TForm1::*)(TObject*);
    // Built on the first call and shared by every window; a handler is tied to this window only in
    // the returned callable.
    static const QHash<QString, Handler> published{
        {"btnSelectFolderClick", &TForm1::btnSelectFolderClick},
        {"btnStartClick", &TForm1::btnStartClick},
        {"btnClearLogClick", &TForm1::btnClearLogClick},
        {"FormCreate", &TForm1::FormCreate},
        {"btnStopClick", &TForm1::btnStopClick},
    };
    const Handler handler = published.value(name, nullptr);
    // An unknown name gives an empty event.
    if (handler == nullptr) {
        return {};
    }
    return [this, handler](TObject* sender) { (this->*handler)(sender); };
}

void TForm1::FormCreate(TObject* /*Sender*/)
{
    SetCaption(QStringLiteral(".rar 轉換成 .7z    ") + QStringLiteral("64x v1.0"));
    appFolder = ExtractFilePath(Application->ExeName());
    SetCurrentDir(appFolder);
    // Only tools beside the program count: the command lines name them without a folder, and
    // the program's folder is searched first.
    if (!FileExists(appFolder + "rar.exe") || !FileExists(appFolder + "7z.exe")) {
        ShowMessage(ToolsMissingMessage);
        Application->Terminate();
    }
    edtFolder->SetText(ExtractFilePath(Application->ExeName()));
    chkDeleteOriginal->SetChecked(false);
    chkRecursive->SetChecked(false);
    chkMultiThread->SetChecked(false);
    ProgressBar1->SetPosition(0);
    lblStatus->SetCaption(QStringLiteral("就緒"));
    btnStop->setEnabled(false);
}

// Closing the window while a run is going ends the run the way the stop button does, and the
// window stays until the run's tasks have ended: they still hand their window changes over,
// and a tool they started must be terminated, not left running.
bool TForm1::CloseQuery()
{
    if (activeRuns == 0) {
        return true;
    }
    closeWhenRunEnds = true;
    // A second close during the stop does not press stop again; refusing is enough.
    if (!stopRequested.load()) {
        btnStopClick(this);
    }
    return false;
}

void TForm1::RunEnded()
{
    --activeRuns;
    // With two runs counted, the first end leaves 1 and the close keeps waiting; the second leaves
    // 0 and closes.
    if (activeRuns == 0 && closeWhenRunEnds) {
        // Cleared first, so this wait closes the window once; a new wait needs a new refused
        // close.
        closeWhenRunEnds = false;
        close();
    }
}
