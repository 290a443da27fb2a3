/*
 * Reads the per-user Personalize registry value AppsUseLightTheme, and reports dark mode only when
 * the read succeeds and yields 0.
 */
#include "AppTheme.h"

#include "Registry.h"

#include <cstdint>

bool IsDarkAppTheme()
{
    std::uint32_t value = 1;
    std::uint32_t size = sizeof(value);
    const LSTATUS result = RegGetValueW(
        HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        u"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return result == ERROR_SUCCESS && value == 0;
}
