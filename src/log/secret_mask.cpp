// The readings of a text, the forms of a secret, and the automaton that finds them all in one
// pass over each reading.
#include "log/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>

#include "codec/utf8.hpp"
#include "stop/thread_stop.hpp"

namespace tavrel::log {
namespace {

// The bytes a pass reads between two looks at the thread's stop: a look costs far less than the
// bytes, and a pass of a gigabyte a second still looks every 0.1 ms.
constexpr std::size_t k_stop_stride = std::size_t{1} << 16;

// A form's reader takes "+" for a space: to the search the two are one byte, so that a secret
// with a space is found form-encoded and one with a "+" as written.
constexpr std::array<unsigned char, 256> k_folded = [] {
    std::array<unsigned char, 256> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i);
    out[' '] = '+';
    return out;
}();

// The value of the `digits` hex digits at `at`, or nothing.
std::optional<std::uint32_t> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const int digit = codec::utf8::hex_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool is_surrogate(std::uint32_t point) {
    return point >= 0xD800 && point <= 0xDFFF;
}

// One escape read at the start of a text: what it stands for, and how many bytes it takes.
struct Escape {
    std::string bytes;
    std::size_t width = 0;
};

// A JSON escape ("\n", "\u0026", a surrogate pair), as every JSON reader reads it.
std::optional<Escape> json_escape(std::string_view text) {
    if (text.size() < 2)
        return std::nullopt;
    constexpr std::string_view k_letters = "\"\\/bfnrt";
    constexpr std::string_view k_bytes = "\"\\/\b\f\n\r\t";
    if (const auto letter = k_letters.find(text[1]); letter != std::string_view::npos)
        return Escape{std::string(1, k_bytes[letter]), 2};
    if (text[1] != 'u')
        return std::nullopt;
    const auto point = hex_at(text, 2, 4);
    if (!point)
        return std::nullopt;
    Escape out;
    if (!is_surrogate(*point)) {
        codec::utf8::append(out.bytes, *point);
        out.width = 6;
        return out;
    }
    // A character past the first plane is two escapes; a half of a pair alone stands for none.
    const auto low =
        text.size() >= 12 && text.substr(6, 2) == "\\u" ? hex_at(text, 8, 4) : std::nullopt;
    if (*point > 0xDBFF || !low || *low < 0xDC00 || *low > 0xDFFF)
        return std::nullopt;
    codec::utf8::append(out.bytes, 0x10000 + ((*point - 0xD800) << 10) + (*low - 0xDC00));
    out.width = 12;
    return out;
}

// A percent-encoded byte, either case of hex digits.
std::optional<Escape> percent_escape(std::string_view text) {
    const auto byte = hex_at(text, 1, 2);
    if (!byte)
        return std::nullopt;
    return Escape{std::string(1, static_cast<char>(*byte)), 3};
}

// An HTML character reference: "&#38;" or "&#x26;" (a browser reads them without the ";" too),
// or one of the names a markup writer escapes text with.
std::optional<Escape> character_reference(std::string_view text) {
    if (text.size() >= 3 && text[1] == '#') {
        const bool hex = text[2] == 'x' || text[2] == 'X';
        std::size_t at = hex ? 3 : 2;
        std::uint32_t point = 0;
        const std::size_t first = at;
        // Seven digits hold every character; a longer run is no reference.
        for (; at < text.size() && at - first < 8; ++at) {
            const int digit = hex ? codec::utf8::hex_value(text[at])
                                  : (text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1);
            if (digit < 0)
                break;
            point = point * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        }
        if (at == first || at - first == 8 || point == 0 || point > 0x10FFFF || is_surrogate(point))
            return std::nullopt;
        Escape out;
        codec::utf8::append(out.bytes, point);
        out.width = at < text.size() && text[at] == ';' ? at + 1 : at;
        return out;
    }
    struct Named {
        std::string_view name;
        char byte;
        // Whether a browser reads it without its ";", as the oldest names are.
        bool bare;
    };
    static constexpr std::array<Named, 5> k_named{{{"amp", '&', true},
                                                   {"lt", '<', true},
                                                   {"gt", '>', true},
                                                   {"quot", '"', true},
                                                   {"apos", '\'', false}}};
    for (const Named& named : k_named) {
        if (text.substr(1, named.name.size()) != named.name)
            continue;
        const std::size_t end = 1 + named.name.size();
        if (end < text.size() && text[end] == ';')
            return Escape{std::string(1, named.byte), end + 1};
        if (named.bare)
            return Escape{std::string(1, named.byte), end};
    }
    return std::nullopt;
}

// The escape at the start of `text`, of any kind a reader of a reply decodes.
std::optional<Escape> escape_at(std::string_view text) {
    switch (text.front()) {
    case '\\':
        return json_escape(text);
    case '%':
        return percent_escape(text);
    case '&':
        return character_reference(text);
    case '\r':
    case '\n':
        // Base64 and hex are wrapped at 64 or 76 columns; read, the lines are one.
        return Escape{std::string(), 1};
    default:
        return std::nullopt;
    }
}

// A text read through one layer of escapes, with where each of its bytes came from: a byte
// outside every stretch of `read` is a copy of the one it follows in the source.
struct Reading {
    // A stretch of the reading that stands for an escape: `length` bytes at `at`, read from the
    // source's [from, to). An escape that stands for nothing (a line break) has no bytes.
    struct Read {
        std::size_t at;
        std::size_t length;
        std::size_t from;
        std::size_t to;
    };
    std::string text;
    std::vector<Read> read;
};

// The bytes escape_at may read an escape at.
constexpr std::array<bool, 256> k_may_escape = [] {
    std::array<bool, 256> out{};
    for (const char c : {'\\', '%', '&', '\r', '\n'})
        out[static_cast<unsigned char>(c)] = true;
    return out;
}();

// `source` read through one layer of escapes, or nothing when it holds none. Given `stopped`, the
// reading looks at the thread's stop as it goes: nothing, with `stopped` set, when the work is
// stopped before the end.
std::optional<Reading> read_escapes(std::string_view source, bool* stopped = nullptr) {
    Reading out;
    std::size_t copied = 0;
    const std::size_t stride = stopped == nullptr ? source.size() : k_stop_stride;
    for (std::size_t at = 0; at < source.size();) {
        if (stopped != nullptr && stop::stopped()) {
            *stopped = true;
            return std::nullopt;
        }
        // An escape that starts before the block's end is read whole, past it.
        const std::size_t block_end = std::min(source.size(), at + stride);
        const char* const data = source.data();
        while (at < block_end) {
            while (at < block_end && !k_may_escape[static_cast<unsigned char>(data[at])])
                ++at;
            if (at == block_end)
                break;
            auto escape = escape_at(source.substr(at));
            if (!escape) {
                ++at;
                continue;
            }
            // A reading is never longer than its source: each escape stands for fewer bytes.
            if (out.read.empty())
                out.text.reserve(source.size());
            out.text.append(source.substr(copied, at - copied));
            out.read.push_back({out.text.size(), escape->bytes.size(), at, at + escape->width});
            out.text += escape->bytes;
            at += escape->width;
            copied = at;
        }
    }
    if (out.read.empty())
        return std::nullopt;
    out.text.append(source.substr(copied));
    return out;
}

// Where in its source each byte of a reading came from, asked for bytes in order: each question
// moves on from the last, so that a reading's stretches are walked once.
class SourceCursor {
  public:
    explicit SourceCursor(const Reading& reading) : m_read(reading.read) {}

    // The stretch of the source the reading's byte `at` came from.
    TextSpan of(std::size_t at) {
        while (m_next < m_read.size() && m_read[m_next].at <= at)
            ++m_next;
        if (m_next == 0)
            return {at, at + 1};
        const Reading::Read& last = m_read[m_next - 1];
        if (at < last.at + last.length)
            return {last.from, last.to};
        const std::size_t from = last.to + (at - last.at - last.length);
        return {from, from + 1};
    }

  private:
    const std::vector<Reading::Read>& m_read;
    std::size_t m_next = 0;
};

// Stretches in order (by their ends), each joined with those before it that it overlaps.
void join_into(std::vector<TextSpan>& out, TextSpan span) {
    while (!out.empty() && span.begin < out.back().end) {
        span.begin = std::min(span.begin, out.back().begin);
        span.end = std::max(span.end, out.back().end);
        out.pop_back();
    }
    out.push_back(span);
}

// The stretches of the source that `spans` (in order, none overlapping) of a reading came from.
std::vector<TextSpan> in_source(const Reading& reading, const std::vector<TextSpan>& spans) {
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    SourceCursor begins(reading);
    SourceCursor ends(reading);
    for (const TextSpan& span : spans)
        join_into(out, {begins.of(span.begin).begin, ends.of(span.end - 1).end});
    return out;
}

// Two lists of stretches in order, none overlapping, as one.
std::vector<TextSpan> joined(const std::vector<TextSpan>& a, const std::vector<TextSpan>& b) {
    std::vector<TextSpan> both;
    both.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both),
               [](const TextSpan& x, const TextSpan& y) { return x.begin < y.begin; });
    std::vector<TextSpan> out;
    out.reserve(both.size());
    for (const TextSpan& span : both) {
        if (!out.empty() && span.begin < out.back().end)
            out.back().end = std::max(out.back().end, span.end);
        else
            out.push_back(span);
    }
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

std::string hex_of(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

// How many layers of escapes a text is read through: a URL in a query in a URL, JSON text in a
// JSON string in JSON text.
constexpr int k_escape_layers = 3;

} // namespace

std::vector<std::string> secret_forms(std::string_view secret) {
    std::vector<std::string> forms{std::string(secret)};
    // A secret that is itself base64 (a Basic header's value) also goes without its padding.
    if (const std::size_t kept = secret.find_last_not_of('=');
        kept != std::string_view::npos && kept + 1 < secret.size())
        forms.emplace_back(secret.substr(0, kept + 1));
    // A secret holding what reads as an escape is read through it, in the text as in itself.
    // Never stopped: a mask made without some of the forms would let them through for good.
    std::string read(secret);
    for (int layer = 1; layer < k_escape_layers; ++layer) {
        auto reading = read_escapes(read);
        if (!reading)
            break;
        read = std::move(reading->text);
        forms.push_back(read);
    }
    add_base64_forms(secret, k_standard_alphabet, forms);
    add_base64_forms(secret, k_url_alphabet, forms);
    forms.push_back(hex_of(secret, false));
    forms.push_back(hex_of(secret, true));

    std::vector<std::string> out;
    for (std::string& form : forms) {
        if (std::find(out.begin(), out.end(), form) == out.end())
            out.push_back(std::move(form));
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
                const unsigned char byte = k_folded[static_cast<unsigned char>(c)];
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

std::optional<std::vector<TextSpan>> SecretMask::find_as_written(std::string_view text) const {
    // The longest form ending at each byte comes in the order of the ends; one that starts
    // before those found already takes them in.
    std::vector<TextSpan> found;
    std::int32_t state = 0;
    const std::uint32_t* const ending = m_out.data();
    for (std::size_t block = 0; block < text.size(); block += k_stop_stride) {
        if (stop::stopped())
            return std::nullopt;
        const char* const end = text.data() + std::min(text.size(), block + k_stop_stride);
        for (const char* p = text.data() + block; p != end; ++p) {
            state = step(state, k_folded[static_cast<unsigned char>(*p)]);
            if (const std::uint32_t length = ending[static_cast<std::size_t>(state)]; length != 0) {
                const auto at = static_cast<std::size_t>(p - text.data()) + 1;
                join_into(found, {at - length, at});
            }
        }
    }
    return found;
}

std::vector<TextSpan> SecretMask::find(std::string_view text) const {
    if (empty())
        return {};
    // A pass stopped before its end has not read all of the text: all of it is hidden.
    const std::vector<TextSpan> whole{{0, text.size()}};
    auto as_written = find_as_written(text);
    if (!as_written)
        return whole;
    std::vector<TextSpan> found = std::move(*as_written);
    // Each reading is read from the one before it; what is found in one is traced back through
    // them all to the text as written.
    std::vector<Reading> readings;
    bool stopped = false;
    for (int layer = 0; layer < k_escape_layers; ++layer) {
        auto next = read_escapes(readings.empty() ? text : std::string_view(readings.back().text),
                                 &stopped);
        if (stopped)
            return whole;
        if (!next)
            break;
        // Only where its bytes came from is kept of a reading once the next is read from it.
        if (!readings.empty())
            std::string().swap(readings.back().text);
        readings.push_back(std::move(*next));
        auto spans = find_as_written(readings.back().text);
        if (!spans)
            return whole;
        for (auto reading = readings.rbegin(); reading != readings.rend() && !spans->empty();
             ++reading)
            spans = in_source(*reading, *spans);
        if (!spans->empty())
            found = joined(found, *spans);
    }
    return found;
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
