#pragma once

#include "AppTheme.h"
#include "Exception.h"
#include "Forms.h"
#include "StyleManager.h"

// The start-up routine for a main form class: the window style from the user's app mode, the
// main form, the message loop. Whatever escapes is shown; the result is always 0.
template <class TMainForm> int StartUp(TMainForm*& mainForm)
{
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        if (IsDarkAppTheme()) {
            TStyleManager::TrySetStyle(QStringLiteral("Windows10 Dark"), true);
        } else {
            TStyleManager::TrySetStyle(QStringLiteral("Windows10"), true);
        }
        Application->CreateForm(mainForm);
        Application->Run();
    } catch (const Exception& failure) {
        Application->ShowException(&failure);
    } catch (...) {
        try {
            throw Exception(QString());
        } catch (const Exception& unknown) {
            Application->ShowException(&unknown);
        }
    }
    return 0;
}
