// The redaction rules over JSON values and texts.
#include "traces/redact.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"
#include "platform/env.hpp"
#include "platform/unicode.hpp"
#include "storage/stored_secrets.hpp"

namespace tavrel::traces {

namespace json = codec::json;

namespace {

// The prefixes of the services' own tokens, compared ignoring ASCII case (a token pasted in
// capitals is the same secret) and read through percent-escapes. The byte count after each must
// be at least nine for a text to count as a token.
constexpr std::array<std::string_view, 30> k_vendor_prefixes = {
    "github_pat_",
    "glagent-",
    "glsoat-",
    "glffct-",
    "glpat-",
    "glrtr-",
    "glptt-",
    "glimt-",
    "gloas-",
    "glcbt-",
    "gldt-",
    "glrt-",
    "glft-",
    "xoxb-",
    "xoxa-",
    "xoxp-",
    "xoxs-",
    "xoxr-",
    "xoxe-",
    "xapp-",
    "ghp_",
    "gho_",
    "ghu_",
    "ghs_",
    "ghr_",
    "pk_",
    "sk_",
    "sk-",
    // Atlassian's API and Cloud tokens ("ATATT3x...", "ATCTT3x...").
    "atatt3",
    "atctt3",
};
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

// Where the credential after an authorization word ends: at Unicode white space, a comma, a
// semicolon, a character that delimits a query, a quotation or a structure (none is part of a
// scheme's credential: "Bearer%20...&page=2" keeps its "&page=2"), or the end of the text.
std::size_t credential_end(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size()) {
        const char c = text[at];
        if (std::string_view(",;&\"'\\<>()[]{}").find(c) != std::string_view::npos)
            return at;
        const auto [cp, length] = code_point_at(text, at);
        if (platform::is_white_space(cp))
            return at;
        at += length;
    }
    return at;
}

// The width in the text of the vendor prefix read at `at`, if one is.
std::optional<std::size_t> vendor_prefix_at(std::string_view text, std::size_t at) {
    for (std::string_view prefix : k_vendor_prefixes) {
        std::size_t pos = at;
        std::size_t matched = 0;
        while (matched < prefix.size() && pos < text.size()) {
            const Unit unit = unit_at(text, pos);
            if (codec::ascii::to_lower(unit.byte) != prefix[matched])
                break;
            ++matched;
            pos += unit.width;
        }
        if (matched == prefix.size())
            return pos - at;
    }
    return std::nullopt;
}

// How many token characters follow `at`, and where they end.
std::pair<std::size_t, std::size_t> token_tail(std::string_view text, std::size_t at) {
    std::size_t count = 0;
    while (at < text.size()) {
        const Unit unit = unit_at(text, at);
        if (!is_token_char(unit.byte))
            break;
        ++count;
        at += unit.width;
    }
    return {count, at};
}

bool whole_text_is_token(std::string_view text) {
    if (const auto prefix = vendor_prefix_at(text, 0);
        prefix && text.size() >= *prefix + k_token_tail_bytes)
        return true;
    const std::string lowered = codec::ascii::to_lower(text);
    for (std::string_view word : k_auth_words) {
        if (std::string_view(lowered).starts_with(word) && lowered.size() > word.size() &&
            lowered[word.size()] == ' ' && lowered.size() >= word.size() + 1 + k_token_tail_bytes)
            return true;
    }
    return false;
}

// Every credential after a scheme word and its white space that is 8 bytes or more; each
// occurrence of each word is measured, whatever white space or escape follows it.
std::string mask_inline_auth(std::string text) {
    std::string lowered = codec::ascii::to_lower(text);
    for (std::string_view word : k_auth_words) {
        std::size_t from = 0;
        while ((from = lowered.find(word, from)) != std::string::npos) {
            std::size_t start = from + word.size();
            std::size_t gap = 0;
            while (start < text.size() && (gap = separator_length(text, start)) != 0)
                start += gap;
            if (start == from + word.size() || start >= text.size()) {
                from += word.size();
                continue;
            }
            const std::size_t end = credential_end(text, start);
            // Too short for a credential, or the name of a value that follows ("Bearer
            // PRIVATE-TOKEN: ...", "bearer password = ..."), which is masked as a named value:
            // the word after is looked at again, being perhaps a scheme word itself.
            const std::size_t next = skip_blanks(text, end);
            const bool label = text[end - 1] == ':' ||
                               (next < text.size() && (text[next] == ':' || text[next] == '='));
            if (end - start < k_auth_credential_bytes || label) {
                from += word.size();
                continue;
            }
            text.replace(start, end - start, k_auth_marker);
            lowered.replace(start, end - start, k_auth_marker);
            from = start + k_auth_marker.size();
        }
    }
    return text;
}

// The texts a value may stand as in a payload besides itself: percent-encoded (as a URL's query
// carries it, in either case of hex digits) and JSON-escaped (inside JSON text held in a string),
// with or without its solidus escaped.
std::vector<std::string> spellings_of(const std::string& value) {
    std::vector<std::string> out{value};
    for (const char* digits : {"0123456789ABCDEF", "0123456789abcdef"}) {
        std::string encoded;
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '-' || c == '.' ||
                c == '_' || c == '~') {
                encoded += c;
            } else {
                encoded += '%';
                encoded += digits[byte >> 4];
                encoded += digits[byte & 0x0F];
            }
        }
        out.push_back(std::move(encoded));
    }
    std::string escaped = json::write(json::Value(value));
    escaped = escaped.substr(1, escaped.size() - 2);
    // Some JSON writers escape every solidus.
    if (escaped.find('/') != std::string::npos) {
        std::string solidus;
        for (const char c : escaped)
            solidus += c == '/' ? std::string_view("\\/") : std::string_view(&c, 1);
        out.push_back(std::move(solidus));
    }
    out.push_back(std::move(escaped));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Every credential value of 8 bytes or more standing inside the text in any of its spellings,
// longest first so that a value holding another is masked whole.
std::string mask_embedded_credentials(std::string text, const CredentialValues& credentials) {
    std::vector<std::string> spellings;
    for (const auto& value : credentials) {
        if (value.size() >= k_embedded_credential_bytes) {
            for (auto& spelling : spellings_of(value))
                spellings.push_back(std::move(spelling));
        }
    }
    std::sort(spellings.begin(), spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& spelling : spellings) {
        for (std::size_t at = text.find(spelling); at != std::string::npos;
             at = text.find(spelling, at + k_credential_marker.size())) {
            text.replace(at, spelling.size(), k_credential_marker);
        }
    }
    return text;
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

// Vendor tokens inside a text: a prefix where a token may start followed by at least nine token
// characters, masked up to the end of the token.
std::string mask_embedded_tokens(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (token_may_start(text, at)) {
            if (const auto prefix = vendor_prefix_at(text, at)) {
                auto [count, end] = token_tail(text, at + *prefix);
                if (count >= k_token_tail_bytes) {
                    // Atlassian's tokens end in "=" and an eight-digit hex checksum.
                    if (end + 9 <= text.size() && text[end] == '=' &&
                        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                                    text.begin() + static_cast<std::ptrdiff_t>(end) + 9, is_hex))
                        end += 9;
                    out += k_token_pattern_marker;
                    at = end;
                    continue;
                }
            }
        }
        out += text[at++];
    }
    return out;
}

// The body of every PEM private key block ("-----BEGIN RSA PRIVATE KEY-----" ... "-----END RSA
// PRIVATE KEY-----"), masked between its two lines; a block without its end is masked to the end
// of the text.
std::string mask_private_keys(std::string text) {
    constexpr std::string_view k_begin = "-----BEGIN ";
    constexpr std::string_view k_label_end = "PRIVATE KEY-----";
    for (std::size_t at = text.find(k_begin); at != std::string::npos;
         at = text.find(k_begin, at + 1)) {
        const std::size_t label = text.find("-----", at + k_begin.size());
        if (label == std::string::npos)
            break;
        const std::size_t body = label + 5;
        if (body < k_label_end.size() ||
            std::string_view(text).substr(body - k_label_end.size(), k_label_end.size()) !=
                k_label_end)
            continue;
        std::size_t end = text.find("-----END ", body);
        if (end == std::string::npos)
            end = text.size();
        text.replace(body, end - body, k_credential_marker);
    }
    return text;
}

// The password of a URL's user information ("https://deploy:Hx9...@gitlab.example.com/..."):
// whatever stands between the user's colon and the "@" that ends the authority.
std::string mask_userinfo_passwords(std::string text) {
    for (std::size_t at = text.find("://"); at != std::string::npos;
         at = text.find("://", at + 3)) {
        const std::size_t authority = at + 3;
        std::size_t end = authority;
        while (end < text.size() &&
               std::string_view("/?# \t\n\"'<>").find(text[end]) == std::string_view::npos)
            ++end;
        const std::size_t host = text.rfind('@', end == 0 ? 0 : end - 1);
        if (host == std::string::npos || host < authority)
            continue;
        const std::size_t colon = text.find(':', authority);
        if (colon == std::string::npos || colon >= host || colon + 1 == host)
            continue;
        const std::string_view password(text.data() + colon + 1, host - colon - 1);
        if (password.starts_with("<redacted:"))
            continue;
        text.replace(colon + 1, host - colon - 1, k_credential_marker);
    }
    return text;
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
std::string mask_bare_basic(std::string text) {
    constexpr std::size_t k_shortest = 16;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_base64_char(text[at]) || (at > 0 && is_base64_char(text[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && is_base64_char(text[end]))
            ++end;
        for (int padding = 0; padding < 2 && end < text.size() && text[end] == '='; ++padding)
            ++end;
        const std::string_view run(text.data() + at, end - at);
        const auto decoded = run.size() >= k_shortest ? base64_decoded(run) : std::nullopt;
        const std::size_t colon = decoded ? decoded->find(':') : std::string::npos;
        const bool printable = decoded && std::all_of(decoded->begin(), decoded->end(), [](char c) {
                                   return static_cast<unsigned char>(c) >= 0x20 &&
                                          static_cast<unsigned char>(c) < 0x7F;
                               });
        if (printable && colon != std::string::npos && colon + 1 < decoded->size() &&
            decoded->substr(0, colon).find('@') != std::string::npos) {
            text.replace(at, end - at, k_auth_marker);
            at += k_auth_marker.size();
            continue;
        }
        at = end;
    }
    return text;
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

// A scheme word, or what a rule already masked.
bool is_scheme_or_masked(std::string_view word) {
    if (word.starts_with("<redacted:"))
        return true;
    return std::any_of(k_auth_words.begin(), k_auth_words.end(), [&](std::string_view scheme) {
        return codec::ascii::iequals(word, scheme);
    });
}

// Whether a value written after a name reads as no secret: a count (digits only, shorter than a
// credential), a scheme word that the authorization rule measures with its credential, the label
// of another value, or what a rule already masked.
bool is_no_secret(std::string_view value) {
    // A label of the next value ("a bearer token: Authorization: Bearer ...").
    if (value.empty() || value.ends_with(':'))
        return true;
    if (value.size() < k_embedded_credential_bytes &&
        std::all_of(value.begin(), value.end(), [](char c) { return codec::ascii::is_digit(c); }))
        return true;
    return is_scheme_or_masked(value);
}

// The value written after a secret-named name inside a text, as a member of JSON text held in the
// string ("{\"apiKey\":\"...\"}", also with its quotes escaped), a header line ("X-Api-Key: ..."),
// a query or an assignment ("?access_token=...&", "GITLAB_TOKEN=..."): the name, its quote if
// any, a colon or an equals sign, and the value, quoted or up to white space or a delimiter.
std::string mask_named_values(std::string text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_name_char(text[at])) {
            ++at;
            continue;
        }
        const std::size_t name_begin = at;
        while (at < text.size() && is_name_char(text[at]))
            ++at;
        const std::string_view name(text.data() + name_begin, at - name_begin);
        std::size_t pos = at + quote_length(text, at);
        pos = skip_blanks(text, pos);
        if (pos >= text.size() || (text[pos] != ':' && text[pos] != '=') || !secret_key_name(name))
            continue;
        pos = skip_blanks(text, pos + 1);
        const std::size_t quote = quote_length(text, pos);
        const std::size_t value_begin = pos + quote;
        std::size_t value_end =
            quote != 0 ? quoted_end(text, value_begin, std::string_view(text.data() + pos, quote))
                       : credential_end(text, value_begin);
        const std::string_view value =
            std::string_view(text).substr(value_begin, value_end - value_begin);
        if (quote == 0 && codec::ascii::to_lower(name).ends_with("authorization")) {
            // A header's scheme and its credential, whatever the scheme ("token 0123..."); a
            // known scheme's credential is the authorization rule's, and one already masked was.
            if (is_scheme_or_masked(value))
                continue;
            const std::size_t second = skip_blanks(text, value_end);
            if (second > value_end) {
                const std::size_t second_end = credential_end(text, second);
                const std::string_view next =
                    std::string_view(text).substr(second, second_end - second);
                if (!next.empty() && !is_scheme_or_masked(next) && !next.ends_with(':'))
                    value_end = second_end;
            }
        } else if (is_no_secret(value)) {
            // Past a quoted value whole: a quote left open would otherwise be read to the end of
            // the text again for every name inside it.
            if (quote != 0)
                at = value_end;
            continue;
        }
        text.replace(value_begin, value_end - value_begin, k_secret_field_marker);
        at = value_begin + k_secret_field_marker.size();
    }
    return text;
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
    if (text.empty())
        return text;
    if (!credentials.empty() && credentials.contains(text))
        return std::string(k_credential_marker);
    if (whole_text_is_token(text))
        return std::string(k_token_pattern_marker);
    text = mask_inline_auth(mask_private_keys(std::move(text)));
    // A secret is as much a secret inside a sentence, a URL or a header line.
    if (!credentials.empty())
        text = mask_embedded_credentials(std::move(text), credentials);
    text = mask_bare_basic(mask_userinfo_passwords(std::move(text)));
    // What a named value holds goes last: a credential or a token in it is told as such.
    return mask_named_values(mask_embedded_tokens(text));
}

json::Value redact_value(json::Value value, const CredentialValues& credentials) {
    switch (value.kind()) {
    case json::Kind::String:
        return json::Value(redact_text(std::move(value.as_string()), credentials));
    case json::Kind::Array: {
        for (json::Value& item : value.as_array())
            item = redact_value(std::move(item), credentials);
        return value;
    }
    case json::Kind::Object: {
        const bool names_a_secret = names_secret_value(value.as_object());
        for (json::Member& member : value.as_object()) {
            if (secret_key_name(member.key) ||
                (names_a_secret && codec::ascii::iequals(member.key, "value")))
                member.value = json::Value(k_secret_field_marker);
            else
                member.value = redact_value(std::move(member.value), credentials);
        }
        return value;
    }
    default:
        return value;
    }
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
