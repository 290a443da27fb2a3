#pragma once

#include <QString>

// The two long texts of the window, written out here rather than taken from the program's own
// constants, so that a wrong word or line break in the program fails the tests that show them.

// The message box shown when rar.exe or 7z.exe is missing beside the program: six lines, no
// line break after the last.
inline const QString ExpectedToolsMissingMessage =
    QStringLiteral("請先 rar.exe 及 7z.exe，複製到 「Vessaryn.exe」目前所在的資料夾中，\n"
                   "才能正常運行，\n"
                   "必須先安裝WinRAR及 7Zip後才可找到這三個檔案。\n"
                   "\n"
                   "rar.exe 在 C:\\Program Files\\WinRAR\\ 中可以找到\n"
                   "7z.exe 在 C:\\Program Files\\7-Zip\\  中可以找到");

// The log pane's two lines before anything is logged, and after it is cleared.
inline const QString ExpectedLogBanner =
    QStringLiteral("Vessaryn：把資料夾中的 .rar 壓縮檔轉換成 .7z\n"
                   "選好資料夾與選項後，按「開始轉換」。");
