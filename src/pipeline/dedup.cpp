// The de-duplication cache, its reference replies and the near-reference search.
#include "pipeline/dedup.hpp"

#include <algorithm>
#include <map>

#include "answer/encoders.hpp"
#include "answer/text.hpp"
#include "codec/record.hpp"
#include "platform/crypto.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// Remembers recent tool responses so that a repeat can be answered by a one-line reference in
// place of the whole text. A deque ordered from oldest to newest holds the entries, and serials
// name them because positions shift whenever an entry is moved or removed. Exact repeats are found
// by a truncated SHA-256 of the body; near repeats by parsing stored bodies and comparing their
// members, newest entry first. An entry stored under a pass number stays hidden from other passes
// until settle clears that number or drop_pending removes it. The render functions then turn a
// found entry, the text from describe_call and the changes into the reply line.
constexpr char k_hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out += k_hex_digits[bytes[i] >> 4];
        out += k_hex_digits[bytes[i] & 0x0F];
    }
}

// Every name once per time it is given, in byte order.
std::vector<std::string_view> sorted_member_names(const json::Object& object) {
    // The views point into the object's own keys, so the object must outlive the returned list.
    std::vector<std::string_view> names;
    names.reserve(object.size());
    for (const auto& m : object)
        names.emplace_back(m.key);
    // Sorting makes two lists equal exactly when both objects give the same names equally often,
    // whatever the member order.
    std::sort(names.begin(), names.end());
    return names;
}

// The members of an object by name, each name's values in the order they are given: a name given
// twice is matched by its place among that name's members.
std::map<std::string_view, std::vector<const json::Value*>>
members_by_name(const json::Object& object) {
    // Both the names and the value pointers borrow from the object, so it must neither change nor
    // go away while the map is in use.
    std::map<std::string_view, std::vector<const json::Value*>> members;
    for (const auto& m : object)
        members[m.key].push_back(&m.value);
    return members;
}

// Counts the bytes near_ref_delta will write, so the limit can be tested before any text is built.
// For a member "count" going from 1 to 2 that is 7 for the frame, 5 for the name and 1 for each
// value: 14. The two functions must change together.
std::size_t delta_length(std::span<const NearRefChange> changes) {
    constexpr std::size_t k_frame = 2 + 2 + 3; // ", " ": " "→"
    std::size_t n = 0;
    for (const auto& c : changes)
        n += k_frame + c.key.size() + c.old_text.size() + c.new_text.size();
    return n;
}

// The changes from `stored` to `current` when both are objects with the same names (as many times
// each) and every differing member is a scalar on both sides; nothing otherwise, or when nothing
// differs. Values are written as their JSON texts, so 1 and "1", or null and "", stay apart.
std::optional<std::vector<NearRefChange>> scalar_changes(const json::Object& stored,
                                                         const json::Object& current) {
    // This test must come first: with equal name lists, the lookup by name and the index into its
    // values below cannot miss.
    if (sorted_member_names(stored) != sorted_member_names(current))
        return std::nullopt;
    const auto before_of = members_by_name(stored);
    std::map<std::string_view, std::size_t> seen;
    std::vector<NearRefChange> changes;
    for (const auto& m : current) {
        // The counter starts at 0 for a new name and steps on with each use, so the second "a" of
        // the current object is compared with the second "a" of the stored one.
        const json::Value& before = *before_of.at(m.key)[seen[m.key]++];
        if (json_equal(before, m.value))
            continue;
        // A container may be present as long as it is equal on both sides; only a differing one
        // ends the comparison.
        const auto scalar = [](const json::Value& v) { return !v.is_array() && !v.is_object(); };
        if (!scalar(before) || !scalar(m.value))
            return std::nullopt;
        changes.push_back({m.key, json::write(before), json::write(m.value)});
        // Every change costs at least its frame; past the limit no later member can help.
        if (delta_length(changes) > k_near_ref_max_delta)
            return std::nullopt;
    }
    // Two bodies can differ in bytes yet have equal members, for example in another order or
    // spacing. There is no change to show then, so it does not count as a near match.
    if (changes.empty())
        return std::nullopt;
    return changes;
}

// A call's arguments as references show them: about this many bytes, strings of at most this
// many, and containers this deep.
constexpr std::size_t k_call_bytes = 160;
constexpr std::size_t k_call_string_bytes = 48;
constexpr int k_call_depth = 3;
constexpr std::string_view k_ellipsis = "\xE2\x80\xA6";

// Cuts before escaping, so an escape sequence is never split, though the escaped text may be
// longer than the limit. The ellipsis goes inside the quotes.
void write_short_string(std::string& out, std::string_view text) {
    const bool cut = text.size() > k_call_string_bytes;
    if (cut) {
        std::size_t end = k_call_string_bytes;
        // Steps back while the first dropped byte is a UTF-8 continuation byte, so no character is
        // split. If a three-byte character fills bytes 47 to 49, byte 48 is a continuation byte,
        // the end moves to 47, the lead byte, and 47 bytes are kept.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text = text.substr(0, end);
    }
    out += '"';
    json::write_escaped(out, text);
    if (cut)
        out += k_ellipsis;
    out += '"';
}

// Compact JSON that stops short: once `out` holds `end` bytes a container's other members or
// elements are left out for "…", and containers below the depth limit show as "[…]" or "{…}".
void write_short(std::string& out, const json::Value& value, std::size_t end, int depth) {
    // `end` is a length of the whole of `out`, not of this value, so nested calls share one
    // budget. It is tested between elements only: one begun below the limit is still written,
    // which lets the result run somewhat past `end`.
    if (value.is_string()) {
        write_short_string(out, value.as_string());
    } else if (value.is_array()) {
        const json::Array& array = value.as_array();
        out += '[';
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            // The test follows the comma, so a cut list reads "[1,2,…]". At the depth limit it
            // already holds for the first element, which gives "[…]", while an empty array still
            // shows as "[]".
            if (out.size() >= end || depth >= k_call_depth) {
                out += k_ellipsis;
                break;
            }
            write_short(out, array[i], end, depth + 1);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& m : value.as_object()) {
            if (!first)
                out += ',';
            first = false;
            if (out.size() >= end || depth >= k_call_depth) {
                out += k_ellipsis;
                break;
            }
            write_short_string(out, m.key);
            out += ':';
            write_short(out, m.value, end, depth + 1);
        }
        out += '}';
    } else {
        // Null, booleans and numbers are written whole, whatever the remaining budget.
        json::write_to(out, value);
    }
}

} // namespace

// The comparison is exact and case-sensitive, so "read" is other. The class has consequences:
// invalidate_path removes only entries classed as file_read.
HostToolClass classify_host_tool(std::string_view tool_name) {
    if (tool_name == "Read" || tool_name == "Grep" || tool_name == "Glob" ||
        tool_name == "NotebookRead")
        return HostToolClass::file_read;
    if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" ||
        tool_name == "NotebookEdit")
        return HostToolClass::file_mutate;
    return HostToolClass::other;
}

// Ties each class to the text that host_tool_class_name returns and verbose hints print. A new
// enumerator needs an entry here as well.
constexpr auto enum_of(codec::Tag<HostToolClass>) {
    using E = HostToolClass;
    return codec::enumeration<E>("HostToolClass", codec::entry(E::file_read, "file-read"),
                                 codec::entry(E::file_mutate, "file-mutate"),
                                 codec::entry(E::other, "other"));
}

std::string_view host_tool_class_name(HostToolClass tool_class) {
    return codec::enum_text(tool_class);
}

// Four bytes are only 32 bits, so two texts can share a result. It serves as a short label,
// whereas content is matched by the longer ContentKey.
std::string short_sha256_hex(std::string_view text) {
    const auto digest = platform::sha256(text);
    std::string out;
    out.reserve(8);
    append_hex(out, digest.data(), 4);
    return out;
}

// Entries count as byte-identical when these 16 bytes agree; the bodies themselves are not
// compared.
ContentKey content_key_of(std::string_view body) {
    const auto digest = platform::sha256(body);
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

// A capacity of 0 becomes 1, so that evict_to_capacity can leave the newest settled entry in
// place.
DedupCache::DedupCache(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

std::uint64_t DedupCache::insert(DedupEntry entry) {
    // Overwrites whatever serial the caller set. Numbers start at 1 and are not reused, so a
    // serial kept by a pass cannot come to name a different entry later.
    entry.serial = m_next_serial++;
    // Read before the entry is moved into the deque below.
    const std::uint64_t serial = entry.serial;
    if (entry.pending == 0) {
        // Room for one more settled entry.
        while (m_entries.size() >= m_capacity) {
            auto oldest = std::find_if(m_entries.begin(), m_entries.end(),
                                       [](const DedupEntry& e) { return e.pending == 0; });
            // Pending entries count towards the size but may not be evicted. Once only they are
            // left the loop has to stop, and the deque grows past its capacity.
            if (oldest == m_entries.end())
                break;
            m_entries.erase(oldest);
        }
    }
    m_entries.push_back(std::move(entry));
    return serial;
}

// Searches with pass 0, which matches settled entries only, since no pending entry carries 0.
const DedupEntry* DedupCache::take_exact(const ContentKey& key) {
    const DedupEntry* found = find_exact(key, 0);
    if (found == nullptr)
        return nullptr;
    touch(found->serial);
    // Moving the entry erased and re-added it, so `found` no longer points to it; the entry is now
    // the last one.
    return &m_entries.back();
}

// A pass sees settled entries and those it stored itself. The returned pointer leads into the
// deque, so any insertion, move or removal can invalidate it.
const DedupEntry* DedupCache::find_exact(const ContentKey& key, std::uint64_t pass) const {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const DedupEntry& e) {
        return e.delivered && (e.pending == 0 || e.pending == pass) && e.content_key == key;
    });
    return it == m_entries.end() ? nullptr : &*it;
}

std::optional<DedupEntry> DedupCache::take(std::uint64_t serial) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const DedupEntry& e) { return e.serial == serial; });
    if (it == m_entries.end())
        return std::nullopt;
    DedupEntry entry = std::move(*it);
    m_entries.erase(it);
    return entry;
}

// The entry goes back with its serial, delivered flag and pending number unchanged; only its age
// for eviction and for the newest-first search is renewed.
void DedupCache::touch(std::uint64_t serial) {
    if (auto entry = take(serial))
        m_entries.push_back(std::move(*entry));
}

// The entry is taken out before drop_undelivered runs, so it cannot be removed along with the
// other copies of its content even if it is itself undelivered. Settling does not look at the
// capacity; evict_to_capacity brings the number of settled entries back down.
void DedupCache::settle(std::uint64_t serial) {
    auto entry = take(serial);
    if (!entry)
        return;
    entry->pending = 0;
    // A copy that was never shown gives way to this one, as to an entry stored at once.
    drop_undelivered(entry->content_key);
    m_entries.push_back(std::move(*entry));
}

void DedupCache::drop_pending(std::uint64_t pass) {
    // A pending number of 0 marks settled entries, so without this check pass 0 would remove all
    // of them.
    if (pass == 0)
        return;
    std::erase_if(m_entries, [&](const DedupEntry& e) { return e.pending == pass; });
}

void DedupCache::evict_to_capacity() {
    std::size_t settled = static_cast<std::size_t>(std::count_if(
        m_entries.begin(), m_entries.end(), [](const DedupEntry& e) { return e.pending == 0; }));
    // Walks from the oldest entry and steps over pending ones. With capacity 2 and the order
    // settled, pending, settled, settled, only the first goes and the pending one keeps its place.
    for (auto it = m_entries.begin(); settled > m_capacity && it != m_entries.end();) {
        if (it->pending == 0) {
            it = m_entries.erase(it);
            --settled;
        } else {
            ++it;
        }
    }
}

std::optional<NearMatch> DedupCache::find_near(std::string_view body,
                                               const json::Value* body_document,
                                               std::uint64_t pass) const {
    if (body.size() < k_near_ref_min_body)
        return std::nullopt;
    std::optional<json::Value> own;
    // Walks backwards so that the newest match wins.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        const DedupEntry& entry = *it;
        if (!entry.delivered || !entry.body || (entry.pending != 0 && entry.pending != pass))
            continue;
        // Only objects can match: skip stored texts that cannot be one before parsing them.
        if (!answer::text::trim_start(*entry.body).starts_with('{'))
            continue;
        // The body is parsed at most once, and only when some stored entry could match. `own` is
        // declared outside the loop because body_document points into it for the remaining rounds.
        if (body_document == nullptr) {
            if (!answer::text::trim_start(body).starts_with('{'))
                return std::nullopt;
            own = answer::parse_response_json(body);
            if (!own)
                return std::nullopt;
            body_document = &*own;
        }
        // A body that is not an object cannot match any entry, so the search ends here; an
        // unsuitable stored text below only moves on to the next entry.
        if (!body_document->is_object())
            return std::nullopt;
        const auto stored = answer::parse_response_json(*entry.body);
        if (!stored || !stored->is_object())
            continue;
        auto changes = scalar_changes(stored->as_object(), body_document->as_object());
        if (!changes)
            continue;
        // The match points into the cache and holds only until the cache next changes, while its
        // changes own their texts.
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

// Names are compared exactly, and pending or undelivered entries go as well.
void DedupCache::drop_tools(std::span<const std::string> tool_names) {
    std::erase_if(m_entries, [&](const DedupEntry& e) {
        return std::find(tool_names.begin(), tool_names.end(), e.tool_name) != tool_names.end();
    });
}

std::string describe_call(std::string_view tool_name, const json::Value* arguments) {
    std::string out(tool_name);
    out += ' ';
    if (arguments == nullptr || arguments->is_null()) {
        out += "{}";
        return out;
    }
    // The budget starts after the tool name and space, so a long name does not shorten the
    // arguments. For "Read " with its 5 bytes the limit is 165.
    write_short(out, *arguments, out.size() + k_call_bytes, 0);
    return out;
}

// The class appears only in the verbose form; an unknown verbosity is treated as standard.
std::string render_ref_hint(std::string_view ref_id, HintVerbosity verbosity,
                            HostToolClass tool_class, std::string_view call) {
    std::string out = "> [ref: ";
    out += ref_id;
    switch (verbosity) {
    case HintVerbosity::terse:
        out += ", ";
        out += call;
        break;
    case HintVerbosity::verbose:
        out += ", byte-identical to ";
        out += call;
        out += ", from: ";
        out += host_tool_class_name(tool_class);
        break;
    case HintVerbosity::standard:
    default:
        out += ", byte-identical to ";
        out += call;
        break;
    }
    out += "; ";
    out += k_ref_recovery;
    out += ']';
    return out;
}

// Writes ", count: 1→2" for one change. Names go in raw and values as the JSON texts they already
// are, so strings keep their quotes.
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

std::string render_near_ref(std::string_view ref_id, std::span<const NearRefChange> changes,
                            std::string_view call) {
    std::string out = "> [near-ref: ";
    out += ref_id;
    out += ", like ";
    out += call;
    out += near_ref_delta(changes);
    out += "; ";
    out += k_ref_recovery;
    out += ']';
    return out;
}

bool json_equal(const json::Value& a, const json::Value& b) {
    // Values of different kinds are unequal even when the numbers agree, so integer 1 and
    // floating-point 1.0 count as a change.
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
        // Equal name lists guarantee that the lookups below find a partner for every member.
        // {"a":1,"b":2} equals {"b":2,"a":1}, but {"a":1,"a":2} does not equal {"a":2,"a":1},
        // because repeated names pair up by position.
        if (x.size() != y.size() || sorted_member_names(x) != sorted_member_names(y))
            return false;
        const auto others = members_by_name(y);
        std::map<std::string_view, std::size_t> seen;
        for (const auto& m : x)
            if (!json_equal(m.value, *others.at(m.key)[seen[m.key]++]))
                return false;
        return true;
    }
    }
    return false;
}

} // namespace tavrel::pipeline
