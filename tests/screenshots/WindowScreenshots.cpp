// Renders the main window in both styles, and after a finished run, into PNG files for the
// documentation:
//   window_screenshots OUTPUT_FOLDER
// The app mode is set through the registry seam, so the picture shows what a user with that
// mode sees at start-up.
#include "Registry.h"
#include "Runtime.h"
#include "StyleManager.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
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

// A run with the real tools over a few real archives under long names, the source deletion
// ticked: the log ends with lines wider than the pane, wrapped.
bool RenderFinishedRun(const QString& file)
{
    TProgramFolder program;
    program.PutRealTools();
    TStyleManager::TrySetStyle(QStringLiteral("Windows10"), true);
    const QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vessaryn-XXXXXX"));
    const QString folder = work.path() + QStringLiteral("/下載/2024 家族旅行");
    QDir().mkpath(folder);
    const QString fixtures = QStringLiteral(VESSARYN_TEST_DATA);
    for (const auto& [fixture, name] :
         {std::pair{
              "rar.rar",
              QStringLiteral("2024-08-15_花蓮太魯閣國家公園_全家福合照與空拍影片_原始檔.rar")},
          std::pair{"rar5_fileattr.rar",
                    QStringLiteral("2024-08-16_七星潭海邊日出縮時攝影_RAW原始檔_未修圖.rar")},
          std::pair{"rar5_encrypted.rar", QStringLiteral("加密的備份.rar")}}) {
        if (!QFile::copy(fixtures + '/' + fixture, folder + '/' + name)) {
            return false;
        }
    }
    Application->CreateForm(Form1);
    Form1->edtFolder->SetText(folder);
    Form1->chkDeleteOriginal->SetChecked(true);
    Form1->show();
    WaitUntil([] { return Form1->isVisible(); });
    Form1->btnStart->click();
    const bool ended = WaitUntil([] { return !Form1->RunActive(); });
    const bool saved = ended && Form1->grab().save(file);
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
    const bool finished = RenderFinishedRun(folder + "/finished-run.png");
    return light && dark && finished ? 0 : 1;
}
