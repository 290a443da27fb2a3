#pragma once

#include <QString>

// The command lines of the two tools. Each path reaches its tool as exactly one argument,
// whatever characters its name holds.
QString ExtractionCommandLine(const QString& archivePath, const QString& tempFolder);
// `outputExists`: the 7z is already there and is merged into, keeping every entry it holds.
QString CompressionCommandLine(const QString& level, const QString& outputFile,
                               const QString& tempFolder, bool outputExists = false);
