/*
 * Converts between UTF-16 and UTF-8 and checks, repairs and trims UTF-8 text. Every UTF-8 read
 * goes through decode_utf8, which yields a code point and a length, or U+FFFD and the length of
 * the bad bytes; every UTF-8 write goes through append_utf8. UTF-16 is read unit by unit, with a
 * surrogate pair combined in place. A genuine U+FFFD decodes to the same value as an error, so
 * callers tell the two apart by a length of 3 and a lead byte of 0xEF.
 */
#include "base/text.h"

#include <array>
#include <cstdint>

void append_utf8(std::string& out, char32_t c) {
    // The value picks the sequence length; for example U+00E9 gives 0xC3 0xA9, from 0xC0|(0xE9>>6)
    // and 0x80|(0xE9&0x3F).
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Every character with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Decodes one UTF-8 sequence at `i`. Returns the code point, or REPLACEMENT with `len` set to
// the length of the maximal invalid subpart (at least 1).
char32_t decode_utf8(std::string_view s, size_t i, size_t& len) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    int need;
    char32_t c;
    // The allowed range of the first continuation byte; it is narrowed below to refuse overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // 0x80 to 0xC1 and 0xF5 to 0xFF never begin a sequence, so only that one byte is replaced.
        return REPLACEMENT;
    }
    for (int k = 0; k < need; ++k) {
        // A sequence cut short by the end of the text is replaced, and `len` counts the bytes read
        // so far.
        if (i + len >= s.size()) return REPLACEMENT;
        const auto b = static_cast<uint8_t>(s[i + len]);
        if (b < lo || b > hi) return REPLACEMENT;
        // Only the first continuation byte has a narrowed range; payload bits are shifted in, so
        // E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
        ++len;
    }
    return c;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // A UTF-16 unit never takes fewer than one UTF-8 byte, so the reserve is a lower bound.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // A high and a low surrogate form one code point: D83D DE00 gives 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                return std::nullopt;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = REPLACEMENT;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len;
        char32_t c = decode_utf8(text, i, len);
        i += len;
        // Above U+FFFF a pair is written: 0x1F600 - 0x10000 = 0xF600, which splits into D83D and
        // DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    // Valid input is copied unchanged, without decoding.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    for (size_t i = 0; i < bytes.size();) {
        size_t len;
        char32_t c = decode_utf8(bytes, i, len);
        // A genuine U+FFFD in the input is copied as its own bytes.
        if (c == REPLACEMENT && !(len == 3 && static_cast<uint8_t>(bytes[i]) == 0xEF)) {
            append_utf8(out, REPLACEMENT);
        } else {
            out.append(bytes.substr(i, len));
        }
        i += len;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        // ASCII bytes skip the decoder.
        if (static_cast<uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t c = decode_utf8(bytes, i, len);
        if (c == REPLACEMENT && !(len == 3 && static_cast<uint8_t>(bytes[i]) == 0xEF)) return false;
        i += len;
    }
    return true;
}

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through untouched.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string trim_white_space(std::string_view text) {
    bool trimmed = true;
    // The table is scanned again after any removal, because a character earlier in the table may
    // reach an end only after a later one is removed.
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (std::string_view ws : WHITE_SPACE) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                trimmed = true;
            }
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                trimmed = true;
            }
        }
    }
    return std::string(text);
}
