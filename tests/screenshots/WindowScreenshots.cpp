// Renders the main window in both styles into PNG files for the documentation:
//   window_screenshots OUTPUT_FOLDER
// The app mode is set through the registry seam, so the picture shows what a user with that
// mode sees at start-up.
#include "Registry.h"
#include "Runtime.h"
#include "StyleManager.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QPixmap>
#include <QtEndian>

#include <cstdio>

namespace {

bool Render(const QString& style, const QString& file)
{
    TProgramFolder program;
    program.PutFile("rar.exe");
    program.PutFile("7z.exe");
    TStyleManager::TrySetStyle(style, true);
    Application->CreateForm(Form1);
    Form1->edtFolder->SetText(QStringLiteral("/home/user/下載"));
    Form1->show();
    WaitUntil([] { return Form1->isVisible(); });
    const bool saved = Form1->grab().save(file);
    Application->DestroyForms();
    Form1 = nullptr;
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    TRuntime runtime(argc, argv);
    TRegistrySeam::UseNoValues();
    const bool light = Render(QStringLiteral("Windows10"), folder + "/window-light.png");
    const bool dark = Render(QStringLiteral("Windows10 Dark"), folder + "/window-dark.png");
    return light && dark ? 0 : 1;
}
