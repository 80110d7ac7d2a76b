// The de-duplication cache, its reference replies and the near-reference search.
#include "pipeline/dedup.hpp"

#include <algorithm>

#include <openssl/sha.h>

#include "codec/record.hpp"
#include "pipeline/encoders.hpp"
#include "pipeline/projections.hpp"
#include "pipeline/text.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

constexpr char k_hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out += k_hex_digits[bytes[i] >> 4];
        out += k_hex_digits[bytes[i] & 0x0F];
    }
}

std::array<std::uint8_t, SHA256_DIGEST_LENGTH> sha256_of(std::string_view text) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

std::vector<std::string_view> sorted_member_names(const json::Object& object) {
    std::vector<std::string_view> names;
    names.reserve(object.size());
    for (const auto& m : object)
        names.emplace_back(m.key);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::size_t delta_length(std::span<const NearRefChange> changes) {
    constexpr std::size_t k_frame = 2 + 2 + 3; // ", " ": " "→"
    std::size_t n = 0;
    for (const auto& c : changes)
        n += k_frame + c.key.size() + c.old_text.size() + c.new_text.size();
    return n;
}

// The changes from `stored` to `current` when both are objects with the same names and every
// differing member is a scalar on both sides; nothing otherwise, or when nothing differs.
std::optional<std::vector<NearRefChange>> scalar_changes(const json::Object& stored,
                                                         const json::Object& current) {
    if (sorted_member_names(stored) != sorted_member_names(current))
        return std::nullopt;
    std::vector<NearRefChange> changes;
    for (const auto& m : current) {
        const json::Value* before = stored.find(m.key);
        if (json_equal(*before, m.value))
            continue;
        const auto scalar = [](const json::Value& v) { return !v.is_array() && !v.is_object(); };
        if (!scalar(*before) || !scalar(m.value))
            return std::nullopt;
        changes.push_back({m.key, json_value_text(*before), json_value_text(m.value)});
        // Every change costs at least its frame; past the limit no later member can help.
        if (delta_length(changes) > k_near_ref_max_delta)
            return std::nullopt;
    }
    if (changes.empty())
        return std::nullopt;
    return changes;
}

} // namespace

HostToolClass classify_host_tool(std::string_view tool_name) {
    if (tool_name == "Read" || tool_name == "Grep" || tool_name == "Glob" ||
        tool_name == "NotebookRead")
        return HostToolClass::file_read;
    if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" ||
        tool_name == "NotebookEdit")
        return HostToolClass::file_mutate;
    return HostToolClass::other;
}

constexpr auto enum_of(codec::Tag<HostToolClass>) {
    using E = HostToolClass;
    return codec::enumeration<E>("HostToolClass", codec::entry(E::file_read, "file-read"),
                                 codec::entry(E::file_mutate, "file-mutate"),
                                 codec::entry(E::other, "other"));
}

std::string_view host_tool_class_name(HostToolClass tool_class) {
    return codec::enum_text(tool_class);
}

std::string short_sha256_hex(std::string_view text) {
    const auto digest = sha256_of(text);
    std::string out;
    out.reserve(8);
    append_hex(out, digest.data(), 4);
    return out;
}

ContentKey content_key_of(std::string_view body) {
    const auto digest = sha256_of(body);
    ContentKey key{};
    std::copy_n(digest.begin(), key.size(), key.begin());
    return key;
}

std::string content_key_hex(const ContentKey& key) {
    std::string out;
    out.reserve(32);
    append_hex(out, key.data(), key.size());
    return out;
}

DedupCache::DedupCache(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

void DedupCache::insert(DedupEntry entry) {
    while (m_entries.size() >= m_capacity)
        m_entries.pop_front();
    m_entries.push_back(std::move(entry));
}

const DedupEntry* DedupCache::take_exact(const ContentKey& key) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const DedupEntry& e) {
        return e.delivered && e.content_key == key;
    });
    if (it == m_entries.end())
        return nullptr;
    DedupEntry entry = std::move(*it);
    m_entries.erase(it);
    m_entries.push_back(std::move(entry));
    return &m_entries.back();
}

std::optional<NearMatch> DedupCache::find_near(std::string_view body,
                                               const json::Value* body_document) const {
    if (body.size() < k_near_ref_min_body)
        return std::nullopt;
    std::optional<json::Value> own;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        const DedupEntry& entry = *it;
        if (!entry.delivered || !entry.body)
            continue;
        // Only objects can match: skip stored texts that cannot be one before parsing them.
        if (!text::trim_start(*entry.body).starts_with('{'))
            continue;
        if (body_document == nullptr) {
            if (!text::trim_start(body).starts_with('{'))
                return std::nullopt;
            own = parse_response_json(body);
            if (!own)
                return std::nullopt;
            body_document = &*own;
        }
        if (!body_document->is_object())
            return std::nullopt;
        const auto stored = parse_response_json(*entry.body);
        if (!stored || !stored->is_object())
            continue;
        auto changes = scalar_changes(stored->as_object(), body_document->as_object());
        if (!changes)
            continue;
        return NearMatch{&entry, std::move(*changes)};
    }
    return std::nullopt;
}

void DedupCache::drop_undelivered(const ContentKey& key) {
    std::erase_if(m_entries,
                  [&](const DedupEntry& e) { return !e.delivered && e.content_key == key; });
}

void DedupCache::invalidate_path(std::string_view file_path_hash) {
    std::erase_if(m_entries, [&](const DedupEntry& e) {
        return e.tool_class == HostToolClass::file_read && e.file_path_hash &&
               *e.file_path_hash == file_path_hash;
    });
}

void DedupCache::drop_tools(std::span<const std::string> tool_names) {
    std::erase_if(m_entries, [&](const DedupEntry& e) {
        return std::find(tool_names.begin(), tool_names.end(), e.tool_name) != tool_names.end();
    });
}

std::string render_ref_hint(std::string_view ref_id, HintVerbosity verbosity,
                            HostToolClass tool_class) {
    std::string out = "> [ref: ";
    out += ref_id;
    switch (verbosity) {
    case HintVerbosity::terse:
        break;
    case HintVerbosity::verbose:
        out += ", byte-identical, from: ";
        out += host_tool_class_name(tool_class);
        break;
    case HintVerbosity::standard:
    default:
        out += ", byte-identical";
        break;
    }
    out += ']';
    return out;
}

std::string near_ref_delta(std::span<const NearRefChange> changes) {
    std::string out;
    out.reserve(delta_length(changes));
    for (const auto& c : changes) {
        out += ", ";
        out += c.key;
        out += ": ";
        out += c.old_text;
        out += "\xE2\x86\x92";
        out += c.new_text;
    }
    return out;
}

std::string render_near_ref(std::string_view ref_id, std::span<const NearRefChange> changes) {
    std::string out = "> [near-ref: ";
    out += ref_id;
    out += near_ref_delta(changes);
    out += ']';
    return out;
}

bool json_equal(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case json::Kind::Null:
        return true;
    case json::Kind::Bool:
        return a.as_bool() == b.as_bool();
    case json::Kind::Int:
        return a.as_int() == b.as_int();
    case json::Kind::UInt:
        return a.as_uint() == b.as_uint();
    case json::Kind::Float:
        return a.as_float() == b.as_float();
    case json::Kind::String:
        return a.as_string() == b.as_string();
    case json::Kind::Array: {
        const json::Array& x = a.as_array();
        const json::Array& y = b.as_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!json_equal(x[i], y[i]))
                return false;
        return true;
    }
    case json::Kind::Object: {
        const json::Object& x = a.as_object();
        const json::Object& y = b.as_object();
        if (x.size() != y.size())
            return false;
        for (const auto& m : x) {
            const json::Value* other = y.find(m.key);
            if (other == nullptr || !json_equal(m.value, *other))
                return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace tavrel::pipeline
