/*
 * Checks that the app theme is read from AppsUseLightTheme under the Personalize key through the
 * registry seam. Only a REG_DWORD of 0 means dark; any other number or type, and an absent value,
 * means light. Each case also runs a whole start-up to check that it picks the matching style. A
 * second test checks that an unknown style name is reported once and leaves the active style as it
 * was.
 */
#include "AppTheme.h"

#include "Registry.h"
#include "StartUpStyle.h"
#include "StyleManager.h"
#include "TestSupport.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

const QString personalize =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
const QString lightTheme = QStringLiteral("AppsUseLightTheme");

// REG_DWORD data is four little-endian bytes: 1 becomes 01 00 00 00.
QByteArray LittleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A null `value` writes AppsUseLightTheme as absent, keyMissing writes nothing under that name,
// and `dark` is the expected answer.
struct ThemeCase
{
    const char* name;
    std::optional<TRegistryValue> value;
    bool keyMissing;
    bool dark;
};

class AppThemeTest : public ::testing::TestWithParam<ThemeCase>
{
protected:
    void SetUp() override
    {
        const ThemeCase& c = GetParam();
        // A value under another key stands for "the key exists, the value does not".
        TRegistrySeam::SetValue(personalize, QStringLiteral("SystemUsesLightTheme"),
                                TRegistryValue{REG_DWORD, LittleEndian32(1)});
        if (!c.keyMissing) {
            TRegistrySeam::SetValue(personalize, lightTheme, c.value);
        }
    }
    // Resets the seam so that no value leaks into the next case.
    void TearDown() override { TRegistrySeam::UseNoValues(); }
};

} // namespace

TEST_P(AppThemeTest, ChoosesTheStyleFromTheAppMode)
{
    // Both the direct query and start-up's choice are checked, so the two must agree.
    EXPECT_EQ(IsDarkAppTheme(), GetParam().dark);

    ExpectStartUpToChooseStyle(GetParam().dark);
}

// Zero as text, as four binary bytes or as an eight-byte QWORD all read as light: the value must
// be a REG_DWORD as well as zero.
INSTANTIATE_TEST_SUITE_P(
    RegistryValues, AppThemeTest,
    ::testing::Values(
        ThemeCase{"NoValue", std::nullopt, false, false},
        ThemeCase{"NoKey", std::nullopt, true, false},
        ThemeCase{"DwordZero", TRegistryValue{REG_DWORD, LittleEndian32(0)}, false, true},
        ThemeCase{"DwordOne", TRegistryValue{REG_DWORD, LittleEndian32(1)}, false, false},
        ThemeCase{"DwordTwo", TRegistryValue{REG_DWORD, LittleEndian32(2)}, false, false},
        ThemeCase{"DwordMax", TRegistryValue{REG_DWORD, LittleEndian32(0xFFFFFFFF)}, false, false},
        ThemeCase{"ZeroAsText", TRegistryValue{REG_SZ, QByteArray("0\0", 2)}, false, false},
        ThemeCase{"ZeroAsBytes", TRegistryValue{REG_BINARY, LittleEndian32(0)}, false, false},
        ThemeCase{"ZeroAsQword", TRegistryValue{REG_QWORD, QByteArray(8, '\0')}, false, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(StyleManagerTest, AnUnknownStyleIsReportedAndTheLookStays)
{
    TDialogRecorder dialogs;
    ASSERT_TRUE(TStyleManager::TrySetStyle(QStringLiteral("Windows10"), true));
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Carbon"), true));
    ASSERT_EQ(dialogs.Messages().size(), 1);
    EXPECT_TRUE(dialogs.Messages().front().contains(QStringLiteral("Carbon")));
    EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Windows10"));
    // The lower-case name is rejected, so style names match case-sensitively. Passing false shows
    // no message, so the count stays at 1.
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("windows10"), false));
    EXPECT_EQ(dialogs.Messages().size(), 1);
}
