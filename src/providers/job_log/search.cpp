// The search view: an agent's pattern compiled once per call and matched line by line under the
// engine's match, depth and heap limits and a time budget, so no pattern can stall the call.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::job_log {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// Unicode-aware like the rest of the text handling: \d, \w, \s and case folding follow Unicode,
// and a subject with ill-formed bytes is searched rather than refused.
Code compile(std::string_view pattern, int& error_code) {
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code,
                                     &offset, nullptr);
    return Code(code);
}

// Every ASCII character that is not a letter or a digit is escaped (a backslash before such a
// character always means the character itself), control characters by their code.
std::string escape_literal(std::string_view pattern) {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(pattern.size() * 2);
    for (char c : pattern) {
        auto byte = static_cast<unsigned char>(c);
        bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= 'a' && byte <= 'z');
        if (byte >= 0x80 || alnum) {
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x{";
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0x0F];
            out += '}';
        } else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

} // namespace

bool beyond_search_syntax(std::string_view p) {
    bool in_class = false;
    bool after_quantifier = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        const char next = i + 1 < p.size() ? p[i + 1] : '\0';
        if (c == '\\') {
            if (!in_class &&
                std::string_view("123456789gkQEKGRXC").find(next) != std::string_view::npos)
                return true;
            // The whole escape is one item: a braced argument (\p{Ll}, \x{6e}, \o{101},
            // \N{U+41}) up to its brace, a one-letter property (\pL), a control letter (\cX).
            const char after = i + 2 < p.size() ? p[i + 2] : '\0';
            if (after == '{' && std::string_view("pPxoN").find(next) != std::string_view::npos) {
                const std::size_t close = p.find('}', i + 3);
                i = close == std::string_view::npos ? p.size() : close;
            } else if (after != '\0' &&
                       std::string_view("pPc").find(next) != std::string_view::npos) {
                i += 2;
            } else {
                ++i;
            }
            after_quantifier = false;
            continue;
        }
        if (in_class) {
            if (c == ']')
                in_class = false;
            continue;
        }
        if (c == '[') {
            in_class = true;
            // A ']' first in the class (after an optional '^') is a member, not its end.
            if (next == '^')
                ++i;
            if (i + 1 < p.size() && p[i + 1] == ']')
                ++i;
            after_quantifier = false;
            continue;
        }
        if (c == '+' && after_quantifier)
            return true;
        if (c == '(') {
            after_quantifier = false;
            if (next == '*')
                return true;
            if (next != '?')
                continue;
            const std::string_view rest = p.substr(i + 2);
            if (rest.empty())
                continue;
            if (std::string_view("=!>|R&(C+").find(rest[0]) != std::string_view::npos ||
                (rest[0] >= '0' && rest[0] <= '9') || rest.starts_with("<=") ||
                rest.starts_with("<!") || rest.starts_with("P>") || rest.starts_with("P=") ||
                (rest[0] == '-' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9'))
                return true;
            ++i; // the '?' of a group is no quantifier
            continue;
        }
        if (c == '?' && after_quantifier) {
            // A lazy quantifier; a '+' after it is an error either way.
            after_quantifier = false;
            continue;
        }
        after_quantifier = c == '*' || c == '+' || c == '?' || c == '}';
    }
    return false;
}

namespace {

bool is_limit_error(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

} // namespace

core::Result<std::string> search_view(std::string_view log, std::string_view pattern,
                                      std::uint64_t context, std::uint64_t max_matches,
                                      const SearchLimits& limits) {
    int error_code = 0;
    Code code = beyond_search_syntax(pattern) ? Code() : compile(pattern, error_code);
    if (!code) {
        // A pattern that is no valid expression (or uses what searches do not accept) is what
        // the agent wants found as it stands.
        code = compile(escape_literal(pattern), error_code);
        if (!code)
            return core::fail(core::CoreError::invalid_data("Search pattern cannot be compiled: " +
                                                            error_text(error_code)));
    }
    // The interpreter is used where the platform has no JIT; both honour the match limit.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);

    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match_data(
        pcre2_match_data_create(1, nullptr));
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> match_context(
        pcre2_match_context_create(nullptr));
    if (!match_data || !match_context)
        return core::fail(
            core::CoreError::invalid_data("Search pattern cannot be matched: out of memory"));
    pcre2_set_match_limit(match_context.get(), limits.match_limit);
    pcre2_set_depth_limit(match_context.get(), limits.depth_limit);
    pcre2_set_heap_limit(match_context.get(), limits.heap_limit_kib);

    // A block away from the log's ends has 2 * context + 2 lines; the budget counts in those.
    const std::uint64_t block = saturating_add(saturating_add(context, context), 2);
    const auto started = std::chrono::steady_clock::now();
    const LogLines lines(log);
    std::string out;
    std::uint64_t emitted = 0;
    std::string scratch;
    std::size_t i = 0;
    for (std::size_t at = 0; at < lines.end(); ++i) {
        const LogLines::Line line = lines.at(at);
        const std::string_view text = clean_line(line.text, scratch);
        int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             0, match_data.get(), match_context.get());
        if (is_limit_error(rc))
            return core::fail(core::CoreError::invalid_data(
                "Search pattern is too costly to match (" + error_text(rc) + " at line " +
                std::to_string(i + 1) + "); use a simpler pattern"));
        if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
            return core::fail(core::CoreError::invalid_data("Search pattern cannot be matched: " +
                                                            error_text(rc)));
        if (rc >= 0) {
            // The block's lines are found from the match outwards: as many as it shows.
            std::size_t first = at;
            std::size_t number = i;
            for (; number > 0 && i - number < context; --number)
                first = lines.before(first);
            const std::size_t stop = lines.after(line.next, context);
            if (!out.empty())
                out += '\n';
            out += "--- Match at line " + std::to_string(i + 1) + " ---";
            ++emitted;
            for (std::size_t j = first; j < stop; ++number) {
                const LogLines::Line shown = lines.at(j);
                out += '\n';
                out += j == at ? ">>> " : "    ";
                out += std::to_string(number + 1);
                out += ": ";
                out += clean_line(shown.text, scratch);
                ++emitted;
                j = shown.next;
            }
            if (emitted / block >= max_matches)
                break;
        }
        if (limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed))
            return core::fail(core::CoreError::other("the search was stopped"));
        if (std::chrono::steady_clock::now() - started >= limits.time_budget)
            return core::fail(core::CoreError::invalid_data(
                "Search pattern took too long to match (stopped at line " + std::to_string(i + 1) +
                "); use a simpler pattern"));
        at = line.next;
    }
    return out;
}

} // namespace tavrel::providers::job_log
