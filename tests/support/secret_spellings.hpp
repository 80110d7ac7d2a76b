// The spellings a reply may give a held secret, as the writers of JSON, URLs, forms, pages, MIME
// parts and dumps write it, and the secrets of several providers to spell: for the tests of the
// masking and of every path that quotes a peer's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::testing {

// A secret spelled inside a text: the stretch [begin, end) of `text` is what stands for it, and
// what a masking must take away.
struct Spelled {
    std::string text;
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct Spelling {
    const char* name;
    std::function<Spelled(std::string_view)> spell;
};

struct ProviderSecret {
    const char* name;
    std::string value;
};

inline const std::vector<ProviderSecret>& provider_secrets() {
    static const std::vector<ProviderSecret> secrets = {
        {"a GitHub token", "ghp_R4nd0mT0kenValue1234567890abcdEFghij"},
        {"a GitLab token", "glpat-Xy9zAb3CdE5fGh7iJk1L"},
        {"a self-hosted Jira password", "C0rp&P@ss<w0rd>"},
        {"a ClickUp token", "pk_81234567_ABCDEFGHIJ0123456789KLMNOPQRST"},
        {"a password with spaces", "Winter is c0ming 'soon'"},
    };
    return secrets;
}

namespace spelling {

inline Spelled whole(std::string text) {
    const std::size_t size = text.size();
    return {std::move(text), 0, size};
}

inline std::string hex2(unsigned char byte, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

inline bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// As a Go or Rails JSON writer writes a string's content: "<", ">", "&" as \u escapes.
inline std::string go_json(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '<' || c == '>' || c == '&')
            out += "\\u00" + hex2(static_cast<unsigned char>(c), false);
        else
            out += c;
    }
    return out;
}

inline std::string percent(std::string_view text, bool form) {
    std::string out;
    for (const char c : text) {
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else if (form && c == ' ')
            out += '+';
        else
            out += "%" + hex2(static_cast<unsigned char>(c), true);
    }
    return out;
}

inline std::string base64(std::string_view bytes) {
    constexpr std::string_view k_alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += k_alphabet[(group >> 18) & 0x3F];
        out += k_alphabet[(group >> 12) & 0x3F];
        out += i + 1 < bytes.size() ? k_alphabet[(group >> 6) & 0x3F] : '=';
        out += i + 2 < bytes.size() ? k_alphabet[group & 0x3F] : '=';
    }
    return out;
}

// The secret `offset` bytes into a longer file, in base64 wrapped at 76 columns as MIME and PEM
// writers wrap it. The stretch is the characters made of the secret's own bits: the first and the
// last may hold its neighbours' bits too, and are no secret's alone. A letter follows it, whose
// high bits are no zeros: after a line break the secret's base64 alone (its last bits zeros)
// would stand in the file one character further.
inline Spelled wrapped_base64(std::string_view secret, std::size_t offset,
                              std::string_view line_break) {
    const std::string before =
        "# deploy settings written by the release job\nregion = eu-west-1\nname = " +
        std::string(offset, 'q') + "\ntoken = ";
    const std::string data =
        before + std::string(secret) + "Q\nretries = 3\ntimeout = 30s\nowner = platform-team\n";
    const std::string encoded = base64(data);
    Spelled out;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (i != 0 && i % 76 == 0)
            out.text += line_break;
        at.push_back(out.text.size());
        out.text += encoded[i];
    }
    const std::size_t first = (8 * before.size() + 5) / 6;
    const std::size_t last = 8 * (before.size() + secret.size()) / 6;
    out.begin = at[first];
    out.end = at[last - 1] + 1;
    return out;
}

} // namespace spelling

inline const std::vector<Spelling>& secret_spellings() {
    using namespace spelling;
    static const std::vector<Spelling> spellings = {
        {"as written", [](std::string_view s) { return whole(std::string(s)); }},
        {"JSON as Go and Rails write it", [](std::string_view s) { return whole(go_json(s)); }},
        {"JSON with its first letter \\u-escaped",
         [](std::string_view s) {
             std::string out(s);
             for (std::size_t i = 0; i < out.size(); ++i) {
                 if (is_alnum(out[i]) && !(out[i] >= '0' && out[i] <= '9'))
                     return whole(out.substr(0, i) + "\\u00" +
                                  hex2(static_cast<unsigned char>(out[i]), false) +
                                  go_json(out.substr(i + 1)));
             }
             return whole(go_json(out));
         }},
        {"JSON with every character \\u-escaped in upper-case hex",
         [](std::string_view s) {
             std::string out;
             for (const char c : s)
                 out += "\\u00" + hex2(static_cast<unsigned char>(c), true);
             return whole(out);
         }},
        {"JSON text in a JSON string",
         [](std::string_view s) {
             std::string out;
             for (const char c : go_json(s))
                 out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
             return whole(out);
         }},
        {"every byte percent-encoded, in mixed case",
         [](std::string_view s) {
             std::string out;
             for (std::size_t i = 0; i < s.size(); ++i)
                 out += "%" + hex2(static_cast<unsigned char>(s[i]), i % 2 == 0);
             return whole(out);
         }},
        {"a URL's query", [](std::string_view s) { return whole(percent(s, false)); }},
        {"a form", [](std::string_view s) { return whole(percent(s, true)); }},
        {"HTML decimal references",
         [](std::string_view s) {
             std::string out;
             for (const char c : s)
                 out += is_alnum(c) ? std::string(1, c)
                                    : "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
             return whole(out);
         }},
        {"HTML hex references for every character",
         [](std::string_view s) {
             std::string out;
             for (const char c : s)
                 out += "&#x" + hex2(static_cast<unsigned char>(c), false) + ";";
             return whole(out);
         }},
        {"HTML named references",
         [](std::string_view s) {
             std::string out;
             for (const char c : s) {
                 switch (c) {
                 case '&':
                     out += "&amp;";
                     break;
                 case '<':
                     out += "&lt;";
                     break;
                 case '>':
                     out += "&gt;";
                     break;
                 case '"':
                     out += "&quot;";
                     break;
                 case '\'':
                     out += "&apos;";
                     break;
                 default:
                     out += c;
                 }
             }
             return whole(out);
         }},
        {"base64", [](std::string_view s) { return whole(base64(s)); }},
        {"base64 of a file, wrapped with CRLF, at offset 0",
         [](std::string_view s) { return wrapped_base64(s, 0, "\r\n"); }},
        {"base64 of a file, wrapped with CRLF, at offset 1",
         [](std::string_view s) { return wrapped_base64(s, 1, "\r\n"); }},
        {"base64 of a file, wrapped with LF, at offset 2",
         [](std::string_view s) { return wrapped_base64(s, 2, "\n"); }},
        {"hex in lower case",
         [](std::string_view s) {
             std::string out;
             for (const char c : s)
                 out += hex2(static_cast<unsigned char>(c), false);
             return whole(out);
         }},
        {"hex in upper case",
         [](std::string_view s) {
             std::string out;
             for (const char c : s)
                 out += hex2(static_cast<unsigned char>(c), true);
             return whole(out);
         }},
    };
    return spellings;
}

} // namespace tavrel::testing
