#include "Runtime.h"

#include "Threading.h"

#include <QFont>
#include <QLibraryInfo>
#include <QLocale>

namespace {

char noName[] = "";

} // namespace

TRuntime::TRuntime(int& argc, char** argv)
    : toolkitArgv{argc > 0 && argv[0] != nullptr ? argv[0] : noName, nullptr},
      gui(toolkitArgc, toolkitArgv.data())
{
    // The toolkit's own dialogs, such as the folder picker, speak the user's language, as the
    // platform's dialogs do on the desktop the program was written for. A locale without a
    // translation, or a missing file, keeps them in English.
    if (toolkitTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&toolkitTexts);
    }
    // The main form decides when the program ends, not the last window to close: a message box
    // shown before the main form exists must not end the message loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // The window is designed for Segoe UI, which Linux desktops lack; the fallback a desktop
    // picks for an unknown family is often much wider and would clip the designed captions.
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    Application = &application;
    TThread::StartHandOvers();
}

TRuntime::~TRuntime()
{
    application.DestroyForms();
    Application = nullptr;
}
