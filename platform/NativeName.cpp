/*
 * Converts between file-name bytes and QString without losing a byte: valid UTF-8 decodes to its
 * characters, and each byte that starts no valid sequence becomes one character U+DC00 plus that
 * byte. Since ASCII always decodes, escapes lie in DC80 to DCFF. EncodeNativeName reverses this,
 * turning escapes back into bytes and refusing names that no byte string decodes to.
 */
#include "NativeName.h"

namespace {

constexpr char16_t escapeBase = 0xDC00;
constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

// The length of the valid UTF-8 sequence that starts at `bytes[0]`, or 0 when none does. The
// allowed ranges are those of Unicode's table of well-formed byte sequences, which leave out
// overlong forms, surrogates and everything past U+10FFFF.
qsizetype ValidSequenceLength(QByteArrayView bytes)
{
    const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte from A0 to exclude overlong forms, ED at most 9F to exclude
        // surrogates; F0 and F4 below likewise bound the result to U+10000 through U+10FFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid, so a trailing lead byte is
    // escaped on its own.
    if (bytes.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (qsizetype i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

char32_t CodePoint(QByteArrayView sequence)
{
    const auto at = [&sequence](qsizetype i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 1) {
        return at(0);
    }
    // The lead keeps 7 - length bits, each continuation 6.
    char32_t code = at(0) & (0x7F >> sequence.size());
    // For E2 82 AC the lead keeps 0x2, then (0x2 << 6) | 0x02 gives 0x82, then (0x82 << 6) | 0x2C
    // gives 0x20AC.
    for (qsizetype i = 1; i < sequence.size(); ++i) {
        code = (code << 6) | (at(i) & 0x3F);
    }
    return code;
}

void AppendUtf8(QByteArray& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

QString DecodeNativeName(QByteArrayView native)
{
    QString name;
    name.reserve(native.size());
    qsizetype i = 0;
    while (i < native.size()) {
        const qsizetype length = ValidSequenceLength(native.sliced(i));
        if (length == 0) {
            // An invalid byte such as 0xFF becomes U+DCFF.
            name += QChar(escapeBase + static_cast<unsigned char>(native[i]));
            ++i;
            continue;
        }
        const char32_t code = CodePoint(native.sliced(i, length));
        if (QChar::requiresSurrogates(code)) {
            name += QChar(QChar::highSurrogate(code));
            name += QChar(QChar::lowSurrogate(code));
        } else {
            name += QChar(static_cast<char16_t>(code));
        }
        i += length;
    }
    return name;
}

QByteArray EncodeNativeName(QStringView name)
{
    QByteArray native;
    native.reserve(name.size());
    bool escaped = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A NUL cannot appear in a native name, so the whole result is empty, as for a lone
        // surrogate below.
        if (c == 0) {
            return {};
        }
        // Tested first, so a high surrogate followed by a character in the escape range is read as
        // a pair, not as an escape.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            AppendUtf8(native, QChar::surrogateToUcs4(c, name[i + 1].unicode()));
            ++i;
        } else if (c >= firstEscape && c <= lastEscape) {
            native += static_cast<char>(c - escapeBase);
            escaped = true;
        } else if (QChar::isSurrogate(c)) {
            // Any other unpaired surrogate, DC00 to DC7F included, has no byte form.
            return {};
        } else {
            AppendUtf8(native, c);
        }
    }
    // Escapes that spell valid UTF-8 ("\xDCC3\xDCA9" for "é") would give the bytes of another
    // string: only the form DecodeNativeName gives stands for those bytes.
    if (escaped && DecodeNativeName(native) != name) {
        return {};
    }
    return native;
}
