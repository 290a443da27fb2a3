// What the runtime sets up before the program's start-up routine runs, seen from a program
// built on the real entry point (the probe): arguments and locales are what a user gives it.
#include "TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

const QString probe = QStringLiteral(VESSARYN_RUNTIME_PROBE);

// The probe's report, one line each; empty when it did not end well.
QStringList Report(const QStringList& arguments, const QStringList& environment = {})
{
    const TToolRun run = RunTool(probe, arguments, QString(), environment);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    return QString::fromUtf8(run.output).split(u'\n', Qt::SkipEmptyParts);
}

QString Line(const QStringList& report, const QString& name)
{
    const QStringList found = report.filter(QRegularExpression(u'^' + name + QStringLiteral(": ")));
    return found.isEmpty() ? QString() : found.front().mid(name.size() + 2);
}

} // namespace

TEST(RuntimeTest, TheToolkitsOwnOptionsChangeNothing)
{
    const QStringList plain = Report({});
    ASSERT_EQ(Line(plain, "platform"), "offscreen");
    ASSERT_EQ(Line(plain, "direction"), "left to right");
    ASSERT_EQ(Line(plain, "title"), "probe window");

    for (const QStringList& options :
         {QStringList{"-reverse"}, QStringList{"-qwindowtitle", "x"},
          QStringList{"-qwindowgeometry", "120x80+7+9"}, QStringList{"-style", "windows"},
          QStringList{"-stylesheet", "/nonexistent.qss"}, QStringList{"-platform", "minimal"},
          QStringList{"-reverse", "-style=windows", "-qwindowtitle", "x", "-platform",
                      "minimal"}}) {
        EXPECT_EQ(Report(options).join(u'\n').toStdString(), plain.join(u'\n').toStdString())
            << options.join(u' ').toStdString();
    }
}

TEST(RuntimeTest, TheToolkitsDialogsSpeakTheLanguageOfTheSystemLocale)
{
    struct Case
    {
        const char* lang;
        QString picker;
    };
    for (const Case& c : {Case{"zh_TW.UTF-8", QStringLiteral("尋找於： | 選擇(&C) | 取消")},
                          Case{"C", QStringLiteral("Look in: | &Choose | Cancel")},
                          // Icelandic has no translation of the toolkit's texts: English stays.
                          Case{"is_IS.UTF-8", QStringLiteral("Look in: | &Choose | Cancel")}}) {
        const QStringList report =
            Report({}, {QStringLiteral("LANG=") + c.lang, "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
        EXPECT_EQ(Line(report, "picker").toStdString(), c.picker.toStdString()) << c.lang;
    }
}
