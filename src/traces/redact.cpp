// The redaction rules over JSON values and texts.
#include "traces/redact.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"
#include "platform/env.hpp"
#include "platform/unicode.hpp"

namespace tavrel::traces {

namespace json = codec::json;

namespace {

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The prefixes of the services' own tokens. The byte count after each must be at least nine for
// a text to count as a token.
constexpr std::array<std::string_view, 14> k_vendor_prefixes = {
    "ghp_", "github_pat_", "gho_", "ghu_",  "ghs_",  "ghr_",  "glpat-",
    "pk_",  "sk_",         "sk-",  "xoxb-", "xoxa-", "xoxp-", "xapp-",
};
constexpr std::size_t k_token_tail_bytes = 9;

constexpr std::array<std::string_view, 2> k_auth_words = {"bearer ", "basic "};
constexpr std::size_t k_auth_credential_bytes = 8;

// The shortest credential value masked inside a longer text: shorter values (a "1", a "yes")
// would mask ordinary words.
constexpr std::size_t k_embedded_credential_bytes = 8;

bool is_token_char(char c) {
    return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '_' || c == '-';
}

// Where the credential after an authorization word ends: at Unicode white space, a comma, a
// semicolon or the end of the text.
std::size_t credential_end(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size()) {
        const char c = text[at];
        if (c == ',' || c == ';')
            return at;
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            if (platform::is_white_space(static_cast<char32_t>(byte)))
                return at;
            ++at;
            continue;
        }
        // Decode one multi-byte character and test it.
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        length = std::min(length, text.size() - at);
        char32_t cp = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t i = 1; i < length; ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (platform::is_white_space(cp))
            return at;
        at += length;
    }
    return at;
}

bool whole_text_is_token(std::string_view text) {
    for (std::string_view prefix : k_vendor_prefixes) {
        if (text.starts_with(prefix) && text.size() >= prefix.size() + k_token_tail_bytes)
            return true;
    }
    const std::string lowered = codec::ascii::to_lower(text);
    for (std::string_view word : k_auth_words) {
        if (std::string_view(lowered).starts_with(word) &&
            lowered.size() >= word.size() + k_token_tail_bytes)
            return true;
    }
    return false;
}

// The first credential after "bearer ", else after "basic ", of 8 bytes or more; only the first
// occurrence of each word is measured.
std::optional<std::string> inline_auth(const std::string& text) {
    const std::string lowered = codec::ascii::to_lower(text);
    for (std::string_view word : k_auth_words) {
        const std::size_t at = lowered.find(word);
        if (at == std::string::npos || at + word.size() >= text.size())
            continue;
        const std::size_t start = at + word.size();
        const std::size_t end = credential_end(text, start);
        if (end - start >= k_auth_credential_bytes)
            return text.substr(0, start) + std::string(k_auth_marker) + text.substr(end);
    }
    return std::nullopt;
}

// Every credential value of 8 bytes or more standing inside the text, longest first so that a
// value holding another is masked whole.
std::string mask_embedded_credentials(std::string text, const CredentialValues& credentials) {
    std::vector<const std::string*> values;
    for (const auto& value : credentials) {
        if (value.size() >= k_embedded_credential_bytes)
            values.push_back(&value);
    }
    std::sort(values.begin(), values.end(),
              [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* value : values) {
        for (std::size_t at = text.find(*value); at != std::string::npos;
             at = text.find(*value, at + k_credential_marker.size())) {
            text.replace(at, value->size(), k_credential_marker);
        }
    }
    return text;
}

// Whether a token may start at `at`: at the start of the text or of a word, after a
// percent-escape (the "%20" of "Bearer%20ghp_..." in a URL's query; its digits are no part of a
// token), or after a word joiner ("user_ghp_...", "id-glpat-..."). A letter or digit just before
// it makes the prefix part of another word ("disk_...").
bool token_may_start(std::string_view text, std::size_t at) {
    if (at == 0)
        return true;
    const char before = text[at - 1];
    if (before == '_' || before == '-' || !is_token_char(before))
        return true;
    return at >= 3 && text[at - 3] == '%' && codec::utf8::hex_value(text[at - 2]) >= 0 &&
           codec::utf8::hex_value(text[at - 1]) >= 0;
}

// Vendor tokens inside a text: a prefix where a token may start followed by at least nine token
// characters, masked up to the end of the token.
std::string mask_embedded_tokens(std::string text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool masked = false;
        if (token_may_start(text, at)) {
            for (std::string_view prefix : k_vendor_prefixes) {
                if (std::string_view(text).substr(at).starts_with(prefix)) {
                    std::size_t end = at + prefix.size();
                    while (end < text.size() && is_token_char(text[end]))
                        ++end;
                    if (end - at - prefix.size() >= k_token_tail_bytes) {
                        out += k_token_pattern_marker;
                        at = end;
                        masked = true;
                    }
                    break;
                }
            }
        }
        if (!masked)
            out += text[at++];
    }
    return out;
}

} // namespace

bool secret_key_name(std::string_view name) {
    const std::string upper = ascii_upper(name);
    for (std::string_view exact : {"TOKEN", "COOKIE", "SECRET", "PASSWORD", "AUTHORIZATION"}) {
        if (upper == exact)
            return true;
    }
    for (std::string_view suffix :
         {"_TOKEN", "_SECRET", "_KEY", "_PASSWORD", "_PASSPHRASE", "_AUTH"}) {
        if (std::string_view(upper).ends_with(suffix))
            return true;
    }
    for (std::string_view part : {"PASSWORD", "SECRET", "TOKEN"}) {
        if (upper.find(part) != std::string::npos)
            return true;
    }
    return false;
}

std::string redact_text(std::string text, const CredentialValues& credentials) {
    if (text.empty())
        return text;
    if (!credentials.empty() && credentials.contains(text))
        return std::string(k_credential_marker);
    if (whole_text_is_token(text))
        return std::string(k_token_pattern_marker);
    if (auto replaced = inline_auth(text))
        text = std::move(*replaced);
    // A secret is as much a secret inside a sentence, a URL or a header line.
    if (!credentials.empty())
        text = mask_embedded_credentials(std::move(text), credentials);
    return mask_embedded_tokens(std::move(text));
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
        // A value that is not text cannot appear in a JSON payload as it is.
        if (read.has_value() && !read.value.empty() && secret_key_name(name))
            out.insert(std::move(read.value));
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
