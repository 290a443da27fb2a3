/*
 * Runtime-style helpers for text, whole numbers, random numbers and the clock. Random, Now and
 * TimeSeparator each read a test override held behind its own mutex. FormatDateTime reads its
 * format one run of letters at a time and calls TimeSeparator for every ':'.
 */
#include "SysUtils.h"

#include "Exception.h"

#include <QLocale>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>

QString Trim(const QString& s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    // Comparing the UTF-16 code with ' ' treats every control character as blank, while non-ASCII
    // spaces such as U+00A0 stay.
    while (first < last && s.at(first).unicode() <= u' ') {
        ++first;
    }
    while (last > first && s.at(last - 1).unicode() <= u' ') {
        --last;
    }
    return s.mid(first, last - first);
}

int StrToInt(const QString& s)
{
    const auto fail = [&s]() -> int {
        throw EConvertError(u'\'' + s + QStringLiteral("' is not a valid integer value"));
    };
    qsizetype i = 0;
    qsizetype end = s.size();
    // Only plain blanks are skipped here, unlike Trim, so a tab makes the text invalid.
    while (i < end && s.at(i) == u' ') {
        ++i;
    }
    while (end > i && s.at(end - 1) == u' ') {
        --end;
    }
    bool negative = false;
    if (i < end && (s.at(i) == u'+' || s.at(i) == u'-')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    if (i == end) {
        return fail();
    }
    // One past the largest magnitude, so that the most negative value still fits.
    const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<int>::min()}
                                        : std::int64_t{std::numeric_limits<int>::max()};
    std::int64_t magnitude = 0;
    for (; i < end; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9') {
            return fail();
        }
        magnitude = magnitude * 10 + (c - u'0');
        // Example: "-2147483648" reaches 2147483648, which equals the negative limit, and passes;
        // "2147483648" exceeds the positive limit and fails. Checking after every digit keeps
        // magnitude far inside int64.
        if (magnitude > limit) {
            return fail();
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

namespace {

std::mutex randomMutex;
std::optional<int> fixedRandom;

} // namespace

int Random(int range)
{
    if (range <= 0) {
        return 0;
    }
    // The engine is seeded once, on the first call, and draws under randomMutex because all
    // threads share it; the distribution is built anew for each range.
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> distribution(0, range - 1);
    const std::lock_guard lock(randomMutex);
    return fixedRandom ? *fixedRandom : distribution(engine);
}

namespace {

std::mutex nowMutex;
std::optional<QDateTime> fixedNow;

std::mutex separatorMutex;
std::optional<QChar> separatorCache;

QChar SeparatorFromLocale()
{
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    qsizetype i = format.indexOf(u'h', 0, Qt::CaseInsensitive);
    if (i < 0) {
        return u':';
    }
    // After the hour letters, the first character before 'm' that is not a quote is the separator:
    // "HH:mm" gives ':' and "h.mm" gives '.'.
    while (i < format.size() && format.at(i).toLower() == u'h') {
        ++i;
    }
    for (; i < format.size() && format.at(i) != u'm'; ++i) {
        if (format.at(i) != u'\'') {
            return format.at(i);
        }
    }
    return u':';
}

QString Padded(int value, int width)
{
    // Pads with zeros to at least `width` digits and never cuts longer numbers: 5 ms with "zzz"
    // gives "005".
    return QStringLiteral("%1").arg(value, width, 10, QChar(u'0'));
}

} // namespace

QDateTime Now()
{
    {
        const std::lock_guard lock(nowMutex);
        if (fixedNow) {
            return *fixedNow;
        }
    }
    return QDateTime::currentDateTime();
}

void SetNowForTesting(std::optional<QDateTime> moment)
{
    const std::lock_guard lock(nowMutex);
    fixedNow = std::move(moment);
}

void SetRandomForTesting(std::optional<int> number)
{
    const std::lock_guard lock(randomMutex);
    fixedRandom = number;
}

QChar TimeSeparator()
{
    const std::lock_guard lock(separatorMutex);
    if (!separatorCache) {
        separatorCache = SeparatorFromLocale();
    }
    return *separatorCache;
}

void SetTimeSeparator(QChar separator)
{
    const std::lock_guard lock(separatorMutex);
    separatorCache = separator;
}

QString FormatDateTime(const QString& format, const QDateTime& moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    QString out;
    bool afterHour = false;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        if (c == u'\'' || c == u'"') {
            // An unclosed quote copies the rest of the format; "" or '' adds nothing.
            const qsizetype close = format.indexOf(c, i + 1);
            const qsizetype stop = close < 0 ? format.size() : close;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        const QChar letter = c.toLower();
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run).toLower() == letter) {
            ++run;
        }
        // Any run of two or more letters pads to two digits, so "hhh" is one padded hour, not "hh"
        // followed by "h".
        const int width = run >= 2 ? 2 : 1;
        bool wasHour = false;
        if (letter == u'h') {
            out += Padded(time.hour(), width);
            wasHour = true;
        } else if (letter == u'n' || (letter == u'm' && afterHour)) {
            out += Padded(time.minute(), width);
        } else if (letter == u's') {
            out += Padded(time.second(), width);
        } else if (letter == u'z') {
            out += Padded(time.msec(), run >= 2 ? 3 : 1);
        } else if (letter == u'd') {
            out += Padded(date.day(), width);
        } else if (letter == u'm') {
            out += Padded(date.month(), width);
        } else if (letter == u'y') {
            // One or two 'y' give the last two digits of the year, and three or more give the full
            // four-digit year.
            out += run <= 2 ? Padded(date.year() % 100, 2) : Padded(date.year(), 4);
        } else {
            // Separators and unknown characters are copied one at a time.
            out += c == u':' ? TimeSeparator() : c;
            run = 1;
            // An "h:m" pair still means minutes, as in the runtime.
            wasHour = afterHour && c == u':';
        }
        afterHour = wasHour;
        i += run;
    }
    return out;
}
