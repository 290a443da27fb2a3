#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Turns fuzzer bytes into UTF-16 texts: every two bytes are one code unit (so unpaired
// surrogates and NULs occur too), and the unit 0xFFFF ends one text and starts the next.
inline QStringList TextsFromBytes(const std::uint8_t* data, std::size_t size)
{
    QStringList texts{QString()};
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = 0;
        std::memcpy(&unit, data + i, sizeof unit);
        if (unit == 0xFFFF) {
            texts << QString();
        } else {
            texts.last().append(QChar(unit));
        }
    }
    return texts;
}
