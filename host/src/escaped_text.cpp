/*
 * Copies text into an output string while escaping what a terminal would act on. Printable ASCII
 * goes straight through; a byte from 0x80 up is first decoded as UTF-8, and the decoded code point
 * then decides between copying the whole sequence and writing an escape. Nothing is refused: bytes
 * that fail to decode come out as hex.
 */
#include "escaped_text.h"

#include <cstdio>

namespace wahkern {
namespace {

// The length of the well-formed UTF-8 sequence at `at` (its code point in `code`), or 0.
std::size_t utf8_sequence(const std::string& text, std::size_t at, unsigned& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // Leads from 0xF5 up fall into the three-byte case of the choice above, so they need their own
    // refusal here.
    if (lead >= 0xF5 || length == 0 || at + length > text.size()) return 0;
    code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 gives 0xE9.
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not well-formed.
    const unsigned shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < shortest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool is_format_control(unsigned code)
{
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0x200E || code == 0x200F || code == 0x061C;
}

}  // namespace

std::string escaped_controls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++at;
            continue;
        }
        unsigned code = 0;
        const std::size_t length = c >= 0x80 ? utf8_sequence(text, at, code) : 0;
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
            // Only one byte is skipped, so E2 41 becomes \xe2 followed by an ordinary A.
            ++at;
        } else if (is_format_control(code)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
            at += length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace wahkern
