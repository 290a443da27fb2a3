#include "ToolCommandLines.h"

#include "CommandLine.h"

namespace {

// A relative path is given from "./": 7-Zip keeps every folder of a relative source path in
// the names it stores unless the path starts there, and a relative name that begins with a
// dash must not read as a switch.
QString ToolPath(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("./")) ||
        path.startsWith(QLatin1String("../"))) {
        return QuoteArgument(path);
    }
    return QuoteArgument(QStringLiteral("./") + path);
}

} // namespace

QString ExtractionCommandLine(const QString& archivePath, const QString& tempFolder)
{
    return QStringLiteral("rar.exe x -y ") + ToolPath(archivePath) + QLatin1Char(' ') +
           ToolPath(tempFolder + QLatin1Char('/'));
}

QString CompressionCommandLine(const QString& level, const QString& outputFile,
                               const QString& tempFolder)
{
    return QStringLiteral("7z.exe a -t7z -mx=") + level + QLatin1Char(' ') + ToolPath(outputFile) +
           QLatin1Char(' ') + ToolPath(tempFolder + QStringLiteral("/*"));
}
