// The redaction rules over JSON values and texts.
#include "traces/redact.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"
#include "log/secret_mask.hpp"
#include "log/secrets.hpp"
#include "platform/env.hpp"
#include "platform/unicode.hpp"
#include "storage/stored_secrets.hpp"

namespace tavrel::traces {

namespace json = codec::json;

namespace {

// A text under redaction as one reading of the payload's text sees it, each byte knowing the
// stretch of that text it stands for. The first reading is the text itself; the next reads one
// layer of escapes (a percent-escape as its byte, a JSON escape as its character), so that what
// is hidden behind them ("https%3A%2F%2Fdeploy%3AS3cr3t%40...", "{\\\"apiKey\\\":...}",
// "ghp%255F...") meets the same rules. A stretch masked in any reading is masked in the text
// written, and everything else is written as it stood.
class Reading {
  public:
    explicit Reading(std::string text) : m_source(text), m_text(std::move(text)) {
        m_from.reserve(m_text.size());
        for (std::uint32_t at = 0; at < m_text.size(); ++at)
            m_from.push_back({at, at + 1, false});
    }

    [[nodiscard]] const std::string& text() const { return m_text; }

    void replace(std::size_t at, std::size_t length, std::string_view marker) {
        if (length == 0)
            return;
        std::uint32_t begin = m_from[at].begin;
        std::uint32_t end = m_from[at].end;
        for (std::size_t i = at; i < at + length; ++i) {
            begin = std::min(begin, m_from[i].begin);
            end = std::max(end, m_from[i].end);
        }
        m_text.replace(at, length, marker);
        const auto first = m_from.begin() + static_cast<std::ptrdiff_t>(at);
        m_from.erase(first, first + static_cast<std::ptrdiff_t>(length));
        m_from.insert(m_from.begin() + static_cast<std::ptrdiff_t>(at), marker.size(),
                      {begin, end, true});
    }

    // The next reading, one layer of escapes read; none when there is no escape to read.
    [[nodiscard]] std::optional<Reading> unescaped() const;

    // The payload's text with every stretch masked in this reading (and the readings before it)
    // replaced by its marker.
    [[nodiscard]] std::string written() const {
        std::string out;
        out.reserve(m_source.size());
        std::uint32_t done = 0;
        for (std::size_t i = 0; i < m_text.size(); ++i) {
            const Origin& from = m_from[i];
            if (from.masked) {
                out += m_text[i];
                done = std::max(done, from.end);
            } else if (from.begin >= done) {
                out.append(m_source, from.begin, from.end - from.begin);
                done = from.end;
            }
        }
        return out;
    }

  private:
    struct Origin {
        std::uint32_t begin;
        std::uint32_t end;
        // A byte of a marker.
        bool masked;
    };
    Reading() = default;

    std::string m_source;
    std::string m_text;
    std::vector<Origin> m_from;
};

// What a service's token is made of after its prefix: the characters its issuer draws from.
enum class TokenAlphabet : std::uint8_t {
    // Letters and digits.
    Alphanumeric,
    // Letters, digits and "_".
    Underscored,
    // Letters, digits and "-".
    Dashed,
    // Letters, digits, "-" and "_".
    Joined,
};

// The prefix of a service's own token and the alphabet of what follows it.
struct VendorToken {
    std::string_view prefix;
    TokenAlphabet alphabet;
};

// The services' own tokens: a prefix, compared ignoring ASCII case (a token pasted in capitals is
// the same secret) and read through percent-escapes, and at least nine characters of its
// alphabet. What makes a token is that shape, not a digit in it: a token drawn at random may hold
// letters only. Where one prefix starts another ("sk-" of "sk-proj-"), each is tried.
constexpr std::array<VendorToken, 40> k_vendor_tokens = {{
    {.prefix = "github_pat_", .alphabet = TokenAlphabet::Underscored},
    {.prefix = "ghp_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "gho_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "ghu_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "ghs_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "ghr_", .alphabet = TokenAlphabet::Alphanumeric},
    // The payment service's keys name their mode before the key itself ("sk_live_...").
    {.prefix = "sk_live_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "sk_test_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "rk_live_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "rk_test_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "pk_live_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "pk_test_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "pk_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "sk_", .alphabet = TokenAlphabet::Alphanumeric},
    {.prefix = "glagent-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glsoat-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glffct-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glpat-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glrtr-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glptt-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glimt-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "gloas-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glcbt-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "gldt-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glrt-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "glft-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "xoxb-", .alphabet = TokenAlphabet::Dashed},
    {.prefix = "xoxa-", .alphabet = TokenAlphabet::Dashed},
    {.prefix = "xoxp-", .alphabet = TokenAlphabet::Dashed},
    {.prefix = "xoxs-", .alphabet = TokenAlphabet::Dashed},
    {.prefix = "xoxr-", .alphabet = TokenAlphabet::Dashed},
    {.prefix = "xoxe-", .alphabet = TokenAlphabet::Dashed},
    {.prefix = "xapp-", .alphabet = TokenAlphabet::Dashed},
    // A model service's keys: the old ones letters and digits after "sk-", the newer ones a word
    // of their kind first and "-" and "_" in the rest; "sk-learn-toolkit" is neither.
    {.prefix = "sk-proj-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "sk-svcacct-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "sk-admin-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "sk-ant-", .alphabet = TokenAlphabet::Joined},
    {.prefix = "sk-", .alphabet = TokenAlphabet::Alphanumeric},
    // Atlassian's API and Cloud tokens ("ATATT3x...", "ATCTT3x...").
    {.prefix = "atatt3", .alphabet = TokenAlphabet::Joined},
    {.prefix = "atctt3", .alphabet = TokenAlphabet::Joined},
}};
constexpr std::size_t k_token_tail_bytes = 9;

// The scheme words, without the white space that must follow them.
constexpr std::array<std::string_view, 2> k_auth_words = {"bearer", "basic"};
constexpr std::size_t k_auth_credential_bytes = 8;

// The shortest credential value masked inside a longer text: shorter values (a "1", a "yes")
// would mask ordinary words.
constexpr std::size_t k_embedded_credential_bytes = 8;

bool is_token_char(char c) {
    return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '_' || c == '-';
}

bool is_hex(char c) {
    return codec::utf8::hex_value(c) >= 0;
}

// One byte of a text as a reader of it takes it: a percent-escape ("%5F") stands for the byte it
// encodes, so that "ghp%5F..." is read as the token it is, and so does a JSON escape of an ASCII
// character ("\u0067hp_..." in JSON text held in a string).
struct Unit {
    char byte;
    std::size_t width;
};

Unit unit_at(std::string_view text, std::size_t at) {
    if (text[at] == '%' && at + 2 < text.size() && is_hex(text[at + 1]) && is_hex(text[at + 2])) {
        const int value =
            codec::utf8::hex_value(text[at + 1]) * 16 + codec::utf8::hex_value(text[at + 2]);
        return {static_cast<char>(value), 3};
    }
    if (text[at] == '\\' && at + 5 < text.size() && text[at + 1] == 'u' && text[at + 2] == '0' &&
        text[at + 3] == '0' && is_hex(text[at + 4]) && is_hex(text[at + 5])) {
        const int value =
            codec::utf8::hex_value(text[at + 4]) * 16 + codec::utf8::hex_value(text[at + 5]);
        if (value >= 0x20 && value < 0x80)
            return {static_cast<char>(value), 6};
    }
    return {text[at], 1};
}

// The code point at `at` and its byte length; a broken sequence reads as its first byte.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80)
        return {byte, 1};
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (length > text.size() - at)
        return {byte, 1};
    char32_t cp = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {cp, length};
}

// The length of a JSON string escape starting at `at` ("\n", "\u0020"); 0 when none does. A
// payload string often holds JSON text of its own, whose escapes end a word as white space does.
std::size_t escape_length(std::string_view text, std::size_t at) {
    if (text[at] != '\\' || at + 1 >= text.size())
        return 0;
    if (text[at + 1] == 'u') {
        if (at + 5 < text.size() && is_hex(text[at + 2]) && is_hex(text[at + 3]) &&
            is_hex(text[at + 4]) && is_hex(text[at + 5]))
            return 6;
        return 0;
    }
    return std::string_view("nrtbf\"/\\").find(text[at + 1]) != std::string_view::npos ? 2 : 0;
}

// The length of the separator at `at` that may stand between a scheme word and its credential:
// a white-space character, a JSON escape of one ("\t", "\u00a0"), a percent-escape of one or the
// "+" that stands for a space in a query; 0 when there is none.
std::size_t separator_length(std::string_view text, std::size_t at) {
    if (const auto [cp, length] = code_point_at(text, at); platform::is_white_space(cp))
        return length;
    const std::size_t escape = escape_length(text, at);
    if (escape == 6) {
        char32_t cp = 0;
        for (std::size_t i = 2; i < 6; ++i)
            cp = cp * 16 + static_cast<char32_t>(codec::utf8::hex_value(text[at + i]));
        return platform::is_white_space(cp) ? 6 : 0;
    }
    if (escape == 2)
        return std::string_view("nrtf").find(text[at + 1]) != std::string_view::npos ? 2 : 0;
    // A URL's query spells a space "+" or "%20", and any other white space as its escape.
    if (text[at] == '+')
        return 1;
    if (const Unit unit = unit_at(text, at);
        unit.width == 3 &&
        std::string_view(" \t\n\v\f\r").find(unit.byte) != std::string_view::npos)
        return 3;
    return 0;
}

// Past the spaces and tabs from `at` on.
std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return at;
}

constexpr std::string_view k_credential_delimiters = ",;&\"'\\<>()[]{}";

// Where the credential after an authorization word ends: at Unicode white space, a comma, a
// semicolon, a character that delimits a query, a quotation or a structure (none is part of a
// scheme's credential: "Bearer%20...&page=2" keeps its "&page=2"), or the end of the text.
// With `escaped`, at a percent-escape of one of them too: no scheme's credential holds a "%",
// and a sentence in a query ("Basic%20setup%20is%20...") goes on after one.
std::size_t credential_end(std::string_view text, std::size_t from, bool escaped = false) {
    std::size_t at = from;
    while (at < text.size()) {
        const char c = text[at];
        if (k_credential_delimiters.find(c) != std::string_view::npos)
            return at;
        if (const Unit unit = unit_at(text, at);
            escaped && unit.width == 3 &&
            (k_credential_delimiters.find(unit.byte) != std::string_view::npos ||
             platform::is_white_space(static_cast<unsigned char>(unit.byte))))
            return at;
        const auto [cp, length] = code_point_at(text, at);
        if (platform::is_white_space(cp))
            return at;
        at += length;
    }
    return at;
}

// The width in the text of `prefix` read at `at`, if it is there.
std::optional<std::size_t> prefix_width(std::string_view text, std::size_t at,
                                        std::string_view prefix) {
    std::size_t pos = at;
    for (const char expected : prefix) {
        if (pos >= text.size())
            return std::nullopt;
        const Unit unit = unit_at(text, pos);
        if (codec::ascii::to_lower(unit.byte) != expected)
            return std::nullopt;
        pos += unit.width;
    }
    return pos - at;
}

bool in_alphabet(char c, TokenAlphabet alphabet) {
    if (codec::ascii::is_letter(c) || codec::ascii::is_digit(c))
        return true;
    switch (alphabet) {
    case TokenAlphabet::Alphanumeric:
        return false;
    case TokenAlphabet::Underscored:
        return c == '_';
    case TokenAlphabet::Dashed:
        return c == '-';
    case TokenAlphabet::Joined:
        return c == '-' || c == '_';
    }
    return false;
}

// How many characters of the alphabet follow `at`, read through percent-escapes, and where they
// end.
std::pair<std::size_t, std::size_t> token_tail(std::string_view text, std::size_t at,
                                               TokenAlphabet alphabet) {
    std::size_t count = 0;
    while (at < text.size()) {
        const Unit unit = unit_at(text, at);
        if (!in_alphabet(unit.byte, alphabet))
            break;
        ++count;
        at += unit.width;
    }
    return {count, at};
}

// Whether a word reads as a word of a language rather than as a credential: letters only (or
// bytes of letters beyond ASCII), all in one case or only the first in capitals. A credential
// that services issue mixes cases, digits or signs; "configuration", "Basic" and "NEWS" do not.
// Read through percent-escapes ("na%C3%AFve" is a word).
bool is_plain_word(std::string_view word) {
    std::size_t lower = 0;
    std::size_t upper = 0;
    bool later_capital = false;
    for (std::size_t at = 0; at < word.size();) {
        const Unit unit = unit_at(word, at);
        const char c = unit.byte;
        const bool first = at == 0;
        at += unit.width;
        if (static_cast<unsigned char>(c) >= 0x80)
            continue;
        if (!codec::ascii::is_letter(c))
            return false;
        if (c >= 'A' && c <= 'Z') {
            ++upper;
            later_capital = later_capital || !first;
        } else {
            ++lower;
        }
    }
    return lower == 0 || upper == 0 || !later_capital;
}

// Whether a word is written like the name of a value ("PRIVATE-TOKEN", "api_key",
// "X-Api-Key"): letters and joiners only, no digit. A credential that holds a secret's name
// ("Op4queSecret...") is no name.
bool is_name_like(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return codec::ascii::is_letter(c) || c == '-' || c == '_' || c == '.';
    });
}

// The length of a colon at `at` as written or percent-escaped; 0 for none.
std::size_t colon_length(std::string_view text, std::size_t at) {
    if (text[at] == ':')
        return 1;
    const Unit unit = unit_at(text, at);
    return unit.width == 3 && unit.byte == ':' ? 3 : 0;
}

// What joins the words of an identifier, a path or a file name: any sign of ASCII
// ("sk-learn-toolkit", "src/http/client.cpp").
bool is_word_joiner(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && !codec::ascii::is_letter(c) && !codec::ascii::is_digit(c);
}

// Whether a word is words of a sentence, or an identifier's or a path's words joined
// ("configuration", "sk-learn-toolkit", "src/http/client.cpp"); read through percent-escapes.
bool reads_as_words(std::string_view word) {
    std::size_t part = 0;
    bool any = false;
    for (std::size_t at = 0; at <= word.size();) {
        const Unit unit = at < word.size() ? unit_at(word, at) : Unit{'-', 1};
        if (is_word_joiner(unit.byte)) {
            // Joiners side by side ("src//x", "/usr") join no word.
            if (at != part && !is_plain_word(word.substr(part, at - part)))
                return false;
            any = any || at != part;
            part = at + unit.width;
        }
        at += unit.width;
    }
    return any;
}

// Whether what follows a scheme word is shaped like the credential it announces: a vendor
// token, or at least eight characters as read through percent-escapes that are no words of a
// sentence ("Basic configuration", "bearer instruments", "Bearer ghs_workflow_runner_cache", a
// sentence's full stop after them aside).
bool is_credential_shape(std::string_view credential);

// A vendor token at `at`: where it ends, when a prefix is there and at least nine characters of
// its alphabet follow it. A run of them that is a plain word and that an identifier's joiner
// goes on from is that identifier's word, not a token ("ghs_configuration_cache").
std::optional<std::size_t> token_at(std::string_view text, std::size_t at) {
    for (const VendorToken& vendor : k_vendor_tokens) {
        const auto prefix = prefix_width(text, at, vendor.prefix);
        if (!prefix)
            continue;
        const std::size_t tail = at + *prefix;
        auto [count, end] = token_tail(text, tail, vendor.alphabet);
        if (count < k_token_tail_bytes)
            continue;
        if (end < text.size() && is_token_char(unit_at(text, end).byte) &&
            is_plain_word(text.substr(tail, end - tail)))
            continue;
        // Atlassian's tokens end in "=" and an eight-digit hex checksum.
        if (end + 9 <= text.size() && text[end] == '=' &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                        text.begin() + static_cast<std::ptrdiff_t>(end) + 9, is_hex))
            end += 9;
        return end;
    }
    return std::nullopt;
}

bool is_credential_shape(std::string_view credential) {
    if (credential.starts_with("<redacted:"))
        return false;
    if (token_at(credential, 0))
        return true;
    std::string read;
    for (std::size_t at = 0; at < credential.size();) {
        const Unit unit = unit_at(credential, at);
        read += unit.byte;
        at += unit.width;
    }
    while (!read.empty() && (read.back() == '.' || read.back() == '!' || read.back() == '?'))
        read.pop_back();
    return read.size() >= k_auth_credential_bytes && !reads_as_words(read);
}

// A text that is one token and nothing else: a vendor token, or a scheme word, one space and a
// credential of the credential's shape running to the end.
bool whole_text_is_token(std::string_view text) {
    if (token_at(text, 0) == text.size())
        return true;
    const std::string lowered = codec::ascii::to_lower(text);
    for (std::string_view word : k_auth_words) {
        const std::size_t start = word.size() + 1;
        if (std::string_view(lowered).starts_with(word) && lowered.size() >= start &&
            lowered[word.size()] == ' ' && text.size() >= start + k_token_tail_bytes &&
            credential_end(text, start, true) == text.size() &&
            is_credential_shape(text.substr(start)))
            return true;
    }
    return false;
}

// Every credential after a scheme word and its white space that has a credential's shape; each
// occurrence of each word is measured, whatever white space or escape follows it.
void mask_inline_auth(Reading& reading) {
    std::string lowered = codec::ascii::to_lower(reading.text());
    for (std::string_view word : k_auth_words) {
        std::size_t from = 0;
        while ((from = lowered.find(word, from)) != std::string::npos) {
            const std::string_view text = reading.text();
            std::size_t start = from + word.size();
            std::size_t gap = 0;
            while (start < text.size() && (gap = separator_length(text, start)) != 0)
                start += gap;
            if (start == from + word.size() || start >= text.size()) {
                from += word.size();
                continue;
            }
            const std::size_t stop = credential_end(text, start, true);
            // A colon after it, as written or escaped, is the sentence's ("Bearer 0a1b...:
            // invalid token").
            std::size_t end = stop;
            for (std::size_t colon = 0; end > start;) {
                if (text[end - 1] == ':')
                    colon = 1;
                else if (end - start >= 3 && colon_length(text, end - 3) == 3)
                    colon = 3;
                else
                    break;
                end -= colon;
            }
            const std::string_view credential = text.substr(start, end - start);
            // The name of a value that follows ("Bearer PRIVATE-TOKEN: ...", "bearer password =
            // ..."), which is masked as a named value: the word after is looked at again, being
            // perhaps a scheme word itself.
            const std::size_t next = skip_blanks(text, stop);
            const bool label =
                is_name_like(credential) && secret_key_name(credential) &&
                (end != stop || (next < text.size() && (text[next] == ':' || text[next] == '=')));
            if (label || !is_credential_shape(credential)) {
                from += word.size();
                continue;
            }
            reading.replace(start, end - start, k_auth_marker);
            lowered.replace(start, end - start, k_auth_marker);
            from = start + k_auth_marker.size();
        }
    }
}

// Each stretch of `spans` (in order, none overlapping) masked by `marker`, from the last so that
// the earlier ones stay where they were found.
void mask_spans(Reading& reading, const std::vector<log::TextSpan>& spans,
                std::string_view marker) {
    for (auto span = spans.rbegin(); span != spans.rend(); ++span)
        reading.replace(span->begin, span->end - span->begin, marker);
}

// Whether a token may start at `at`: at the start of the text or of a word, after a
// percent-escape (the "%20" of "Bearer%20ghp_..." in a URL's query; its digits are no part of a
// token), after a JSON escape ("\nghp_..." in JSON text held in a string), or after a word
// joiner ("user_ghp_...", "id-glpat-..."). A letter or digit just before it makes the prefix
// part of another word ("disk_...").
bool token_may_start(std::string_view text, std::size_t at) {
    if (at == 0)
        return true;
    const char before = text[at - 1];
    if (before == '_' || before == '-' || !is_token_char(before))
        return true;
    if (at >= 3 && text[at - 3] == '%' && is_hex(text[at - 2]) && is_hex(text[at - 1]))
        return true;
    if (at >= 2 && escape_length(text, at - 2) == 2)
        return true;
    return at >= 6 && escape_length(text, at - 6) == 6;
}

// Vendor tokens inside a text, masked up to the end of the token.
void mask_embedded_tokens(Reading& reading) {
    for (std::size_t at = 0; at < reading.text().size(); ++at) {
        const std::string_view text = reading.text();
        if (!token_may_start(text, at))
            continue;
        if (const auto end = token_at(text, at)) {
            reading.replace(at, *end - at, k_token_pattern_marker);
            at += k_token_pattern_marker.size() - 1;
        }
    }
}

// The body of every PEM private key block ("-----BEGIN RSA PRIVATE KEY-----" ... "-----END RSA
// PRIVATE KEY-----"), masked between its two lines; a block without its end is masked to the end
// of the text.
void mask_private_keys(Reading& reading) {
    constexpr std::string_view k_begin = "-----BEGIN ";
    constexpr std::string_view k_label_end = "PRIVATE KEY-----";
    for (std::size_t at = reading.text().find(k_begin); at != std::string::npos;
         at = reading.text().find(k_begin, at + 1)) {
        const std::string_view text = reading.text();
        const std::size_t label = text.find("-----", at + k_begin.size());
        if (label == std::string::npos)
            break;
        const std::size_t body = label + 5;
        if (body < k_label_end.size() ||
            text.substr(body - k_label_end.size(), k_label_end.size()) != k_label_end)
            continue;
        std::size_t end = text.find("-----END ", body);
        if (end == std::string::npos)
            end = text.size();
        reading.replace(body, end - body, k_credential_marker);
    }
}

bool is_base64_char(char c) {
    return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '+' || c == '/';
}

// The bytes a base64 run stands for; none when it is not whole base64.
std::optional<std::string> base64_decoded(std::string_view run) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : run) {
        if (c == '=')
            break;
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A Basic credential written without its scheme word: a base64 run that stands for
// "{user}:{password}" with an "@" in the user, as "email:token" is, masked whole.
void mask_bare_basic(Reading& reading) {
    constexpr std::size_t k_shortest = 16;
    std::size_t at = 0;
    while (at < reading.text().size()) {
        const std::string_view text = reading.text();
        if (!is_base64_char(text[at]) || (at > 0 && is_base64_char(text[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && is_base64_char(text[end]))
            ++end;
        for (int padding = 0; padding < 2 && end < text.size() && text[end] == '='; ++padding)
            ++end;
        const std::string_view run = text.substr(at, end - at);
        const auto decoded = run.size() >= k_shortest ? base64_decoded(run) : std::nullopt;
        const std::size_t colon = decoded ? decoded->find(':') : std::string::npos;
        const bool printable = decoded && std::all_of(decoded->begin(), decoded->end(), [](char c) {
                                   return static_cast<unsigned char>(c) >= 0x20 &&
                                          static_cast<unsigned char>(c) < 0x7F;
                               });
        if (printable && colon != std::string::npos && colon + 1 < decoded->size() &&
            decoded->substr(0, colon).find('@') != std::string::npos) {
            reading.replace(at, end - at, k_auth_marker);
            at += k_auth_marker.size();
            continue;
        }
        at = end;
    }
}

// A character of a name written in a text ("X-Api-Key", "github.token", "apiKey").
bool is_name_char(char c) {
    return is_token_char(c) || c == '.';
}

// The quote at `at` that may close a name or open its value: a quotation mark, an apostrophe, or
// a quotation mark escaped as JSON text held in a string writes it; its width, 0 for none.
std::size_t quote_length(std::string_view text, std::size_t at) {
    if (at < text.size() && (text[at] == '"' || text[at] == '\''))
        return 1;
    if (at + 1 < text.size() && text[at] == '\\' && text[at + 1] == '"')
        return 2;
    return 0;
}

// Where a quoted value that opened with the quote `quote` ends: before the same quote, not one
// escaped; the end of the text when none closes it.
std::size_t quoted_end(std::string_view text, std::size_t from, std::string_view quote) {
    for (std::size_t at = from; at < text.size(); ++at) {
        if (text.substr(at, quote.size()) == quote)
            return at;
        // An escape in the value, other than the quote itself, is part of it.
        if (text[at] == '\\' && quote.size() == 1)
            ++at;
    }
    return text.size();
}

bool is_scheme_word(std::string_view word) {
    return std::any_of(k_auth_words.begin(), k_auth_words.end(), [&](std::string_view scheme) {
        return codec::ascii::iequals(word, scheme);
    });
}

// A scheme word, or what a rule already masked.
bool is_scheme_or_masked(std::string_view word) {
    return word.starts_with("<redacted:") || is_scheme_word(word);
}

// Whether a value is the label of the next value ("a bearer token: Authorization: Bearer ..."):
// a secret's name with its colon. Any other value a colon ends ("password=xpeOB...: next") is a
// value the sentence goes on after.
bool is_label(std::string_view value) {
    if (!value.ends_with(':'))
        return false;
    value.remove_suffix(1);
    return is_name_like(value) && secret_key_name(value);
}

// Whether a value is a folder or a file's path of words ("pwd: /home/u/src", "~/projects"), as
// a shell shows where it is: no secret is written so.
bool is_word_path(std::string_view value) {
    return (value.starts_with('/') || value.starts_with("~/")) &&
           (value == "/" || reads_as_words(value));
}

// Whether a value written after a name reads as no secret: a count (digits only, shorter than a
// credential), a scheme word that the authorization rule measures with its credential, the label
// of another value, a path of words, or what a rule already masked.
bool is_no_secret(std::string_view value) {
    if (value.empty() || is_label(value) || is_word_path(value))
        return true;
    // A count at the end of a sentence ("input tokens: 1200.").
    while (value.size() > 1 && (value.back() == '.' || value.back() == '!' || value.back() == '?'))
        value.remove_suffix(1);
    if (value.size() < k_embedded_credential_bytes &&
        std::all_of(value.begin(), value.end(), [](char c) { return codec::ascii::is_digit(c); }))
        return true;
    return is_scheme_or_masked(value);
}

// Whether more words of a sentence follow the value ending at `end` on its line: a plain word
// there is the sentence's ("the password: field must not be empty"), where one alone at the end
// of its line or before a delimiter is a setting's value ("pwd: hunter\n").
bool sentence_goes_on(std::string_view text, std::size_t end) {
    const std::size_t next = skip_blanks(text, end);
    return next > end && next < text.size() &&
           (codec::ascii::is_letter(text[next]) || codec::ascii::is_digit(text[next]));
}

// The value written after a secret-named name inside a text, as a member of JSON text held in the
// string ("{\"apiKey\":\"...\"}", also with its quotes escaped), a header line ("X-Api-Key: ..."),
// a query or an assignment ("?access_token=...&", "GITLAB_TOKEN=..."): the name, its quote if
// any, a colon or an equals sign, and the value, quoted or up to white space or a delimiter. A
// plain word that a sentence goes on after is the sentence's, not a value.
void mask_named_values(Reading& reading) {
    std::size_t at = 0;
    while (at < reading.text().size()) {
        const std::string_view text = reading.text();
        if (!is_name_char(text[at])) {
            ++at;
            continue;
        }
        const std::size_t name_begin = at;
        while (at < text.size() && is_name_char(text[at]))
            ++at;
        const std::string_view name = text.substr(name_begin, at - name_begin);
        std::size_t pos = at + quote_length(text, at);
        pos = skip_blanks(text, pos);
        if (pos >= text.size() || (text[pos] != ':' && text[pos] != '=') || !secret_key_name(name))
            continue;
        const std::size_t separator = pos;
        pos = skip_blanks(text, pos + 1);
        const bool spaced = pos > separator + 1;
        const std::size_t quote = quote_length(text, pos);
        const std::size_t value_begin = pos + quote;
        std::size_t value_end = quote != 0 ? quoted_end(text, value_begin, text.substr(pos, quote))
                                           : credential_end(text, value_begin);
        const std::string_view value = text.substr(value_begin, value_end - value_begin);
        const bool prose =
            quote == 0 && spaced && is_plain_word(value) && sentence_goes_on(text, value_end);
        if (quote == 0 && codec::ascii::to_lower(name).ends_with("authorization")) {
            if (value.starts_with("<redacted:"))
                continue;
            // After a scheme word, whatever white space or escape of it the authorization
            // rule reads as the gap; after any other word, blanks.
            std::size_t second = skip_blanks(text, value_end);
            if (is_scheme_word(value)) {
                std::size_t gap = 0;
                for (second = value_end;
                     second < text.size() && (gap = separator_length(text, second)) != 0;)
                    second += gap;
            }
            const std::size_t second_end = credential_end(text, second, is_scheme_word(value));
            const std::string_view next = text.substr(second, second_end - second);
            const bool next_masked = next.starts_with("<redacted:");
            if (is_scheme_word(value)) {
                // A header's scheme and its credential: the header says it is one, whatever
                // its shape.
                if (second == value_end || next.empty() || next_masked) {
                    at = second_end;
                    continue;
                }
                reading.replace(second, second_end - second, k_auth_marker);
                at = second + k_auth_marker.size();
                continue;
            }
            // Any other scheme and its credential ("token 0123..."), masked together.
            if (second > value_end && !next.empty() && !next_masked && !next.ends_with(':') &&
                !is_scheme_word(next) && (!is_plain_word(next) || !prose))
                value_end = second_end;
            else if (prose)
                continue;
        } else if (is_no_secret(value) || prose) {
            // Past a quoted value whole: a quote left open would otherwise be read to the end of
            // the text again for every name inside it.
            if (quote != 0)
                at = value_end;
            continue;
        } else if (quote == 0) {
            // A colon after the value is the sentence's ("password=xpeOB...: next").
            while (value_end > value_begin + 1 && text[value_end - 1] == ':')
                --value_end;
        }
        reading.replace(value_begin, value_end - value_begin, k_secret_field_marker);
        at = value_begin + k_secret_field_marker.size();
    }
}

// The words of a member name: split at every character that is neither letter nor digit and
// where camel case starts a word ("apiKey", "APIKey"), each upper-cased.
std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!codec::ascii::is_letter(c) && !codec::ascii::is_digit(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
            continue;
        }
        const bool starts_word =
            !word.empty() && is_upper(c) &&
            (is_lower(name[i - 1]) ||
             (i + 1 < name.size() && is_lower(name[i + 1]) && is_upper(name[i - 1])));
        if (starts_word) {
            words.push_back(std::move(word));
            word.clear();
        }
        word += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// The rules of secret names over a name whose ASCII letters are upper case.
bool secret_upper_name(std::string_view upper) {
    for (std::string_view exact :
         {"TOKEN", "COOKIE", "SECRET", "PASSWORD", "AUTHORIZATION", "AUTH", "PASSWD", "PWD",
          "PASSPHRASE", "APIKEY", "CREDENTIAL", "CREDENTIALS"}) {
        if (upper == exact)
            return true;
    }
    for (std::string_view suffix :
         {"_TOKEN", "_SECRET", "_KEY", "_PASSWORD", "_PASSPHRASE", "_AUTH", "_PASSWD", "_PWD",
          "_APIKEY", "_CREDENTIAL", "_CREDENTIALS", "_COOKIE"}) {
        if (upper.ends_with(suffix))
            return true;
    }
    for (std::string_view part : {"PASSWORD", "SECRET", "TOKEN"}) {
        if (upper.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// A name and its value given as two members, as headers, form fields and environment lists are
// ({"name": "X-Api-Key", "value": "..."}, {"key": "GITHUB_TOKEN", "value": "..."}): whether the
// name member names a secret, whose "value" member then holds it.
bool names_secret_value(const json::Object& object) {
    for (const json::Member& member : object) {
        if ((codec::ascii::iequals(member.key, "name") ||
             codec::ascii::iequals(member.key, "key")) &&
            member.value.is_string() && secret_key_name(member.value.as_string()))
            return true;
    }
    return false;
}

// A variable the credential store may read a secret from under any key ("gw.bearer" is
// TAVREL_GW_BEARER): a trace command loads no configuration, so it cannot tell which keys an
// upstream server's token_key names. Every TAVREL_ variable counts but the addresses and the
// contexts' settings (whose secrets have secret names), and values too short to be a secret
// (the program's switches).
bool store_key_variable(std::string_view name, std::string_view value) {
    constexpr std::size_t k_shortest = 8;
    if (!name.starts_with("TAVREL_") || name.starts_with("TAVREL_CONTEXTS_") ||
        name.ends_with("_URL") || value.size() < k_shortest)
        return false;
    return value.find("://") == std::string_view::npos;
}

std::optional<Reading> Reading::unescaped() const {
    Reading next;
    next.m_source = m_source;
    next.m_text.reserve(m_text.size());
    next.m_from.reserve(m_from.size());
    bool read = false;
    for (std::size_t at = 0; at < m_text.size();) {
        const char c = m_text[at];
        std::size_t width = 1;
        char byte = c;
        if (!m_from[at].masked) {
            // A percent-escape, or a JSON escape of an ASCII character, as the byte it stands for.
            if (const Unit unit = unit_at(m_text, at); unit.width != 1) {
                byte = unit.byte;
                width = unit.width;
            } else if (c == '\\' && at + 1 < m_text.size()) {
                constexpr std::string_view k_letters = "\"\\/nrtbf";
                constexpr std::string_view k_bytes = "\"\\/\n\r\t\b\f";
                if (const auto letter = k_letters.find(m_text[at + 1]);
                    letter != std::string_view::npos) {
                    byte = k_bytes[letter];
                    width = 2;
                }
            }
        }
        Origin from = m_from[at];
        for (std::size_t i = at + 1; i < at + width; ++i)
            from.end = std::max(from.end, m_from[i].end);
        read = read || width != 1;
        next.m_text += byte;
        next.m_from.push_back(from);
        at += width;
    }
    if (!read)
        return std::nullopt;
    return next;
}

// What one payload is redacted with: the credential values, and the mask that finds each of
// them, in all its forms, inside a longer text.
struct Redaction {
    const CredentialValues& values;
    log::SecretMask mask;
};

Redaction redaction_of(const CredentialValues& values) {
    const std::vector<std::string> listed(values.begin(), values.end());
    return Redaction{values, log::SecretMask(listed, k_embedded_credential_bytes)};
}

// The rules over one reading of a text.
void redact_reading(Reading& reading, const Redaction& redaction) {
    const std::string& text = reading.text();
    if (text.empty())
        return;
    if (!redaction.values.empty() && redaction.values.contains(text))
        return reading.replace(0, text.size(), k_credential_marker);
    if (whole_text_is_token(text))
        return reading.replace(0, text.size(), k_token_pattern_marker);
    mask_private_keys(reading);
    mask_inline_auth(reading);
    // A secret is as much a secret inside a sentence, a URL or a header line.
    mask_spans(reading, redaction.mask.find(reading.text()), k_credential_marker);
    mask_spans(reading, log::url_password_spans(reading.text()), k_credential_marker);
    mask_bare_basic(reading);
    mask_embedded_tokens(reading);
    // What a named value holds goes last: a credential or a token in it is told as such.
    mask_named_values(reading);
}

// How many layers of escapes are read through: a URL in a query in a URL, JSON text in a JSON
// string in JSON text.
constexpr int k_escape_layers = 3;

std::string redact_text_with(std::string text, const Redaction& redaction) {
    if (text.empty())
        return text;
    Reading reading(std::move(text));
    for (int layer = 0;; ++layer) {
        redact_reading(reading, redaction);
        if (layer == k_escape_layers)
            break;
        auto next = reading.unescaped();
        if (!next)
            break;
        reading = std::move(*next);
    }
    return reading.written();
}

json::Value redact_value_with(json::Value value, const Redaction& redaction) {
    switch (value.kind()) {
    case json::Kind::String:
        return json::Value(redact_text_with(std::move(value.as_string()), redaction));
    case json::Kind::Array: {
        for (json::Value& item : value.as_array())
            item = redact_value_with(std::move(item), redaction);
        return value;
    }
    case json::Kind::Object: {
        const bool names_a_secret = names_secret_value(value.as_object());
        for (json::Member& member : value.as_object()) {
            if (secret_key_name(member.key) ||
                (names_a_secret && codec::ascii::iequals(member.key, "value")))
                member.value = json::Value(k_secret_field_marker);
            else
                member.value = redact_value_with(std::move(member.value), redaction);
        }
        return value;
    }
    default:
        return value;
    }
}

} // namespace

bool secret_key_name(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (secret_upper_name(upper))
        return true;
    // The same name in another spelling: "x-api-key", "apiKey" and "api.key" are API_KEY.
    const std::vector<std::string> words = name_words(name);
    std::string joined;
    for (const auto& word : words)
        joined += (joined.empty() ? "" : "_") + word;
    return joined != upper && secret_upper_name(joined);
}

std::string redact_text(std::string text, const CredentialValues& credentials) {
    return redact_text_with(std::move(text), redaction_of(credentials));
}

json::Value redact_value(json::Value value, const CredentialValues& credentials) {
    return redact_value_with(std::move(value), redaction_of(credentials));
}

CredentialValues credential_values_from_env() {
    CredentialValues out;
    for (auto& [name, read] : platform::env_entries()) {
        // The shell's working folders are named like a password field, and hold none.
        if (name == "PWD" || name == "OLDPWD")
            continue;
        // A value that is not text cannot appear in a JSON payload as it is.
        if (read.has_value() && !read.value.empty() &&
            (secret_key_name(name) || store_key_variable(name, read.value)))
            out.insert(std::move(read.value));
    }
    return out;
}

CredentialValues credential_values() {
    CredentialValues out = credential_values_from_env();
    for (auto& value : storage::stored_secret_values()) {
        if (!value.empty())
            out.insert(std::move(value));
    }
    return out;
}

bool redaction_enabled() {
    const platform::EnvRead read = platform::read_env("TAVREL_TRACE_REDACTION");
    if (!read.has_value())
        return true;
    for (std::string_view off : {"0", "no", "off", "false"}) {
        if (codec::ascii::iequals(read.value, off))
            return false;
    }
    return true;
}

} // namespace tavrel::traces
