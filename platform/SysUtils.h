#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>
#include <concepts>
#include <optional>

// Removes every character of code 32 or below (blanks, tabs, line breaks, control
// characters) from both ends; inner characters stay.
QString Trim(const QString& s);

// Decimal text of any whole number.
template <std::integral T>
requires(!std::same_as<T, bool>) QString IntToStr(T value)
{
    return QString::number(value);
}

// Decimal text, optionally signed and surrounded by blanks, within the 32-bit range. Throws
// EConvertError "'<text>' is not a valid integer value" for anything else.
int StrToInt(const QString& s);

// A whole number from 0 to range - 1 (0 when range is not positive), or the number set by
// SetRandomForTesting. Callable from any thread.
int Random(int range);
void SetRandomForTesting(std::optional<int> number);

// The local date and time, or the moment set by SetNowForTesting.
QDateTime Now();
void SetNowForTesting(std::optional<QDateTime> moment);

// The character between hours and minutes in the user's short time format, ':' when the
// format has none. Read from the locale once; SetTimeSeparator replaces it for tests.
QChar TimeSeparator();
void SetTimeSeparator(QChar separator);

// Formats by the runtime's letters: h/hh hours (0-23), n/nn minutes, s/ss seconds, z/zzz
// milliseconds, d/dd day, m/mm month (minutes right after an hour), yy/yyyy year; ':' becomes
// TimeSeparator(); text in single or double quotes and every other character are copied.
QString FormatDateTime(const QString& format, const QDateTime& moment);
