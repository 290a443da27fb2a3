#pragma once

#include "Forms.h"
#include "StartUp.h"
#include "StyleManager.h"
#include "TestSupport.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

// A main form that closes the message loop as soon as it exists, so a start-up can run whole.
class TQuitAtOnceForm : public TForm
{
public:
    explicit TQuitAtOnceForm(TComponent* owner) : TForm(owner) { Application->Terminate(); }

protected:
    void BindComponent(const QString&, QWidget*) override {}
    TNotifyEvent MethodAddress(const QString&) override { return {}; }
};

// Runs a whole start-up and checks the style it chose, by its name and by what the user sees:
// dark windows with light text, or the other way round.
inline void ExpectStartUpToChooseStyle(bool dark)
{
    TDialogRecorder dialogs;
    TQuitAtOnceForm* form = nullptr;
    EXPECT_EQ(StartUp(form), 0);
    EXPECT_EQ(TStyleManager::ActiveStyleName(),
              dark ? QStringLiteral("Windows10 Dark") : QStringLiteral("Windows10"));
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window).lightness() < 128, dark);
    EXPECT_EQ(palette.color(QPalette::WindowText).lightness() > 128, dark);
    EXPECT_TRUE(dialogs.Messages().isEmpty());
    Application->DestroyForms();
}
