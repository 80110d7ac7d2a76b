// The forms of a secret and the automaton that finds them all in one pass.
#include "log/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "codec/json.hpp"

namespace tavrel::log {
namespace {

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_unreserved(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

// As this program's JSON writer escapes a string's content (and most others do): the quotation
// mark, the reverse solidus and the controls; with `solidus`, every "/" as "\/" too, as some
// writers do.
std::string json_escaped(std::string_view text, bool solidus) {
    std::string escaped;
    codec::json::write_escaped(escaped, text);
    if (!solidus)
        return escaped;
    std::string out;
    for (const char c : escaped)
        out += c == '/' ? std::string_view("\\/") : std::string_view(&c, 1);
    return out;
}

constexpr std::string_view k_standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view k_url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64_of(std::string_view bytes, std::string_view alphabet) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(group >> shift) & 0x3F];
    }
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

// The base64 forms of `secret` in one alphabet. A secret that stands `offset` bytes (mod 3) into
// longer data is encoded with its first and last characters mixed with its neighbours' bits:
// the characters between, made of its own bits alone, are the same whatever the neighbours are.
void add_base64_forms(std::string_view secret, std::string_view alphabet,
                      std::vector<std::string>& out) {
    std::string padded = base64_of(secret, alphabet);
    std::string unpadded = padded.substr(0, padded.find('='));
    out.push_back(std::move(padded));
    out.push_back(std::move(unpadded));
    for (std::size_t offset = 0; offset < 3; ++offset) {
        const std::string encoded =
            base64_of(std::string(offset, '\0') + std::string(secret), alphabet);
        const std::size_t first = (8 * offset + 5) / 6;
        const std::size_t last = 8 * (offset + secret.size()) / 6;
        if (last > first)
            out.push_back(encoded.substr(first, last - first));
    }
}

} // namespace

std::vector<std::string> secret_forms(std::string_view secret) {
    std::vector<std::string> bases{std::string(secret)};
    // A secret that is itself base64 (a Basic header's value) also goes without its padding.
    if (const std::size_t kept = secret.find_last_not_of('=');
        kept != std::string_view::npos && kept + 1 < secret.size())
        bases.emplace_back(secret.substr(0, kept + 1));
    add_base64_forms(secret, k_standard_alphabet, bases);
    add_base64_forms(secret, k_url_alphabet, bases);

    std::vector<std::string> out;
    for (const std::string& base : bases) {
        const std::string upper = percent_encoded(base, true);
        const std::string escaped = json_escaped(base, false);
        for (std::string form :
             {base, upper, percent_encoded(base, false), percent_encoded(upper, true), escaped,
              json_escaped(escaped, false), json_escaped(base, true)}) {
            if (std::find(out.begin(), out.end(), form) == out.end())
                out.push_back(std::move(form));
        }
    }
    return out;
}

SecretMask::SecretMask(std::span<const std::string> secrets, std::size_t shortest) {
    // The trie of every form, its edges as lists while it is built.
    std::vector<std::vector<std::pair<unsigned char, std::int32_t>>> children(1);
    std::vector<std::uint32_t> depth(1, 0);
    std::vector<bool> terminal(1, false);
    for (const std::string& secret : secrets) {
        if (secret.size() < shortest)
            continue;
        for (const std::string& form : secret_forms(secret)) {
            if (form.size() < shortest)
                continue;
            std::int32_t node = 0;
            for (const char c : form) {
                const auto byte = static_cast<unsigned char>(c);
                auto& edges = children[static_cast<std::size_t>(node)];
                const auto edge = std::find_if(edges.begin(), edges.end(),
                                               [&](const auto& e) { return e.first == byte; });
                if (edge != edges.end()) {
                    node = edge->second;
                    continue;
                }
                const auto next = static_cast<std::int32_t>(children.size());
                edges.emplace_back(byte, next);
                children.emplace_back();
                depth.push_back(depth[static_cast<std::size_t>(node)] + 1);
                terminal.push_back(false);
                node = next;
            }
            terminal[static_cast<std::size_t>(node)] = true;
        }
    }
    if (children.size() == 1)
        return;

    const std::size_t count = children.size();
    m_edges_begin.assign(count + 1, 0);
    for (std::size_t node = 0; node < count; ++node) {
        auto& edges = children[node];
        std::sort(edges.begin(), edges.end());
        m_edges_begin[node + 1] = m_edges_begin[node] + static_cast<std::uint32_t>(edges.size());
        for (const auto& [byte, target] : edges) {
            m_edge_bytes.push_back(byte);
            m_edge_targets.push_back(target);
        }
    }
    m_root_next.assign(256, 0);
    for (const auto& [byte, target] : children[0])
        m_root_next[byte] = target;

    // Breadth first, so that a state's failure state (shallower) is complete before it.
    m_fail.assign(count, 0);
    m_out.assign(count, 0);
    std::deque<std::int32_t> queue;
    for (const auto& [byte, target] : children[0])
        queue.push_back(target);
    while (!queue.empty()) {
        const auto node = static_cast<std::size_t>(queue.front());
        queue.pop_front();
        m_out[node] = terminal[node] ? depth[node] : m_out[static_cast<std::size_t>(m_fail[node])];
        for (const auto& [byte, target] : children[node]) {
            m_fail[static_cast<std::size_t>(target)] = node == 0 ? 0 : step(m_fail[node], byte);
            queue.push_back(target);
        }
    }
}

std::int32_t SecretMask::step(std::int32_t state, unsigned char byte) const {
    while (state != 0) {
        const auto node = static_cast<std::size_t>(state);
        for (std::uint32_t e = m_edges_begin[node]; e < m_edges_begin[node + 1]; ++e) {
            if (m_edge_bytes[e] == byte)
                return m_edge_targets[e];
        }
        state = m_fail[node];
    }
    return m_root_next[byte];
}

std::vector<TextSpan> SecretMask::find(std::string_view text) const {
    std::vector<TextSpan> found;
    if (empty())
        return found;
    // The longest form ending at each byte, in the order of their ends.
    std::int32_t state = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        state = step(state, static_cast<unsigned char>(text[at]));
        if (const std::uint32_t length = m_out[static_cast<std::size_t>(state)]; length != 0)
            found.push_back({at + 1 - length, at + 1});
    }
    if (found.size() < 2)
        return found;
    // A later, longer form may start before an earlier one: by start, then joined where they
    // overlap.
    std::sort(found.begin(), found.end(), [](const TextSpan& a, const TextSpan& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    std::vector<TextSpan> joined{found.front()};
    for (std::size_t i = 1; i < found.size(); ++i) {
        if (found[i].begin < joined.back().end)
            joined.back().end = std::max(joined.back().end, found[i].end);
        else
            joined.push_back(found[i]);
    }
    return joined;
}

std::string with_spans_replaced(std::string_view text, const std::vector<TextSpan>& spans,
                                std::string_view marker) {
    std::string out;
    out.reserve(text.size());
    std::size_t kept = 0;
    for (const TextSpan& span : spans) {
        out.append(text.substr(kept, span.begin - kept));
        out += marker;
        kept = span.end;
    }
    out.append(text.substr(kept));
    return out;
}

std::string SecretMask::mask(std::string text, std::string_view marker) const {
    const std::vector<TextSpan> spans = find(text);
    if (spans.empty())
        return text;
    return with_spans_replaced(text, spans, marker);
}

} // namespace tavrel::log
