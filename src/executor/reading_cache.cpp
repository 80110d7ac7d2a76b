// The session's readings kept for their follow-up chunks, bounded in bytes and in minutes.
#include "executor/reading_cache.hpp"

#include <algorithm>
#include <utility>

#include "codec/ascii.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

// The arguments that name the object a call reads or writes: `key` and every name ending in
// Key/_key or Id/_id (an issue, a merge request, a chat, a structure, a job, an asset).
bool names_an_object(std::string_view member) {
    for (std::string_view end : {"Key", "_key", "Id", "_id"})
        if (member.ends_with(end))
            return true;
    return member == "key";
}

// The objects the arguments name, as their values read, letters folded: services take a key in
// either case, so a write to "PROJ-1" changes what "proj-1" read.
std::vector<std::string> objects_of(const json::Value& arguments) {
    std::vector<std::string> objects;
    if (!arguments.is_object())
        return objects;
    for (const auto& member : arguments.as_object()) {
        if (!names_an_object(member.key))
            continue;
        const json::Value& value = member.value;
        if (value.is_string())
            objects.push_back(codec::ascii::to_lower(value.as_string()));
        else if (!value.is_object() && !value.is_array() && !value.is_null())
            objects.push_back(json::write(value));
    }
    return objects;
}

bool share_an_object(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::ranges::any_of(
        a, [&b](const std::string& object) { return std::ranges::find(b, object) != b.end(); });
}

} // namespace

ReadingKey reading_key(const void* provider, std::string_view tool, JsonArguments arguments) {
    ReadingKey key{provider, std::string(tool), {}, objects_of(arguments.value())};
    // Read by a shape, a member or place may hold its value's text: a list kept as text must not
    // key as the same text given as a string.
    if (arguments.shaped())
        key.arguments = '~';
    if (!arguments.is_object()) {
        key.arguments += json::write(arguments.value());
        // An array read by place reads as its first elements and its count, and so is keyed.
        if (arguments.by_place())
            key.arguments += '+' + std::to_string(arguments.elements());
        return key;
    }
    // Member by member, without a copy of the values.
    for (const auto& member : arguments.as_object()) {
        if (member.key == "chunk")
            continue;
        key.arguments += '"';
        json::write_escaped(key.arguments, member.key);
        key.arguments += "\":";
        key.arguments += json::write(member.value);
        key.arguments += ',';
    }
    return key;
}

ReadingCache::ReadingCache(Limits limits) : m_limits(std::move(limits)) {}

std::chrono::steady_clock::time_point ReadingCache::now() const {
    return m_limits.now ? m_limits.now() : std::chrono::steady_clock::now();
}

std::shared_ptr<const ToolOutput> ReadingCache::find(const ReadingKey& key) {
    return find_kept(key).output;
}

ReadingCache::Kept ReadingCache::find_kept(const ReadingKey& key) {
    const std::lock_guard lock(m_mutex);
    evict(now());
    for (const Reading& reading : m_readings)
        if (reading.key == key)
            return {reading.output, reading.plans};
    return {};
}

void ReadingCache::keep(ReadingKey key, std::shared_ptr<const ToolOutput> output,
                        std::uint64_t bytes, std::shared_ptr<answer::ChunkPlans> plans) {
    const std::lock_guard lock(m_mutex);
    for (auto it = m_readings.begin(); it != m_readings.end(); ++it) {
        if (it->key == key) {
            erase(it);
            break;
        }
    }
    bytes += key.arguments.size();
    if (bytes > m_limits.bytes)
        return;
    const auto at = now();
    m_readings.push_back({std::move(key), std::move(output), std::move(plans), bytes, at});
    m_bytes += bytes;
    evict(at);
}

void ReadingCache::drop_written(const void* provider, const json::Value& arguments) {
    const std::vector<std::string> written = objects_of(arguments);
    const std::lock_guard lock(m_mutex);
    for (auto it = m_readings.begin(); it != m_readings.end();) {
        const auto next = std::next(it);
        // A list or a search names no object, and any write may change what it holds; a write
        // that names none (a new issue) changes no object read before.
        if (it->key.provider == provider &&
            (it->key.objects.empty() || share_an_object(it->key.objects, written)))
            erase(it);
        it = next;
    }
}

std::uint64_t ReadingCache::bytes() const {
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::size_t ReadingCache::size() const {
    const std::lock_guard lock(m_mutex);
    return m_readings.size();
}

void ReadingCache::evict(std::chrono::steady_clock::time_point now) {
    while (!m_readings.empty() &&
           (now - m_readings.front().kept >= m_limits.age || m_bytes > m_limits.bytes))
        erase(m_readings.begin());
}

void ReadingCache::erase(std::list<Reading>::iterator at) {
    m_bytes -= at->bytes;
    m_readings.erase(at);
}

} // namespace tavrel::executor
