// Escape removal, line splitting, the error-line scan and the line-selecting views of job logs.
#include "providers/job_log/job_log.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"

namespace tavrel::providers::job_log {

namespace {

constexpr std::array<std::string_view, 11> k_error_markers = {
    "error[",         "error:",    "FAILED",      "Error:",    "panic",    "FATAL",
    "AssertionError", "TypeError", "Cannot find", "not found", "exit code"};

constexpr std::size_t k_fallback_lines = 10;
constexpr std::size_t k_smart_tail_lines = 20;

using codec::ascii::is_letter;

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence at `pos` and its length; an ill-formed byte counts as
// one character that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80)
        return {byte, 1};
    std::size_t length = codec::utf8::sequence_length(text, pos);
    if (length == 0)
        return {0xFFFD, 1};
    char32_t cp = byte & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return {cp, length};
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, length] = decode_at(text, begin);
        if (!is_white_space(cp))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto [cp, length] = decode_at(text, start);
        if (start + length != end) {
            start = end - 1;
            cp = 0xFFFD;
        }
        if (!is_white_space(cp))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool has_error_marker(std::string_view line) {
    return std::any_of(k_error_markers.begin(), k_error_markers.end(),
                       [&](std::string_view marker) { return line.find(marker) != line.npos; });
}

// Up to `count` lines from the one beginning at `start`, each cleaned, joined with line feeds.
std::string join(const LogLines& lines, std::size_t start, std::uint64_t count) {
    const std::size_t stop = lines.after(start, count);
    std::string out;
    out.reserve(stop - start);
    std::string scratch;
    for (std::size_t at = start; at < stop;) {
        const LogLines::Line line = lines.at(at);
        if (at != start)
            out += '\n';
        out += clean_line(line.text, scratch);
        at = line.next;
    }
    return out;
}

std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += texts[i];
    }
    return out;
}

} // namespace

std::optional<std::string> find_error_lines(std::string_view log, std::uint64_t limit) {
    const LogLines lines(log);
    std::vector<std::string> collected;
    std::unordered_set<std::string> seen;
    std::string scratch;
    for (std::size_t at = 0; at < lines.end();) {
        const LogLines::Line line = lines.at(at);
        if (has_error_marker(clean_line(line.text, scratch))) {
            // The window: two lines either side of the marked one, where the log has them.
            std::size_t first = at;
            for (int i = 0; i < 2 && first > 0; ++i)
                first = lines.before(first);
            const std::size_t stop = lines.after(line.next, 2);
            for (std::size_t j = first; j < stop;) {
                const LogLines::Line shown = lines.at(j);
                std::string_view text = trim_white_space(clean_line(shown.text, scratch));
                if (!text.empty() && seen.emplace(text).second)
                    collected.emplace_back(text);
                j = shown.next;
            }
            if (collected.size() >= limit)
                break;
        }
        at = line.next;
    }
    if (!collected.empty())
        return join(collected);

    std::vector<std::string> tail;
    if (lines.end() > 0) {
        for (std::size_t at = lines.last(); tail.size() < k_fallback_lines; at = lines.before(at)) {
            std::string_view text = trim_white_space(clean_line(lines.at(at).text, scratch));
            if (!text.empty())
                tail.emplace_back(text);
            if (at == 0)
                break;
        }
    }
    if (tail.empty())
        return std::nullopt;
    std::reverse(tail.begin(), tail.end());
    return join(tail);
}

namespace {

// The line cap of a Full request: its `max_lines` where the options carry one, else the whole log.
template <class Full> std::uint64_t full_line_cap(const Full& full) {
    if constexpr (requires { full.max_lines; })
        return full.max_lines;
    else
        return std::numeric_limits<std::uint64_t>::max();
}

} // namespace

std::string_view clean_line(std::string_view line, std::string& scratch) {
    const bool escapes = line.find('\x1b') != std::string_view::npos;
    if (!escapes && codec::utf8::is_valid(line))
        return line;
    scratch = escapes ? strip_ansi_codes(line) : std::string(line);
    if (!codec::utf8::is_valid(scratch))
        scratch = codec::utf8::lossy(scratch);
    return scratch;
}

std::string strip_ansi_codes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t esc = text.find('\x1b', pos);
        if (esc == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, esc - pos));
        // ESC and ASCII letters are single bytes in UTF-8 and never part of a longer sequence, so
        // walking bytes drops the same characters as walking code points.
        std::size_t end = esc + 1;
        while (end < text.size() && !is_letter(text[end]))
            ++end;
        pos = end < text.size() ? end + 1 : text.size();
    }
    return out;
}

// How many line feeds the text holds, eight bytes at a time: a byte of a word is a feed when it
// is zero once the word is XORed with feeds, and the high bit of ((b & 0x7F) + 0x7F) | b is set
// exactly for the bytes b that are not zero (no carry crosses into the next byte). The feeds are
// tallied a byte lane each, and the lanes summed once every 255 words, before one can overflow:
// a population count per word is a library call where the processor's instruction is not
// assumed, and took more time than the rest of the split.
std::size_t count_line_feeds(std::string_view text) {
    constexpr std::uint64_t k_feeds = 0x0A0A0A0A0A0A0A0AULL;
    constexpr std::uint64_t k_low = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t k_high = 0x8080808080808080ULL;
    constexpr std::uint64_t k_even_lanes = 0x00FF00FF00FF00FFULL;
    constexpr std::size_t k_words_a_tally = 255;
    std::size_t count = 0;
    std::size_t at = 0;
    while (at + 8 <= text.size()) {
        const std::size_t words = std::min(k_words_a_tally, (text.size() - at) / 8);
        std::uint64_t lanes = 0;
        for (std::size_t i = 0; i < words; ++i, at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, 8);
            word ^= k_feeds;
            const std::uint64_t nonzero = (((word & k_low) + k_low) | word) & k_high;
            lanes += (~nonzero & k_high) >> 7;
        }
        // Eight lanes of at most 255 into four of at most 510, then their sum in the top 16 bits.
        lanes = (lanes & k_even_lanes) + ((lanes >> 8) & k_even_lanes);
        count += static_cast<std::size_t>((lanes * 0x0001000100010001ULL) >> 48);
    }
    for (; at < text.size(); ++at)
        count += text[at] == '\n' ? 1 : 0;
    return count;
}

LogLines::Line LogLines::at(std::size_t start) const {
    const char* const begin = m_log.data() + start;
    const std::size_t left = m_log.size() - start;
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', left));
    if (feed == nullptr)
        return {std::string_view(begin, left), m_log.size()};
    const char* line_end = feed > begin && feed[-1] == '\r' ? feed - 1 : feed;
    return {std::string_view(begin, static_cast<std::size_t>(line_end - begin)),
            static_cast<std::size_t>(feed - m_log.data()) + 1};
}

namespace {

// Where the line that ends at `end` (a feed's offset, or the log's size) begins.
std::size_t line_start_before(std::string_view log, std::size_t end) {
#ifdef __GLIBC__
    const void* feed = end == 0 ? nullptr : ::memrchr(log.data(), '\n', end);
    return feed == nullptr
               ? 0
               : static_cast<std::size_t>(static_cast<const char*>(feed) - log.data()) + 1;
#else
    const std::size_t feed = log.substr(0, end).rfind('\n');
    return feed == std::string_view::npos ? 0 : feed + 1;
#endif
}

} // namespace

std::size_t LogLines::before(std::size_t start) const {
    // The feed at start - 1 ends the line before.
    return line_start_before(m_log, start - 1);
}

std::size_t LogLines::last() const {
    // A feed at the very end ends the last line and starts none.
    return line_start_before(m_log, m_log.back() == '\n' ? m_log.size() - 1 : m_log.size());
}

std::size_t LogLines::after(std::size_t start, std::uint64_t count) const {
    for (; count > 0 && start < m_log.size(); --count)
        start = at(start).next;
    return start;
}

std::size_t LogLines::count() const {
    return count_line_feeds(m_log) + (m_log.empty() || m_log.back() == '\n' ? 0 : 1);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    const LogLines walk(text);
    std::vector<std::string_view> lines;
    // Counted first, so that a long text's list is made once at its size rather than grown.
    lines.reserve(walk.count());
    for (std::size_t at = 0; at < walk.end();) {
        const LogLines::Line line = walk.at(at);
        lines.push_back(line.text);
        at = line.next;
    }
    return lines;
}

std::string smart_view(std::string_view log) {
    if (auto found = find_error_lines(log, k_smart_error_limit))
        return std::move(*found);
    const LogLines lines(log);
    if (lines.end() == 0)
        return {};
    std::size_t first = lines.last();
    for (std::size_t i = 1; i < k_smart_tail_lines && first > 0; ++i)
        first = lines.before(first);
    return join(lines, first, k_smart_tail_lines);
}

std::string paginated_view(std::string_view log, std::uint64_t offset, std::uint64_t limit) {
    const LogLines lines(log);
    return limit == 0 ? std::string() : join(lines, lines.after(0, offset), limit);
}

std::string full_view(std::string_view log, std::uint64_t max_lines) {
    return join(LogLines(log), 0, max_lines);
}

core::Result<core::JobLogOutput> render_job_log(std::string job_id, std::string_view log,
                                                const core::JobLogOptions& options,
                                                const SearchLimits& limits) {
    using O = core::JobLogOptions;
    core::Result<std::string> content = std::visit(
        [&](const auto& mode) -> core::Result<std::string> {
            using M = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<M, O::Smart>)
                return smart_view(log);
            else if constexpr (std::is_same_v<M, O::Search>)
                return search_view(log, mode.pattern, mode.context, mode.max_matches, limits);
            else if constexpr (std::is_same_v<M, O::Paginated>)
                return paginated_view(log, mode.offset, mode.limit);
            else
                return full_view(log, full_line_cap(mode));
        },
        options.mode);
    if (!content)
        return core::fail(std::move(content).error());
    core::JobLogOutput out;
    out.job_id = std::move(job_id);
    out.mode = std::string(core::mode_name(options));
    out.content = std::move(*content);
    const std::size_t total = LogLines(log).count();
    out.total_lines = total;
    if (const auto* page = std::get_if<O::Paginated>(&options.mode))
        out.first_line = page->offset;
    else if (std::holds_alternative<O::Full>(options.mode))
        out.first_line = 0;
    // The full view's cap drops the log's end, where a failing job's errors are: said, with the
    // way to the rest.
    if (const auto* full = std::get_if<O::Full>(&options.mode);
        full != nullptr && total > full_line_cap(*full))
        out.note = "Lines 1-" + std::to_string(full_line_cap(*full)) + " of " +
                   std::to_string(total) + " shown: the full view holds at most " +
                   std::to_string(full_line_cap(*full)) +
                   " lines; use `offset` and `limit` to read the rest.";
    return out;
}

} // namespace tavrel::providers::job_log
