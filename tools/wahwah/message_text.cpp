#include "message_text.h"

namespace wahwah {
namespace {

// The length of the UTF-8 sequence at `i` when it is a well-formed character that a
// terminal shows rather than obeys; 0 otherwise. Overlong forms, surrogates and values
// past U+10FFFF are malformed; the C1 controls (U+0080 to U+009F, a terminal's CSI among
// them), the line and paragraph separators and the bidirectional overrides change the
// line instead of showing in it.
std::size_t shown_utf8_length(const std::string& text, std::size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c >> 6) != 0x2) return 0;
        code = (code << 6) | (c & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code <= 0x9F || code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069) || code == 0x200E || code == 0x200F) {
        return 0;
    }
    return length;
}

std::string escaped(const std::string& text, bool backslashes)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (const std::size_t length = c < 0x80 ? 0 : shown_utf8_length(text, i)) {
            out.append(text, i, length);
            i += length - 1;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\' && backslashes) {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

std::string printable(const std::string& text)
{
    return escaped(text, true);
}

std::string controls_escaped(const std::string& text)
{
    return escaped(text, false);
}

std::string in_quotes(const std::string& text)
{
    return "'" + printable(text) + "'";
}

}  // namespace wahwah
