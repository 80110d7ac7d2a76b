// The session's cache of recent responses and the one-line references that stand in for a
// repeated response: byte-identical, or a JSON object with a few scalar members changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "pipeline/adaptive_config.hpp"

namespace tavrel::pipeline {

// The agent host's own tools by exact name: Read, Grep, Glob, NotebookRead read files; Edit,
// Write, MultiEdit, NotebookEdit change them; every other name (upstream tools too) is other.
enum class HostToolClass : std::uint8_t { file_read = 0, file_mutate = 1, other = 2 };

[[nodiscard]] HostToolClass classify_host_tool(std::string_view tool_name);
// "file-read", "file-mutate", "other".
[[nodiscard]] std::string_view host_tool_class_name(HostToolClass tool_class);

// The first 4 bytes of the SHA-256 of the text as 8 lowercase hexadecimal digits.
[[nodiscard]] std::string short_sha256_hex(std::string_view text);

// The first 16 bytes of the SHA-256 of a response body.
using ContentKey = std::array<std::uint8_t, 16>;
[[nodiscard]] ContentKey content_key_of(std::string_view body);
// 32 lowercase hexadecimal digits.
[[nodiscard]] std::string content_key_hex(const ContentKey& key);

struct DedupEntry {
    // short_sha256_hex of the call id that stored the entry; what references quote.
    std::string ref_id;
    std::string tool_name;
    // Only for file-read and file-mutate calls that named a file.
    std::optional<std::string> file_path_hash;
    ContentKey content_key{};
    // Kept only while near references are on.
    std::optional<std::string> body;
    HostToolClass tool_class = HostToolClass::other;
    // The call that stored the entry as references name it to the agent (`describe_call`).
    std::string call;
    // The agent was sent this body whole. Only such entries are reference targets: a response
    // that went out as a reference, or a prefetched one nobody has asked for yet, was never
    // shown, and pointing at it would point at nothing the agent can read.
    bool delivered = true;
    // The pass that stored the entry while its answer is still on its way (0 once it arrived):
    // no other pass refers to it, and it goes if the answer never arrives.
    std::uint64_t pending = 0;
    // Set by the cache when it takes the entry in; what a pass names the entry by.
    std::uint64_t serial = 0;
};

// One changed member of a near reference: its name and both values as their JSON texts.
struct NearRefChange {
    std::string key;
    std::string old_text;
    std::string new_text;
    friend bool operator==(const NearRefChange&, const NearRefChange&) = default;
};
using FieldChange = NearRefChange;

struct NearMatch {
    const DedupEntry* entry = nullptr;
    std::vector<NearRefChange> changes;
};

// Oldest first; never more than its capacity (at least 1), besides the entries of a pass whose
// answer is still on its way. A pass (a number other than 0) sees the settled entries and its
// own; the other passes' pending entries are no reference targets.
class DedupCache {
  public:
    explicit DedupCache(std::size_t capacity);

    [[nodiscard]] std::size_t capacity() const { return m_capacity; }
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] const std::deque<DedupEntry>& entries() const { return m_entries; }

    // A settled entry drops the oldest settled ones while full, then is appended; a pending one
    // is appended and waits for its pass to settle or drop it. Returns the entry's serial.
    std::uint64_t insert(DedupEntry entry);
    // The oldest delivered entry with this key, moved to the newest place; nullptr when none.
    // The pointer is valid until the cache next changes.
    const DedupEntry* take_exact(const ContentKey& key);
    // The oldest delivered entry with this key that `pass` sees, left in its place.
    [[nodiscard]] const DedupEntry* find_exact(const ContentKey& key, std::uint64_t pass) const;
    // The newest delivered entry whose stored JSON object has the same member names as `body`
    // (at least 500 bytes) and differs from it only in scalar members, with a delta of at most
    // 50 bytes, among those `pass` sees. `body_document` is `body` parsed, or nullptr to parse it
    // here. Changes nothing.
    [[nodiscard]] std::optional<NearMatch>
    find_near(std::string_view body, const codec::json::Value* body_document = nullptr,
              std::uint64_t pass = 0) const;
    // Moves the entry to the newest place, if it is still there.
    void touch(std::uint64_t serial);
    // The entry's answer arrived: it stops being pending, takes the newest place, and replaces
    // the undelivered entries of its content. Nothing when it is gone.
    void settle(std::uint64_t serial);
    // The pass's answer never arrived: its pending entries go.
    void drop_pending(std::uint64_t pass);
    // Drops the oldest settled entries while more than the capacity are settled.
    void evict_to_capacity();
    // Removes the entries not yet delivered that hold this content, which a delivered copy is
    // about to replace.
    void drop_undelivered(const ContentKey& key);
    // Removes the file-read entries of that file (others of the same file stay).
    void invalidate_path(std::string_view file_path_hash);
    // Removes every entry stored for one of these tools.
    void drop_tools(std::span<const std::string> tool_names);
    void clear() { m_entries.clear(); }

  private:
    // Takes the entry out of the list, or nothing when it is gone.
    std::optional<DedupEntry> take(std::uint64_t serial);

    std::size_t m_capacity;
    std::deque<DedupEntry> m_entries;
    std::uint64_t m_next_serial = 1;
};

// A call as references name it: the tool, a space and its arguments' compact JSON ("{}" for
// none), long strings and long containers cut with "…" so that the whole stays short.
[[nodiscard]] std::string describe_call(std::string_view tool_name,
                                        const codec::json::Value* arguments);

// How a reference tells the agent to get the text in full again, once its host has compacted the
// earlier answer away.
inline constexpr std::string_view k_ref_recovery =
    "to get it in full, call compact_pipeline_cache and repeat this call";

// The reply to an exact repeat of the answer to `call` (`describe_call`):
//   terse     "> [ref: {id}, {call}; {recovery}]"
//   standard  "> [ref: {id}, byte-identical to {call}; {recovery}]"
//   verbose   "> [ref: {id}, byte-identical to {call}, from: {class}; {recovery}]"
[[nodiscard]] std::string render_ref_hint(std::string_view ref_id, HintVerbosity verbosity,
                                          HostToolClass tool_class, std::string_view call);

// ", key: old→new" for each change, in order.
[[nodiscard]] std::string near_ref_delta(std::span<const NearRefChange> changes);

// "> [near-ref: {id}, like {call}" + the delta + "; {recovery}]". Writes every change given;
// never fails.
[[nodiscard]] std::string render_near_ref(std::string_view ref_id,
                                          std::span<const NearRefChange> changes,
                                          std::string_view call);

// JSON equality as references compare values: objects by member name whatever the order (a
// name given twice by its place among that name's members), numbers only within one kind
// (non-negative integer, negative integer, floating point).
[[nodiscard]] bool json_equal(const codec::json::Value& a, const codec::json::Value& b);

inline constexpr std::size_t k_near_ref_min_body = 500;
inline constexpr std::size_t k_near_ref_max_delta = 50;

} // namespace tavrel::pipeline
