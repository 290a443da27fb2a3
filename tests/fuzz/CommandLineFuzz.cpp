// Any list of arguments, each quoted and joined behind a program name, must split back into
// exactly that list; and splitting any text must neither crash nor hang.
#include "CommandLine.h"
#include "FuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList arguments = TextsFromBytes(data, size);

    // Arbitrary text, as the runner may be handed.
    (void)SplitCommandLine(arguments.join(QLatin1Char(' ')));

    QString commandLine = QStringLiteral("tool.exe");
    for (const QString& argument : arguments) {
        commandLine += QLatin1Char(' ') + QuoteArgument(argument);
    }
    const QStringList split = SplitCommandLine(commandLine);
    if (split != QStringList{QStringLiteral("tool.exe")} + arguments) {
        std::abort();
    }
    return 0;
}
