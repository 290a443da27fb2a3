#pragma once

#include "LastError.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// A read-only view of the user's settings, shaped like the registry calls the program uses.
using HKEY = struct TRegistryRoot*;
extern const HKEY HKEY_CURRENT_USER;

using LSTATUS = long;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;

constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_QWORD = 11;
constexpr std::uint32_t RRF_RT_REG_SZ = 0x02;
constexpr std::uint32_t RRF_RT_REG_BINARY = 0x08;
constexpr std::uint32_t RRF_RT_REG_DWORD = 0x10;
constexpr std::uint32_t RRF_RT_REG_QWORD = 0x40;

// Reads one value. `flags` restricts the accepted types; a value of another type fails with
// ERROR_UNSUPPORTED_TYPE, a missing one with ERROR_FILE_NOT_FOUND. `data` is filled only on
// success.
LSTATUS RegGetValueW(HKEY key, const char16_t* subKey, const char16_t* valueName,
                     std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* size);

struct TRegistryValue
{
    std::uint32_t type = REG_DWORD;
    QByteArray data;
};

// Tests put any value of any type, or none, under the current user; until they do, the desktop
// answers (see Registry.cpp).
class TRegistrySeam
{
public:
    static void SetValue(const QString& subKey, const QString& valueName,
                         const std::optional<TRegistryValue>& value);
    // Every value missing, as on a desktop that states no preference.
    static void UseNoValues();
};
