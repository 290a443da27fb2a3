/*
 * Creates the main form inside a pretend program folder holding rar.exe and 7z.exe, destroys it
 * afterwards, and prints percentile spreads of timing samples.
 */
#include "BenchWindow.h"

#include <algorithm>
#include <cstdio>

TBenchWindow::TBenchWindow()
{
    program.PutFile(QStringLiteral("rar.exe"));
    program.PutFile(QStringLiteral("7z.exe"));
    Application->CreateForm(Form1);
}

TBenchWindow::~TBenchWindow()
{
    Application->DestroyForms();
    Form1 = nullptr;
}

void PrintSpread(const char* what, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-34s (no samples)\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        // Takes index floor(fraction × (n−1)): with 10 values, 0.9 picks index 8, not the maximum.
        return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
    };
    std::printf("%-34s median %7.2f ms   p90 %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", what,
                at(0.5), at(0.9), at(0.99), values.back());
}
