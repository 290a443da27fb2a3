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
                               const QString& tempFolder, bool outputExists)
{
    QString switches = QStringLiteral("a -t7z -mx=") + level;
    // 7-Zip replaces an entry of the same name when it adds to an existing archive; an entry
    // already there is kept instead, so merging never loses what the 7z held.
    if (outputExists) {
        switches += QStringLiteral(" -up1q1r2x1y1z1w1");
    }
    // "*" and "?" are wildcards to 7-Zip, also inside a folder's name; such a folder is named
    // as itself, with matching turned off, so that what is stored is that folder's content.
    QString source = tempFolder + QStringLiteral("/*");
    if (tempFolder.contains(QLatin1Char('*')) || tempFolder.contains(QLatin1Char('?'))) {
        switches += QStringLiteral(" -spd");
        source = tempFolder + QStringLiteral("/.");
    }
    return QStringLiteral("7z.exe ") + switches + QLatin1Char(' ') + ToolPath(outputFile) +
           QLatin1Char(' ') + ToolPath(source);
}
