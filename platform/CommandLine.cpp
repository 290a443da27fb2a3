#include "CommandLine.h"

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

QStringList SplitCommandLine(const QString& commandLine)
{
    QStringList result;
    const qsizetype size = commandLine.size();
    qsizetype i = 0;
    while (i < size && IsBlank(commandLine[i]))
        ++i;
    if (i == size)
        return result;

    // The program name knows no escapes: a Windows path may end in a backslash before a quote.
    QString program;
    bool quoted = false;
    for (; i < size && (quoted || !IsBlank(commandLine[i])); ++i) {
        if (commandLine[i] == u'"')
            quoted = !quoted;
        else
            program += commandLine[i];
    }
    result << program;

    for (;;) {
        while (i < size && IsBlank(commandLine[i]))
            ++i;
        if (i == size)
            break;
        QString arg;
        quoted = false;
        while (i < size && (quoted || !IsBlank(commandLine[i]))) {
            const QChar c = commandLine[i];
            if (c == u'\\') {
                qsizetype backslashes = 0;
                while (i < size && commandLine[i] == u'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < size && commandLine[i] == u'"') {
                    arg += QString(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                    // An even count leaves the quote to toggle on the next round.
                } else {
                    arg += QString(backslashes, u'\\');
                }
            } else if (c == u'"') {
                if (quoted && i + 1 < size && commandLine[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        result << arg;
    }
    return result;
}

QString QuoteArgument(const QString& arg)
{
    QString quoted = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote escape: double them, then escape the quote itself.
            quoted += QString(backslashes * 2 + 1, u'\\');
        } else {
            quoted += QString(backslashes, u'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote must not escape it.
    quoted += QString(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}
