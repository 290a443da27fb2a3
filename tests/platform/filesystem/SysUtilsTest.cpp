/*
 * Tests the helpers from SysUtils.h: Trim, IntToStr, StrToInt, Random, Now with its test override,
 * and FormatDateTime with its global time separator. Random and the separator are also driven from
 * several threads at once to check concurrent use. The date and time fixture resets the separator
 * to ':' before and after each test because it is shared state that would otherwise leak into
 * later tests.
 */
#include "SysUtils.h"

#include "Exception.h"

#include <QTimeZone>
#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(Trim, StripsEveryControlCharacterAndBlankAtBothEnds)
{
    // Everything up to code 32 goes at both ends, so the leading "\x01\x1f" is stripped, but 0x7F
    // (127) stays and characters inside are kept.
    for (const auto& [text, trimmed] :
         {std::pair{"  a b  ", "a b"}, std::pair{"\tx\t", "x"}, std::pair{"\r\nline\r\n", "line"},
          std::pair{"\x01\x1f"
                    "a\x01"
                    "b\x7f\x01",
                    "a\x01"
                    "b\x7f"},
          std::pair{" \t\n ", ""}, std::pair{"", ""}, std::pair{"plain", "plain"}}) {
        EXPECT_EQ(Trim(text), QString(trimmed)) << text;
    }
    EXPECT_EQ(Trim(QStringLiteral(" \u00a0x\u3000 ")), QStringLiteral("\u00a0x\u3000"))
        << "only codes up to 32 are trimmed";
}

TEST(IntToStr, WritesDecimal)
{
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(std::int64_t{9'000'000'000}), "9000000000");
    EXPECT_EQ(IntToStr(qsizetype{7}), "7");
}

TEST(StrToInt, ReadsSignedDecimalWithinRange)
{
    // Spaces around the digits, a '+' sign and leading zeros are accepted; the limits are those of
    // a 32-bit int.
    for (const auto& [text, value] :
         {std::pair{"0", 0}, std::pair{"42", 42}, std::pair{"-17", -17}, std::pair{"+8", 8},
          std::pair{"  12  ", 12}, std::pair{"007", 7}, std::pair{"2147483647", 2147483647},
          std::pair{"-2147483648", -2147483647 - 1}}) {
        EXPECT_EQ(StrToInt(text), value) << text;
    }
}

TEST(StrToInt, RejectsEverythingElseNamingTheText)
{
    // Although spaces around are accepted, a leading tab is not, and a value one past either
    // 32-bit limit is refused.
    for (const char* text : {"", "   ", "abc", "12a", "1 2", "- 5", "+", "--5", "0x10", "1.5",
                             "2147483648", "-2147483649", "99999999999999999999", "\t5"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
    EXPECT_THROW(StrToInt(QStringLiteral("\u0663")), EConvertError) << "only ASCII digits";
}

TEST(Random, StaysInRangeAndReachesEveryValueFromManyThreads)
{
    constexpr int range = 7;
    constexpr int drawsPerThread = 20000;
    std::array<std::atomic<int>, range> seen{};
    std::atomic<int> outside{0};
    constexpr int threadCount = 4;
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < drawsPerThread; ++i) {
                const int value = Random(range);
                if (value < 0 || value >= range) {
                    ++outside;
                } else {
                    ++seen.at(static_cast<size_t>(value));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(outside.load(), 0);
    // The bound works out to 80000 / 7 / 2 = 5714 in integer division.
    for (int value = 0; value < range; ++value) {
        // Each value's expected share is 1/7 of 80000; a fraction of it rules out a stuck draw.
        EXPECT_GT(seen.at(static_cast<size_t>(value)).load(),
                  threadCount * drawsPerThread / range / 2)
            << value;
    }
    EXPECT_EQ(Random(1), 0);
    EXPECT_EQ(Random(0), 0);
}

TEST(Now, CanBeFixedForTests)
{
    const QDateTime fixed(QDate(2024, 3, 1), QTime(9, 5, 7));
    // The fixed time holds until SetNowForTesting(std::nullopt); after that Now follows the clock
    // within 5 seconds and is in local time.
    SetNowForTesting(fixed);
    EXPECT_EQ(Now(), fixed);
    SetNowForTesting(std::nullopt);
    EXPECT_LE(std::abs(Now().secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(Now().timeSpec(), Qt::LocalTime);
}

class FormatDateTimeTest : public testing::Test
{
protected:
    void SetUp() override { SetTimeSeparator(u':'); }
    void TearDown() override { SetTimeSeparator(u':'); }
};

TEST_F(FormatDateTimeTest, WritesTheTimeFields)
{
    struct Case
    {
        QTime time;
        QChar separator;
        const char* format;
        const char* text;
    };
    const QDate day(2024, 3, 1);
    // "nn" is minutes and "mm" after "hh" is minutes too, while in "yyyy-mm-dd" it is the month;
    // ':' is written as the current separator, "zzz" gives milliseconds in three digits, quoted
    // text loses its quotes and brackets are copied as they are.
    for (const Case& c : {
             Case{QTime(9, 5, 7), u':', "hh:nn:ss", "09:05:07"},
             Case{QTime(21, 5, 7), u':', "hh:nn:ss", "21:05:07"},
             Case{QTime(0, 0, 0), u':', "hh:nn:ss", "00:00:00"},
             Case{QTime(9, 5, 7), u'.', "hh:nn:ss", "09.05.07"},
             Case{QTime(9, 5, 7), u':', "h:n:s", "9:5:7"},
             Case{QTime(9, 5, 7), u':', "hh:mm", "09:05"},
             Case{QTime(9, 5, 7, 30), u':', "ss.zzz", "07.030"},
             Case{QTime(9, 5, 7), u':', "yyyy-mm-dd", "2024-03-01"},
             Case{QTime(9, 5, 7), u'.', "'at' hh:nn", "at 09.05"},
             Case{QTime(9, 5, 7), u':', "[hh:nn:ss] ", "[09:05:07] "},
         }) {
        SetTimeSeparator(c.separator);
        EXPECT_EQ(TimeSeparator(), c.separator);
        EXPECT_EQ(FormatDateTime(c.format, QDateTime(day, c.time)), QString(c.text))
            << c.format << " " << c.time.toString().toStdString();
    }
}

TEST_F(FormatDateTimeTest, SeparatorCanChangeWhileOthersFormat)
{
    const QDateTime moment(QDate(2024, 3, 1), QTime(21, 5, 7));
    std::atomic<bool> wrong{false};
    // The formatter reads while the main thread flips between '.' and ':' 2000 times; each text
    // must be exactly "21:05" or "21.05", and any other text fails the test.
    std::thread formatter([&] {
        for (int i = 0; i < 2000; ++i) {
            const QString text = FormatDateTime("hh:nn", moment);
            if (text != "21:05" && text != "21.05") {
                wrong = true;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        SetTimeSeparator(i % 2 == 0 ? u'.' : u':');
    }
    formatter.join();
    EXPECT_FALSE(wrong.load());
}

} // namespace
