#include "NativeName.h"

#include <QStringDecoder>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>

namespace {

struct NameCase
{
    const char* label;
    const char* native;
    const char16_t* name; // what the name reads as; 0xDC80 + byte for a byte that is not UTF-8
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.label;
}

const NameCase nameCases[] = {
    {"Ascii", "plain-name_1.rar", u"plain-name_1.rar"},
    {"Chinese", "\xe4\xb8\xad\xe6\x96\x87\xe6\xaa\x94\xe6\xa1\x88.rar", u"中文檔案.rar"},
    {"Greek", "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac", u"Ελληνικά"},
    {"HebrewArabic", "\xd7\xa2\xd7\x91 \xd8\xb9\xd8\xb1", u"עב عر"},
    {"EmojiOutsideTheBmp", "\xf0\x9f\x98\x80.rar", u"😀.rar"},
    {"LastCodePoint", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
    // A pair whose low half lies where the escapes do is still a pair.
    {"PairWithLowHalfAtDC80", "\xf0\x90\x82\x80", u"\U00010080"},
    {"Latin1", "caf\xe9.rar", u"caf\xDCE9.rar"},
    {"Big5", "\xa4\xa4\xa4\xe5 \xc0\xc9.rar", u"\xDCA4\xDCA4\xDCA4\xDCE5 \xDCC0\xDCC9.rar"},
    {"ReplacementCharacter", "caf\xef\xbf\xbd.rar", u"caf\xFFFD.rar"},
    {"TruncatedTwoOfThree", "\xe4\xb8.rar", u"\xDCE4\xDCB8.rar"},
    {"TruncatedThreeOfFourAtTheEnd", "a\xf0\x9f\x98", u"a\xDCF0\xDC9F\xDC98"},
    {"LeadWithoutContinuation", "\xc3", u"\xDCC3"},
    {"StrayContinuation", "\x80x", u"\xDC80x"},
    {"OverlongSlash", "\xc0\xaf", u"\xDCC0\xDCAF"},
    {"OverlongThreeBytes", "\xe0\x80\xaf", u"\xDCE0\xDC80\xDCAF"},
    {"OverlongFourBytes", "\xf0\x80\x80\xaf", u"\xDCF0\xDC80\xDC80\xDCAF"},
    // The UTF-8 form of an escape is no escape: it stays three bytes of its own.
    {"EncodedSurrogateOfAnEscape", "caf\xed\xb3\xa9.rar", u"caf\xDCED\xDCB3\xDCA9.rar"},
    {"EncodedHighSurrogate", "\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},
    {"PastTheLastCodePoint", "\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"LoneFF", "\xff", u"\xDCFF"},
    {"ValidThenInvalid", "\xe4\xb8\xad\xe9", u"中\xDCE9"},
};

class NativeNames : public testing::TestWithParam<NameCase>
{};

TEST_P(NativeNames, ReadAsEscapedAndWriteBackTheSameBytes)
{
    const QByteArray native(GetParam().native);
    const QString name = DecodeNativeName(native);
    EXPECT_EQ(name, QString::fromUtf16(GetParam().name));
    EXPECT_EQ(EncodeNativeName(name), native);
}

INSTANTIATE_TEST_SUITE_P(Table, NativeNames, testing::ValuesIn(nameCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(NativeNames, NamesThatDifferInBytesStayDifferentStrings)
{
    std::set<QString> names;
    for (const NameCase& c : nameCases) {
        EXPECT_TRUE(names.insert(DecodeNativeName(c.native)).second) << c.label;
    }
}

// Every sequence of up to four bytes drawn from the values where UTF-8's rules change: valid
// ones read exactly as Qt reads UTF-8, every one comes back as its bytes, and no two meet.
TEST(NativeNames, EveryShortSequenceOfBoundaryBytesSurvives)
{
    const unsigned char edges[] = {0x2F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                   0xC2, 0xDF, 0xE0, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::set<QString> seen;
    int mismatches = 0;
    const auto check = [&](const QByteArray& native) {
        const QString name = DecodeNativeName(native);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString strict = utf8(native);
        const bool valid = !utf8.hasError();
        const bool ok = EncodeNativeName(name) == native && seen.insert(name).second &&
                        (valid ? name == strict : name != strict);
        if (!ok && ++mismatches <= 5) {
            ADD_FAILURE() << "bytes " << native.toHex(' ').toStdString();
        }
    };
    QByteArray native;
    const std::function<void(int)> extend = [&](int depth) {
        if (depth == 0) {
            return;
        }
        for (const unsigned char byte : edges) {
            native.append(static_cast<char>(byte));
            check(native);
            extend(depth - 1);
            native.chop(1);
        }
    };
    extend(4);
    EXPECT_EQ(mismatches, 0);
}

// Strings that no bytes decode to name no file: they give nothing rather than another name.
TEST(NativeNames, StringsNoBytesGiveNameNothing)
{
    const QString refused[] = {
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
        QStringLiteral("x") + QChar(0xD800),
        QChar(0xD800) + QStringLiteral("y"),
        QStringLiteral("below the escapes ") + QChar(0xDC7F),
        QStringLiteral("above the escapes ") + QChar(0xDD00),
        QString(QChar(0xDC80)) + QChar(0xD800),
        // The escapes of "é"'s two bytes: those bytes read as "é", not as this string.
        QStringLiteral("caf") + QChar(0xDCC3) + QChar(0xDCA9),
    };
    for (const QString& name : refused) {
        EXPECT_TRUE(EncodeNativeName(name).isEmpty()) << name.toStdU16String().size();
    }
}

} // namespace
