// Text from bytes that may not be UTF-8.
#include "codec/utf8.hpp"

namespace tavrel::codec::utf8 {

// Makes text that UTF-8 readers accept out of arbitrary bytes, and shortens text to a byte limit
// without splitting a character, which holds for well-formed input such as lossy returns.
std::string lossy(std::string_view bytes) {
    if (is_valid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    for (std::size_t p = 0; p < bytes.size();) {
        if (static_cast<unsigned char>(bytes[p]) < 0x80) {
            out.push_back(bytes[p++]);
            continue;
        }
        const std::size_t length = sequence_length(bytes, p);
        // Only one byte is skipped, so a sequence cut short at the end, such as E2 82, becomes two
        // U+FFFD.
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            ++p;
        } else {
            out.append(bytes.substr(p, length));
            p += length;
        }
    }
    return out;
}

std::string_view head(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    std::size_t cut = max_bytes;
    // text[cut] is the first byte left out, in range because the text is longer than max_bytes.
    // For 61 C3 A9 and a limit of 2, A9 is a continuation byte, so cut drops to 1.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    std::string out(head(text, max_bytes));
    // The suffix comes on top of max_bytes: 201 ASCII bytes at a limit of 200 give 215.
    out += "\xE2\x80\xA6 (";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

} // namespace tavrel::codec::utf8
