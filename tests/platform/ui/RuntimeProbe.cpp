// A program built on the real entry point and runtime that reports, one line each, what its
// start-up made of the toolkit: the platform, the layout direction, the style, a window's title
// and placement, and the texts of the folder picker. Tests start it with arguments and
// locales of their choosing and compare the reports.
#include "Dialogs.h"
#include "WinMain.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

void Report(const QString& name, const QString& value)
{
    std::fputs(QStringLiteral("%1: %2\n").arg(name, value).toUtf8().constData(), stdout);
}

// Reads the picker's texts once it is open, then cancels it.
QStringList PickerTexts()
{
    QStringList texts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (picker == nullptr) {
            return;
        }
        if (auto* lookIn = picker->findChild<QLabel*>(QStringLiteral("lookInLabel"))) {
            texts << lookIn->text();
        }
        if (auto* buttons = picker->findChild<QDialogButtonBox*>()) {
            for (QAbstractButton* button : buttons->buttons()) {
                texts << button->text();
            }
        }
        picker->reject();
    });
    poll.start(10);
    TFileOpenDialog dialog(nullptr);
    dialog.Options.insert(fdoPickFolders);
    dialog.Title = QStringLiteral("probe");
    dialog.Execute();
    return texts;
}

} // namespace

int wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previousInstance*/, char16_t* /*commandLine*/,
             int /*showCommand*/)
{
    Report(QStringLiteral("platform"), QGuiApplication::platformName());
    Report(QStringLiteral("direction"), QGuiApplication::layoutDirection() == Qt::RightToLeft
                                            ? QStringLiteral("right to left")
                                            : QStringLiteral("left to right"));
    Report(QStringLiteral("style"), QApplication::style()->name());
    Report(QStringLiteral("style sheet"), qApp->styleSheet());

    QWidget window;
    window.setWindowTitle(QStringLiteral("probe window"));
    window.setGeometry(40, 50, 300, 200);
    window.show();
    QCoreApplication::processEvents();
    Report(QStringLiteral("title"), window.windowHandle()->title());
    const QRect placed = window.windowHandle()->geometry();
    Report(QStringLiteral("placement"), QStringLiteral("%1,%2 %3x%4")
                                            .arg(placed.x())
                                            .arg(placed.y())
                                            .arg(placed.width())
                                            .arg(placed.height()));
    window.hide();

    Report(QStringLiteral("picker"), PickerTexts().join(QStringLiteral(" | ")));
    return 0;
}
