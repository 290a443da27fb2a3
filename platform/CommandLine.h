#pragma once

#include <QString>
#include <QStringList>

// Command lines travel as one string, as on Windows, and are split by the Windows argument rules
// when a process starts.

// Splits a command line into the program and its arguments. The program ends at the first blank
// or tab outside quotes and its quotes are removed. Later arguments follow the C runtime rules:
// blanks and tabs separate, '"' toggles quoting, 2n backslashes before '"' give n backslashes and
// a toggle, 2n+1 give n backslashes and a literal '"', other backslashes are literal, and '""'
// inside quotes is a literal '"'. Leading blanks are skipped; a blank line gives an empty list.
QStringList SplitCommandLine(const QString& commandLine);

// Wraps an argument in double quotes so that SplitCommandLine gives back exactly `arg` as one
// argument after the program. An ordinary path (no '"', no trailing backslash) becomes
// '"' + arg + '"'.
QString QuoteArgument(const QString& arg);
