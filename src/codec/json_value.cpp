// The JSON value's own operations; parsing and writing live in json.cpp.
#include "codec/json.hpp"

#include <algorithm>

namespace tavrel::codec::json {

// Keeps an object's members as a flat sequence in the order they were added, where a key may occur
// more than once. Lookup, replacement and removal by key are linear scans. Value adds tolerant
// accessors on top, which answer for a value of the wrong kind instead of requiring a check first.
Object::Object(std::initializer_list<Member> members) : m_members(members) {}

// Scanning from the back makes the last of several equal keys win: after appending a=1 and a=2,
// looking up a gives 2.
const Value* Object::find(std::string_view key) const {
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it) {
        if (it->key == key)
            return &it->value;
    }
    return nullptr;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::set(std::string key, Value value) {
    for (auto& m : m_members) {
        if (m.key == key) {
            m.value = std::move(value);
            return m.value;
        }
    }
    return append(std::move(key), std::move(value));
}

Value& Object::append(std::string key, Value value) {
    m_members.push_back(Member{std::move(key), std::move(value)});
    return m_members.back().value;
}

// Removes every member with this key, so duplicates go together.
bool Object::erase(std::string_view key) {
    auto before = m_members.size();
    std::erase_if(m_members, [&](const Member& m) { return m.key == key; });
    return m_members.size() != before;
}

bool operator==(const Object& a, const Object& b) {
    return a.m_members == b.m_members;
}

// A value that is no number gives 0.0, which a caller cannot tell from a real zero. Integers
// beyond 2^53 may be rounded.
double Value::as_double() const {
    switch (kind()) {
    case Kind::Int:
        return static_cast<double>(as_int());
    case Kind::UInt:
        return static_cast<double>(as_uint());
    case Kind::Float:
        return as_float();
    default:
        return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    return is_object() ? as_object().find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
    return a.m_v == b.m_v;
}

} // namespace tavrel::codec::json
