// The one shortening rule of rendered free texts.
#include "answer/truncate.hpp"

#include <algorithm>

#include "codec/utf8.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace {

// Byte length of the character at `p`; a byte that starts no well-formed sequence counts alone,
// so a malformed text is still walked to its end.
std::size_t char_length(std::string_view text, std::size_t p) {
    if (static_cast<unsigned char>(text[p]) < 0x80)
        return 1;
    std::size_t n = codec::utf8::sequence_length(text, p);
    return n == 0 ? 1 : n;
}

// Byte offset just after the first `n` characters (the text's length when it has fewer).
std::size_t byte_offset_of(std::string_view text, std::size_t n) {
    std::size_t p = 0;
    for (std::size_t i = 0; i < n && p < text.size(); ++i)
        p += char_length(text, p);
    return p;
}

// The prefix cut back to its last line feed, or failing that its last space, when that break lies
// past its middle; then "...".
std::string cut_at_break(std::string_view prefix) {
    std::size_t half = prefix.size() / 2;
    std::size_t cut = prefix.size();
    std::size_t line_feed = prefix.rfind('\n');
    if (line_feed != std::string_view::npos && line_feed > half) {
        cut = line_feed;
    } else {
        std::size_t space = prefix.rfind(' ');
        if (space != std::string_view::npos && space > half)
            cut = space;
    }
    std::string out(prefix.substr(0, cut));
    out += "...";
    return out;
}

} // namespace

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t p = 0; p < text.size(); p += char_length(text, p))
        ++count;
    return count;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    // Counting stops one character past the limit: long texts are not walked to their end.
    if (byte_offset_of(text, max_chars) >= text.size())
        return std::string(text);
    if (max_chars < 4)
        return "...";
    return cut_at_break(text.substr(0, byte_offset_of(text, max_chars - 3)));
}

std::string truncate_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    if (max_bytes < 3)
        return std::string(max_bytes, '.');
    std::size_t end = max_bytes - 3;
    // Back to the first byte of the character the limit falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return cut_at_break(text.substr(0, end));
}

std::string truncate_to_budget(std::string_view text, std::size_t max_bytes,
                               std::uint64_t max_tokens) {
    std::string cut = truncate_bytes(text, max_bytes);
    if (max_tokens == 0)
        return cut;
    // A text of no more bytes than tokens allowed always fits, so the loop ends there at the
    // latest; each try is shorter than the one before and cut from the whole text again.
    while (cut.size() > max_tokens) {
        const std::uint64_t tokens = tokens::agent_tokens(cut);
        if (tokens <= max_tokens)
            break;
        const auto keep = static_cast<std::uint64_t>(static_cast<double>(cut.size()) *
                                                     static_cast<double>(max_tokens) /
                                                     static_cast<double>(tokens) * 0.98);
        const std::uint64_t next =
            std::max<std::uint64_t>(max_tokens, std::min<std::uint64_t>(keep, cut.size() - 1));
        cut = truncate_bytes(text, static_cast<std::size_t>(next));
    }
    return cut;
}

std::uint64_t line_count(std::string_view text) {
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string truncate_lines(std::string_view text, std::uint64_t max_lines) {
    if (max_lines == 0 || line_count(text) <= max_lines)
        return std::string(text);
    std::size_t end = 0;
    for (std::uint64_t feeds = 0; feeds < max_lines; ++feeds)
        end = text.find('\n', feeds == 0 ? 0 : end + 1);
    return std::string(text.substr(0, end)) + "...";
}

} // namespace tavrel::answer
