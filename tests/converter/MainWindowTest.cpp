/*
 * Tests the main window that Application->CreateForm builds. The tests cover its starting values
 * and which controls are enabled, its icon, its designed geometry and how a resize goes to the log
 * pane, and its captions, hints, fonts, input limits and tab order. Each test puts the tools it
 * needs into a TProgramFolder before creating the form. When either tool is not a file directly in
 * the program folder, start-up shows one message and asks the program to end. TearDown destroys
 * the forms and clears Form1 so every test creates a fresh window.
 */
#include "Files.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "WindowTexts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Application->DestroyForms();
        Form1 = nullptr;
    }
    // Collects the texts of dialogs shown during a test, read back with Messages().
    TDialogRecorder dialogs;
    TProgramFolder program;
};

// Geometry in the coordinates of the control's parent widget.
QRect GeometryOf(QWidget* control)
{
    return control->geometry();
}

} // namespace

TEST_F(MainWindowTest, StartsInItsDesignedStateWhenBothToolsArePresent)
{
    // With both tools present no dialog may appear.
    program.PutFile("rar.exe");
    program.PutFile("7z.exe");
    Application->CreateForm(Form1);

    EXPECT_TRUE(dialogs.Messages().isEmpty());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(Form1->Caption(), QStringLiteral(".rar 轉換成 .7z    64x v1.0"));
    EXPECT_EQ(Form1->edtFolder->Text(), program.Folder());
    // GetCurrentDir gives the folder without the trailing slash that program.Folder() carries.
    EXPECT_EQ(GetCurrentDir() + '/', program.Folder());
    EXPECT_FALSE(Form1->chkDeleteOriginal->Checked());
    EXPECT_FALSE(Form1->chkRecursive->Checked());
    EXPECT_FALSE(Form1->chkMultiThread->Checked());
    EXPECT_EQ(Form1->compress_level->Text(), "5");
    // Items run from "1" to "9", so index 4 is the "5" shown as text.
    EXPECT_EQ(Form1->compress_level->ItemIndex(), 4);
    EXPECT_EQ(Form1->run_num->Text(), "2");
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("就緒"));
    EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
    EXPECT_EQ(Form1->ProgressBar1->Max(), 100);
    // Every control of the window is usable but btnStop, which has no run to stop.
    for (const TControlDescription& described : Form1Resource().controls) {
        const auto* control = Form1->findChild<QWidget*>(described.name);
        ASSERT_NE(control, nullptr) << described.name.toStdString();
        // Enabled exactly when it is not btnStop.
        EXPECT_EQ(control->isEnabled(), control != Form1->btnStop) << described.name.toStdString();
    }
    EXPECT_EQ(Form1->memLog->toPlainText(), ExpectedLogBanner);
    // The banner takes two lines.
    EXPECT_EQ(Form1->memLog->Lines().Count(), 2);
    EXPECT_FALSE(Form1->stopRequested.load());
}

// The window's own icon, drawn for the sizes a title bar and a task switcher use; the
// application carries it too, for the task switcher and the toolkit's own dialogs.
TEST_F(MainWindowTest, HasItsOwnIcon)
{
    program.PutFile("rar.exe");
    program.PutFile("7z.exe");
    Application->CreateForm(Form1);

    const QIcon icon = Form1->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Both sizes must be provided by the icon itself and give a real image.
    for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
        EXPECT_TRUE(icon.availableSizes().contains(size)) << size.width();
        EXPECT_FALSE(icon.pixmap(size).toImage().isNull()) << size.width();
    }
    // The same cache key shows the application got the window's very icon.
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), icon.cacheKey());
}

TEST_F(MainWindowTest, MatchesItsDesignedLayout)
{
    program.PutFile("rar.exe");
    program.PutFile("7z.exe");
    Application->CreateForm(Form1);
    TForm1& f = *Form1;

    // Designed window position and size.
    EXPECT_EQ(f.pos(), QPoint(654, 312));
    EXPECT_EQ(f.size(), QSize(622, 385));
    // Strips from top to bottom, the log pane taking the rest.
    EXPECT_EQ(GeometryOf(f.lblStatus), QRect(0, 0, 622, 21));
    EXPECT_EQ(GeometryOf(f.Panel1), QRect(0, 21, 622, 158));
    EXPECT_EQ(GeometryOf(f.Panel2), QRect(0, 179, 622, 22));
    EXPECT_EQ(GeometryOf(f.memLog), QRect(0, 201, 622, 167));
    EXPECT_EQ(GeometryOf(f.ProgressBar1), QRect(0, 368, 622, 17));
    // Relative to its own parent, at that parent's top left corner.
    EXPECT_EQ(GeometryOf(f.btnClearLog), QRect(0, 0, 87, 22));

    struct Placed
    {
        QWidget* control;
        QRect rect;
        QWidget* parent;
    };
    // Each rectangle is in Panel1's coordinates, and Panel1 must be the control's parent.
    for (const Placed& p : {
             Placed{f.Label1, {32, 120, 133, 21}, f.Panel1},
             Placed{f.edtFolder, {246, 56, 251, 23}, f.Panel1},
             Placed{f.btnSelectFolder, {507, 57, 102, 25}, f.Panel1},
             Placed{f.btnStart, {304, 125, 75, 25}, f.Panel1},
             Placed{f.chkMultiThread, {12, 86, 211, 17}, f.Panel1},
             Placed{f.chkRecursive, {12, 57, 211, 17}, f.Panel1},
             Placed{f.chkDeleteOriginal, {12, 27, 211, 17}, f.Panel1},
             Placed{f.compress_level, {171, 118, 44, 29}, f.Panel1},
             Placed{f.run_num, {105, 80, 30, 29}, f.Panel1},
             Placed{f.btnStop, {416, 127, 75, 25}, f.Panel1},
         }) {
        EXPECT_EQ(GeometryOf(p.control), p.rect) << p.control->objectName().toStdString();
        EXPECT_EQ(p.control->parentWidget(), p.parent) << p.control->objectName().toStdString();
    }

    // The log pane takes up a change of the window's size.
    f.show();
    // Only the log pane grows: the bar's top is 500 - 17 = 483, so the pane's height is 483 - 201
    // = 282, at the full width of 800.
    f.resize(800, 500);
    EXPECT_EQ(GeometryOf(f.memLog), QRect(0, 201, 800, 282));
    EXPECT_EQ(GeometryOf(f.ProgressBar1), QRect(0, 483, 800, 17));
}

TEST_F(MainWindowTest, CarriesItsTextsHintsAndSettings)
{
    program.PutFile("rar.exe");
    program.PutFile("7z.exe");
    Application->CreateForm(Form1);
    TForm1& f = *Form1;

    EXPECT_EQ(f.Label1->Caption(), QStringLiteral("7Zip 壓縮率  (1~9)"));
    EXPECT_EQ(f.btnSelectFolder->Caption(), QStringLiteral("選擇資料夾"));
    EXPECT_EQ(f.btnStart->Caption(), QStringLiteral("開始轉換"));
    EXPECT_EQ(f.chkMultiThread->Caption(), QStringLiteral("一次轉換          個檔案"));
    EXPECT_EQ(f.chkRecursive->Caption(), QStringLiteral("包含子資料夾遞迴掃描"));
    EXPECT_EQ(f.chkDeleteOriginal->Caption(), QStringLiteral("轉換完成刪除原檔"));
    EXPECT_EQ(f.btnStop->Caption(), QStringLiteral("中 斷"));
    EXPECT_EQ(f.btnClearLog->Caption(), QStringLiteral("清除記錄區"));

    EXPECT_EQ(f.Panel1->toolTip(), QStringLiteral("選擇要處理檔案的資料夾"));
    EXPECT_EQ(f.btnSelectFolder->toolTip(), QStringLiteral("選擇要處理檔案的資料夾"));
    EXPECT_EQ(f.btnStart->toolTip(), QStringLiteral("開始執行檔案轉換工作"));
    EXPECT_EQ(f.chkMultiThread->toolTip(), QStringLiteral("同時處理太多檔案、不見得會比較快"));
    EXPECT_EQ(f.run_num->toolTip(), QStringLiteral("同時處理太多檔案、不見得會比較快"));
    EXPECT_EQ(f.btnStop->toolTip(), QStringLiteral("中斷檔案轉換工作"));
    EXPECT_EQ(f.memLog->toolTip(), QStringLiteral("這裡記錄工作流程"));

    QStringList items;
    for (int i = 0; i < f.compress_level->count(); ++i) {
        items << f.compress_level->itemText(i);
    }
    EXPECT_EQ(items, QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_FALSE(f.compress_level->isEditable());
    EXPECT_EQ(f.compress_level->maxVisibleItems(), 16);
    EXPECT_EQ(f.compress_level->placeholderText(), QStringLiteral("1最低、5平衡、9最高"));
    EXPECT_TRUE(f.run_num->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(f.memLog->isReadOnly());
    EXPECT_EQ(f.memLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Only digits can be typed into the count.
    f.run_num->clear();
    f.run_num->setFocus();
    // Typed key by key; of 1, a, -, 2 and blank only the digits are taken, leaving "12".
    for (QChar c : QStringLiteral("1a-2 ")) {
        // The event carries no key code, only text, so the text alone decides what is typed.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(f.run_num, &press);
    }
    EXPECT_EQ(f.run_num->Text(), "12");

    // Fonts: the window's 12-pixel font, the controls' own 16-pixel one, a bold red status line.
    EXPECT_EQ(f.font().pixelSize(), 12);
    // The folder field keeps the window's 12-pixel size, while the buttons use 16.
    EXPECT_EQ(f.edtFolder->font().pixelSize(), 12);
    EXPECT_EQ(f.btnStart->font().pixelSize(), 16);
    EXPECT_TRUE(f.lblStatus->font().bold());
    EXPECT_EQ(f.lblStatus->palette().color(QPalette::WindowText), QColor(Qt::red));

    // Tab order within the panel.
    QList<QWidget*> order{f.edtFolder};
    // Follows the focus chain round from edtFolder and keeps Panel1's focusable children, stopping
    // after nine or on coming back to the start.
    for (QWidget* w = f.edtFolder->nextInFocusChain(); w != f.edtFolder && order.size() < 9;
         w = w->nextInFocusChain()) {
        if (w->parentWidget() == f.Panel1 && w->focusPolicy() != Qt::NoFocus) {
            order << w;
        }
    }
    EXPECT_EQ(order, (QList<QWidget*>{f.edtFolder, f.btnSelectFolder, f.btnStart, f.chkMultiThread,
                                      f.chkRecursive, f.chkDeleteOriginal, f.compress_level,
                                      f.run_num, f.btnStop}));
}

struct MissingToolCase
{
    const char* name;
    std::function<void(TProgramFolder&)> arrange;
};

class MissingToolTest : public MainWindowTest, public ::testing::WithParamInterface<MissingToolCase>
{};

TEST_P(MissingToolTest, IsReportedOnceAndEndsTheProgram)
{
    // Sets up the program folder for this case before the form checks it.
    GetParam().arrange(program);
    Application->CreateForm(Form1);
    // Exactly one message, even when both tools are missing.
    EXPECT_EQ(dialogs.Messages(), QStringList{ExpectedToolsMissingMessage});
    EXPECT_TRUE(Application->Terminated());
    // Creation still ran to its end.
    EXPECT_EQ(Form1->edtFolder->Text(), program.Folder());
    EXPECT_EQ(Form1->lblStatus->Caption(), QStringLiteral("就緒"));
    EXPECT_FALSE(Form1->btnStop->isEnabled());
    EXPECT_EQ(GetCurrentDir() + '/', program.Folder());
    // Shows the window, then ends as soon as the loop handles the quit asked for during creation.
    Application->Run();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, MissingToolTest,
    ::testing::Values(MissingToolCase{"NoTools", [](TProgramFolder&) {}},
                      MissingToolCase{"RarMissing", [](TProgramFolder& p) { p.PutFile("7z.exe"); }},
                      MissingToolCase{"SevenZipMissing",
                                      [](TProgramFolder& p) { p.PutFile("rar.exe"); }},
                      MissingToolCase{"FolderNamedLikeATool",
                                      [](TProgramFolder& p) {
                                          // A folder under a tool's name is not the tool.
                                          QDir().mkpath(p.FilePath("rar.exe"));
                                          p.PutFile("7z.exe");
                                      }},
                      MissingToolCase{"DanglingLink",
                                      [](TProgramFolder& p) {
                                          p.PutFile("rar.exe");
                                          // A link whose target does not exist does not count as
                                          // the tool.
                                          p.PutLink("7z.exe", p.FilePath("gone"));
                                      }},
                      MissingToolCase{"ToolsOnlyInTheCurrentFolder",
                                      [](TProgramFolder&) {
                                          // Static, so the folder and its files outlive the
                                          // lambda; the current folder points there while the form
                                          // starts.
                                          static QTemporaryDir elsewhere;
                                          WriteFile(elsewhere.filePath("rar.exe"), "x");
                                          WriteFile(elsewhere.filePath("7z.exe"), "x");
                                          SetCurrentDir(elsewhere.path());
                                      }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MainWindowTest, ToolsOnTheSearchPathDoNotCount)
{
    QTemporaryDir onPath;
    WriteFile(onPath.filePath("rar.exe"), "x");
    WriteFile(onPath.filePath("7z.exe"), "x");
    const QByteArray previous = qgetenv("PATH");
    // Puts the folder holding both tools first on the search path, for form creation only.
    qputenv("PATH", onPath.path().toUtf8() + ":" + previous);
    Application->CreateForm(Form1);
    // Restored right after creation, so later tests see the old search path.
    qputenv("PATH", previous);
    EXPECT_EQ(dialogs.Messages(), QStringList{ExpectedToolsMissingMessage});
}
