/*
 * Splits a Windows-style environment block into its strings, and builds a null-terminated pointer
 * array over such strings for exec-style calls.
 */
#include "EnvironmentBlock.h"

#include <QString>

namespace process_internal {

QList<QByteArray> EnvironmentFromBlock(const void* block, bool unicode)
{
    QList<QByteArray> entries;
    if (unicode) {
        for (const auto* wide = static_cast<const char16_t*>(block); *wide != 0;) {
            const QString entry = QString::fromUtf16(wide);
            entries << entry.toUtf8();
            // Steps past the entry's UTF-16 units and its terminator; the block's final empty
            // string stops the loop, so an empty block yields no entries.
            wide += entry.size() + 1;
        }
    } else {
        for (const auto* narrow = static_cast<const char*>(block); *narrow != 0;) {
            const QByteArray entry(narrow);
            entries << entry;
            narrow += entry.size() + 1;
        }
    }
    return entries;
}

std::vector<char*> PointersTo(QList<QByteArray>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(static_cast<std::size_t>(strings.size()) + 1);
    for (QByteArray& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace process_internal
