// A tool call's arguments as the agent sent them, a JSON object or array not yet read into the
// tool's record.
#pragma once

#include <cstddef>
#include <string_view>

#include "codec/json.hpp"

namespace tavrel::executor {

// The arguments' value, lent (it must outlive every use of this), and for the array form how
// many elements it holds. A long array is read by place (codec::json::parse_by_place): only the
// elements a record's array form can take are built, the rest counted, so that a reader refuses
// a million of them by their true count ("invalid length 1000000, ...") without a value for each.
// Cheap to copy: a coroutine takes it by value, as it would a pointer.
class JsonArguments {
  public:
    // Arguments built whole.
    JsonArguments(const codec::json::Value& value)
        : m_value(&value), m_elements(value.is_array() ? value.as_array().size() : 0) {}
    // An array of which only the first elements are built; `elements` counts every one. Anything
    // else is as built.
    JsonArguments(const codec::json::Value& built, std::size_t elements)
        : m_value(&built), m_elements(built.is_array() ? elements : 0) {}
    // Built to `shape` (null: whole), whose members of the Elements form hold the JSON text of
    // what was given for them (a long list of texts, read one item at a time).
    JsonArguments(const codec::json::Value& built, std::size_t elements,
                  const codec::json::ReadShape* shape)
        : m_value(&built), m_elements(built.is_array() ? elements : 0), m_shape(shape) {}

    [[nodiscard]] const codec::json::Value& value() const { return *m_value; }
    // The array form's elements, built or not; 0 for any other form.
    [[nodiscard]] std::size_t elements() const { return m_elements; }
    // Whether elements of the array form were counted and not built.
    [[nodiscard]] bool by_place() const {
        return m_value->is_array() && m_elements > m_value->as_array().size();
    }

    // Whether a shape read them, so that members or places may hold their values' texts.
    [[nodiscard]] bool shaped() const { return m_shape != nullptr; }

    [[nodiscard]] bool is_object() const { return m_value->is_object(); }
    [[nodiscard]] bool is_array() const { return m_value->is_array(); }
    [[nodiscard]] bool is_null() const { return m_value->is_null(); }
    [[nodiscard]] const codec::json::Object& as_object() const { return m_value->as_object(); }

    // Whether the object form's member `key` holds its value's JSON text, not the value.
    [[nodiscard]] bool kept_as_text(std::string_view key) const {
        using Form = codec::json::ReadShape::Form;
        if (m_shape == nullptr || m_shape->form != Form::Record || !m_value->is_object())
            return false;
        for (const auto& member : m_shape->members) {
            if (member.name == key)
                return member.shape != nullptr && member.shape().form == Form::Text;
        }
        return false;
    }

    // Whether the array form's element at `place` holds its value's JSON text, not the value.
    [[nodiscard]] bool kept_at(std::size_t place) const {
        using Form = codec::json::ReadShape::Form;
        if (m_shape == nullptr || m_shape->form != Form::Record || !m_value->is_array() ||
            place >= m_shape->places.size())
            return false;
        const codec::json::ShapeOf shape = m_shape->places[place];
        return shape != nullptr && shape().form == Form::Text;
    }

  private:
    const codec::json::Value* m_value;
    std::size_t m_elements;
    const codec::json::ReadShape* m_shape = nullptr;
};

} // namespace tavrel::executor
