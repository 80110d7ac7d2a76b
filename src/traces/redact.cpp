// The redaction rules over JSON values and texts.
#include "traces/redact.hpp"

#include <algorithm>
#include <array>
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
constexpr std::array<std::string_view, 28> k_vendor_prefixes = {
    "github_pat_", "glagent-", "glsoat-", "glffct-", "glpat-", "glrtr-", "glptt-",
    "glimt-",      "gloas-",   "glcbt-",  "gldt-",   "glrt-",  "glft-",  "xoxb-",
    "xoxa-",       "xoxp-",    "xoxs-",   "xoxr-",   "xoxe-",  "xapp-",  "ghp_",
    "gho_",        "ghu_",     "ghs_",    "ghr_",    "pk_",    "sk_",    "sk-",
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
// encodes, so that "ghp%5F..." is read as the token it is.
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
// a white-space character, a JSON escape of one ("\t", "\u00a0") or a percent-escaped space or
// tab; 0 when there is none.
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
    if (const Unit unit = unit_at(text, at);
        unit.width == 3 && (unit.byte == ' ' || unit.byte == '\t'))
        return 3;
    return 0;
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
            if (end - start < k_auth_credential_bytes) {
                from = end;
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
// carries it, in either case of hex digits) and JSON-escaped (inside JSON text held in a string).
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
    out.push_back(json::write(json::Value(value)));
    out.back() = out.back().substr(1, out.back().size() - 2);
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
                const auto [count, end] = token_tail(text, at + *prefix);
                if (count >= k_token_tail_bytes) {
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
    for (std::string_view exact : {"TOKEN", "COOKIE", "SECRET", "PASSWORD", "AUTHORIZATION", "AUTH",
                                   "PASSWD", "PWD", "PASSPHRASE", "APIKEY"}) {
        if (upper == exact)
            return true;
    }
    for (std::string_view suffix : {"_TOKEN", "_SECRET", "_KEY", "_PASSWORD", "_PASSPHRASE",
                                    "_AUTH", "_PASSWD", "_PWD", "_APIKEY"}) {
        if (upper.ends_with(suffix))
            return true;
    }
    for (std::string_view part : {"PASSWORD", "SECRET", "TOKEN"}) {
        if (upper.find(part) != std::string::npos)
            return true;
    }
    return false;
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
    text = mask_inline_auth(std::move(text));
    // A secret is as much a secret inside a sentence, a URL or a header line.
    if (!credentials.empty())
        text = mask_embedded_credentials(std::move(text), credentials);
    return mask_embedded_tokens(text);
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
        for (json::Member& member : value.as_object()) {
            if (secret_key_name(member.key))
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
        if (read.has_value() && !read.value.empty() && secret_key_name(name))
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
