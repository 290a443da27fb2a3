/*
 * Checks QuoteArgument and SplitCommandLine against each other and against fixed splits. The
 * round-trip test quotes each argument, joins them after a program name and expects the split to
 * give back that name followed by every argument unchanged. Other cases pin the exact quoted text
 * and how whole lines break into arguments under the Windows rules for blanks, quotes and
 * backslashes. Each case carries a name that PrintTo and the name generator of its instantiation
 * both use, so listings show that name instead of the case's bytes.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// The name becomes the test's suffix through the name generator below, so it must be unique in the
// suite and use only letters, digits and underscores, as gtest requires of parameter names.
struct RoundTripCase
{
    const char* name;
    QStringList args;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RoundTripCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class QuotedArgumentsRoundTrip : public testing::TestWithParam<RoundTripCase>
{};

// Whatever an argument holds, quoting it and splitting the joined line gives it back unchanged.
TEST_P(QuotedArgumentsRoundTrip, SplitGivesBackEachArgument)
{
    const QStringList& args = GetParam().args;
    // The program is a plain word; the program part follows its own split rules (see the Program
    // cases below), which this test keeps out of play.
    QString commandLine = QStringLiteral("tool");
    for (const QString& arg : args)
        commandLine += u' ' + QuoteArgument(arg);
    // Expected is the program followed by the arguments, so an empty argument such as those in the
    // Empty case must come back as an empty item and not vanish.
    EXPECT_EQ(SplitCommandLine(commandLine), QStringList{QStringLiteral("tool")} + args)
        << commandLine.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, QuotedArgumentsRoundTrip,
    testing::Values(
        RoundTripCase{"Plain", {"x", "-y", "archive.rar"}},
        RoundTripCase{"Blanks", {"/home/me/My Archives/a b.rar", "  lead and trail  "}},
        RoundTripCase{"Tabs", {"a\tb", "\t"}}, RoundTripCase{"Empty", {"", "middle", ""}},
        RoundTripCase{"Quotes", {"say \"hi\"", "\"", "\"\"", "a\"b\"c"}},
        RoundTripCase{"TrailingBackslash", {"C:\\dir\\", "\\\\", "\\"}},
        RoundTripCase{"BackslashesBeforeQuote", {"a\\\"b", "a\\\\\"b", "\\\"", "\\\\\"\\\\"}},
        RoundTripCase{"InnerBackslashes", {"a\\b\\\\c", "\\\\server\\share"}},
        RoundTripCase{"Chinese",
                      {QString::fromUtf8("壓縮檔 測試.rar"), QString::fromUtf8("輸出\\")}},
        RoundTripCase{"Emoji", {QString::fromUtf8("📦 box \"😀\".rar")}},
        RoundTripCase{"DestinationFolder", {"x", "-y", "/tmp/a b/c.rar", "/tmp/out dir/"}}),
    [](const testing::TestParamInfo<RoundTripCase>& testInfo) {
        return std::string(testInfo.param.name);
    });

TEST(QuoteArgument, WrapsOrdinaryPathInQuotesOnly)
{
    EXPECT_EQ(QuoteArgument(QStringLiteral("/tmp/a b/c.rar")),
              QStringLiteral("\"/tmp/a b/c.rar\""));
    // An empty argument becomes a pair of quotes; without them the split would drop it, since
    // blanks alone add no argument.
    EXPECT_EQ(QuoteArgument(QString()), QStringLiteral("\"\""));
    // Quoting wraps even a value with no blanks, and a backslash that is not followed by a quote
    // stays single.
    EXPECT_EQ(QuoteArgument(QStringLiteral("a\\b")), QStringLiteral("\"a\\b\""));
}

TEST(QuoteArgument, EscapesQuotesAndTheBackslashesBeforeThem)
{
    // From a, backslash, quote, b: the one backslash before the quote is doubled and a third
    // escapes the quote, giving three backslashes, then the quote, then b, all wrapped in quotes.
    EXPECT_EQ(QuoteArgument(QStringLiteral("a\\\"b")), QStringLiteral("\"a\\\\\\\"b\""));
    // A trailing backslash sits just before the closing quote, so it is doubled; left single, it
    // would escape that quote and the argument would run on into the next one.
    EXPECT_EQ(QuoteArgument(QStringLiteral("dir\\")), QStringLiteral("\"dir\\\\\""));
}

struct SplitCase
{
    const char* name;
    const char* commandLine;
    QStringList expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SplitCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class WindowsSplitRules : public testing::TestWithParam<SplitCase>
{};

TEST_P(WindowsSplitRules, SplitsAsWindowsDoes)
{
    EXPECT_EQ(SplitCommandLine(QString::fromUtf8(GetParam().commandLine)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, WindowsSplitRules,
    testing::Values(
        SplitCase{"BlankLine", "", {}}, SplitCase{"OnlyBlanks", " \t ", {}},
        SplitCase{"LeadingBlanksSkipped", "  p a", {"p", "a"}},
        SplitCase{"QuotedArgumentWithBlank", R"(p "a b" c)", {"p", "a b", "c"}},
        SplitCase{"EmptyQuotesAreAnArgument", R"(p "" x)", {"p", "", "x"}},
        SplitCase{"OddBackslashesEscapeQuote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
        SplitCase{"EvenBackslashesToggle", R"(p a\\"b c")", {"p", R"(a\b c)"}},
        SplitCase{"BackslashesNotBeforeQuoteAreLiteral", R"(p a\\b\ c)", {"p", R"(a\\b\)", "c"}},
        SplitCase{"DoubledQuoteInsideQuotes", R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
        SplitCase{"TripleQuoteKeepsQuoting", R"(p """a b)", {"p", R"("a b)"}},
        SplitCase{"QuotesJoinParts", R"(p a"b c"d e)", {"p", "ab cd", "e"}},
        SplitCase{"TabsSeparate", "p\ta\t\tb", {"p", "a", "b"}},
        SplitCase{"TrailingBlanksAddNothing", "p a  ", {"p", "a"}},
        SplitCase{"UnclosedQuoteRunsToEnd", R"(p "a b)", {"p", "a b"}},
        SplitCase{
            "ProgramQuotesRemoved", R"("/opt/my tools/rar.exe" x)", {"/opt/my tools/rar.exe", "x"}},
        SplitCase{"ProgramBackslashBeforeQuoteIsLiteral",
                  R"("C:\dir\"\rar.exe x)",
                  {R"(C:\dir\\rar.exe)", "x"}},
        SplitCase{"ProgramQuotesInTheMiddle",
                  R"(/opt/"my tools"/rar.exe a)",
                  {"/opt/my tools/rar.exe", "a"}},
        SplitCase{"EmptyQuotedProgram", R"("" a)", {"", "a"}}),
    [](const testing::TestParamInfo<SplitCase>& testInfo) {
        return std::string(testInfo.param.name);
    });

} // namespace
