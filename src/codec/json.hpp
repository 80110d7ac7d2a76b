// The JSON value every component reads and writes through: member order kept, repeated members
// kept (typed readers refuse them), integers kept apart from floats.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace tavrel::codec::json {

class Value;
struct Member;
using Array = std::vector<Value>;

// An object is its members in the order they were parsed or set. A parsed object may hold the
// same name twice; typed readers see that, generic consumers use `find`, which takes the last.
class Object {
  public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    // Declared here and defaulted below Member, like the members that touch the vector: what a
    // vector does with its elements needs their type complete (clang holds to that, g++ lets it
    // pass), and Value, which holds an Object, is complete only after this class.
    Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();
    Object(std::initializer_list<Member> members);
    // Takes the members as they are, repeated names included (the parser builds objects so).
    explicit Object(std::vector<Member> members);

    [[nodiscard]] bool empty() const;
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] const_iterator begin() const;
    [[nodiscard]] const_iterator end() const;
    iterator begin();
    iterator end();
    [[nodiscard]] const std::vector<Member>& members() const { return m_members; }

    // The value of the last member with this name, or nullptr.
    [[nodiscard]] const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Sets a member: a new name is appended, an existing one keeps its place.
    Value& set(std::string key, Value value);
    // Appends without looking for an existing member (parser, and writers that know the names).
    Value& append(std::string key, Value value);
    // Removes every member with this name; true when one was there.
    bool erase(std::string_view key);
    void reserve(std::size_t n);

    friend bool operator==(const Object& a, const Object& b);

  private:
    std::vector<Member> m_members;
};

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// A Float's number, and the text it was read from when the writer would spell it otherwise
// ("1.50E+3", "12345678901234567890123", "-0"): a file rewritten keeps its numbers as they were
// written. A number made in code has no text. Equal numbers are equal whatever their texts.
class FloatNumber {
  public:
    FloatNumber(double value) : m_value(value) {}
    FloatNumber(double value, std::string_view text)
        : m_value(value), m_text(std::make_unique<std::string>(text)) {}
    FloatNumber(const FloatNumber& other)
        : m_value(other.m_value),
          m_text(other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr) {}
    FloatNumber(FloatNumber&&) noexcept = default;
    FloatNumber& operator=(const FloatNumber& other) {
        if (this != &other)
            *this = FloatNumber(other);
        return *this;
    }
    FloatNumber& operator=(FloatNumber&&) noexcept = default;
    ~FloatNumber() = default;

    [[nodiscard]] double value() const { return m_value; }
    // The text read, or nullptr when the writer's own spelling is the same.
    [[nodiscard]] const std::string* text() const { return m_text.get(); }

    friend bool operator==(const FloatNumber& a, const FloatNumber& b) {
        return a.m_value == b.m_value;
    }

  private:
    double m_value;
    // Held only for the few numbers that need it, so that a value stays as small as a string.
    std::unique_ptr<std::string> m_text;
};

// Non-negative integers are UInt, negative ones Int (an Int is always below zero), anything with
// a fraction or exponent (or too large for 64 bits) Float, as the parser finds them. "-0" is the
// Float -0.0. A Float read from text is written back as it was read.
class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_v(b) {}
    // A non-negative signed integer becomes UInt, so a value built in code equals the same
    // number parsed from text.
    Value(int i) : Value(static_cast<long long>(i)) {}
    Value(long i) : Value(static_cast<long long>(i)) {}
    Value(long long i) {
        if (i < 0)
            m_v = static_cast<std::int64_t>(i);
        else
            m_v = static_cast<std::uint64_t>(i);
    }
    Value(unsigned i) : m_v(static_cast<std::uint64_t>(i)) {}
    Value(unsigned long i) : m_v(static_cast<std::uint64_t>(i)) {}
    Value(unsigned long long i) : m_v(static_cast<std::uint64_t>(i)) {}
    Value(double d) : m_v(FloatNumber(d)) {}
    Value(FloatNumber f) : m_v(std::move(f)) {}
    Value(const char* s) : m_v(std::string(s)) {}
    Value(std::string_view s) : m_v(std::string(s)) {}
    Value(std::string s) : m_v(std::move(s)) {}
    Value(Array a) : m_v(std::move(a)) {}
    Value(Object o) : m_v(std::move(o)) {}

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_v.index()); }
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_int() const { return kind() == Kind::Int; }
    [[nodiscard]] bool is_uint() const { return kind() == Kind::UInt; }
    [[nodiscard]] bool is_integer() const { return is_int() || is_uint(); }
    [[nodiscard]] bool is_float() const { return kind() == Kind::Float; }
    [[nodiscard]] bool is_number() const { return is_integer() || is_float(); }
    [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

    // Unchecked accessors: call only after the matching is_*().
    [[nodiscard]] bool as_bool() const { return std::get<bool>(m_v); }
    [[nodiscard]] std::int64_t as_int() const { return std::get<std::int64_t>(m_v); }
    [[nodiscard]] std::uint64_t as_uint() const { return std::get<std::uint64_t>(m_v); }
    [[nodiscard]] double as_float() const { return std::get<FloatNumber>(m_v).value(); }
    [[nodiscard]] const FloatNumber& as_float_number() const { return std::get<FloatNumber>(m_v); }
    // Any number as a double (integers converted).
    [[nodiscard]] double as_double() const;
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(m_v); }
    std::string& as_string() { return std::get<std::string>(m_v); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(m_v); }
    Array& as_array() { return std::get<Array>(m_v); }
    [[nodiscard]] const Object& as_object() const { return std::get<Object>(m_v); }
    Object& as_object() { return std::get<Object>(m_v); }

    // Member of an object value, or nullptr (also when this is no object).
    [[nodiscard]] const Value* find(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b);

  private:
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, FloatNumber, std::string, Array,
                 Object>
        m_v;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

// Every document is held as values: one more word in each is megabytes more for an agent's
// file.
static_assert(sizeof(Value) <= sizeof(std::string) + sizeof(void*));

// What an optional holds as a value, null when it holds nothing.
template <class T> Value value_or_null(const std::optional<T>& value) {
    return value ? Value(*value) : Value(nullptr);
}

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline bool Object::empty() const {
    return m_members.empty();
}
inline std::size_t Object::size() const {
    return m_members.size();
}
inline Object::const_iterator Object::begin() const {
    return m_members.begin();
}
inline Object::const_iterator Object::end() const {
    return m_members.end();
}
inline Object::iterator Object::begin() {
    return m_members.begin();
}
inline Object::iterator Object::end() {
    return m_members.end();
}
inline void Object::reserve(std::size_t n) {
    m_members.reserve(n);
}

// A syntax error, with the 1-based line and the column of the offending byte (0 for an error at
// the start of a line, as at the end of empty input).
struct ParseError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    // ParseOptions::stop ended the parse.
    bool stopped = false;
    // "{message} at line {line} column {column}"
    [[nodiscard]] std::string to_string() const;
};

// What of a text a parse builds, for a reader that knows the record it wants: the members of an
// object read as a record that the record does not name are read over (checked as JSON, never
// built, their nesting not counted), so a reply's members nobody reads cost neither memory nor
// the nesting limit. Shapes are constant data that refer to one another through functions, so a
// record may hold its own kind (an issue's subtasks). codec::shape_of<T>() gives a record's.
struct ReadShape;
using ShapeOf = const ReadShape& (*)();

struct ShapeMember {
    std::string_view name;
    ShapeOf shape;
};

struct ReadShape {
    enum class Form : std::uint8_t {
        // Everything, as parse() builds it.
        Whole,
        // An object keeps only the named members (the array form keeps every element, element i
        // shaped as place i when there are `places`, else as `element` when that is set, else as
        // member i, and those past them as their text: a record refuses them by their count
        // alone).
        Record,
        // Every element of an array shaped as `element`; an object, which no list reads, is read
        // over and built empty.
        Sequence,
        // A string, number, boolean or null built; an array or object read over (checked, its
        // nesting counted) and built empty: for a reader that takes a scalar and refuses the
        // others by their kind alone.
        Scalar,
        // Every member of an object shaped as `element`; an array is read over and built empty.
        Map,
        // An object keeps every member: the named ones shaped as named, the others built whole.
        Members,
        // The value kept as its JSON text, a String value holding the text exactly as written:
        // checked as strictly as a built one, its nesting counted, nothing of it built. A reader
        // that needs only some messages' parts keeps the rest at the size of its text.
        Text,
        // An array kept as its text, checked as JSON and never built, for a reader that reads it
        // one element at a time (parse_elements, each element shaped as `element`): a long list
        // of small records costs its text and what the reader keeps, never a value for each of
        // them at once. As for a built one, the members an element's shape does not name are
        // read over uncounted; the nesting of the rest is counted as each element is built. An
        // object, which no list reads, is read over and kept as "{}".
        Elements,
    };
    Form form = Form::Whole;
    std::span<const ShapeMember> members;
    ShapeOf element = nullptr;
    // A Record's array form by place, when its members' order is not its fields' (one shape for
    // the names of many records): element i shaped as places[i].
    std::span<const ShapeOf> places = {};
};

struct ParseOptions {
    // An escape of a lone surrogate ("\ud800" without its pair, or a trailing one alone) reads
    // as U+FFFD instead of failing the text: other programs' JSON has them, and the rest of the
    // text is still good. Off by default, so files are never rewritten with a changed text.
    bool lone_surrogates_as_replacement = false;
    // Null builds everything.
    const ReadShape* shape = nullptr;
    // Arrays and objects nested deeper than this are refused (at most 128).
    std::size_t max_nesting = 128;
    // When set, read every few thousand values: once it holds true the parse ends ("stopped",
    // ParseError::stopped), so that a long text parsed for a caller who gave up holds its thread
    // no longer.
    const std::atomic<bool>* stop = nullptr;
};

// Parses one JSON text (surrounding white space allowed, nothing else after the value).
// Nesting deeper than 128 arrays or objects (or `max_nesting`) is refused ("recursion limit
// exceeded"); with a shape, only the built ones and those kept as text count.
tl::expected<Value, ParseError> parse(std::string_view text);
tl::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options);

// The compact text of one JSON text, exactly as write(parse(text, options)) makes it (numbers as
// written, strings with the writer's escapes), made without building the value: a text of
// megabytes of tiny values costs its own bytes. The shape of the options is not read.
tl::expected<std::string, ParseError> compact(std::string_view text, const ParseOptions& options);

// A JSON text read as a record's array form reads it, by place: when it is an array and
// `options.shape` a Record, its elements up to the shape's members (or its places) are built
// (element i shaped as member i, or place i) and those past them are checked as JSON, their
// nesting counted, and counted but never built, since a record refuses them by their count
// alone: an array of a million numbers costs its first elements. Any other text is read as
// parse() reads it, all its elements built.
struct ReadByPlace {
    Value value;
    // The array's elements, built or not (0 for a value of another kind).
    std::size_t elements = 0;
};
tl::expected<ReadByPlace, ParseError> parse_by_place(std::string_view text,
                                                     const ParseOptions& options);

// Parses a JSON text that is an array one element at a time: each element built to
// `options.shape` and handed to `each` before the next one is read, so that the array costs one
// element at a time. `each` returning false ends the walk early (then false). Text that is no
// array fails as a list that does not open ("expected `[`").
tl::expected<bool, ParseError> parse_elements(std::string_view text, const ParseOptions& options,
                                              const std::function<bool(Value&&)>& each);
// How many elements the array `text` holds, for text already checked as JSON (a Text or Elements
// shape's, or any parse's): a reader of parse_elements knows what to reserve.
[[nodiscard]] std::size_t count_elements(std::string_view checked_array);

// Compact form: no white space at all.
std::string write(const Value& value);
void write_to(std::string& out, const Value& value);
// Pretty form: two spaces per level, "key": value, "[]" / "{}" when empty, no final newline.
std::string write_pretty(const Value& value);
void write_pretty_to(std::string& out, const Value& value);

// String body escaping as the writers do it: \" \\ \b \f \n \r \t, other controls as \u00xx.
void write_escaped(std::string& out, std::string_view s);
// How long write_escaped makes `s`, and how long write makes `value`: a writer that knows the
// length holds the text once, where a string that grows holds it up to twice while it grows.
[[nodiscard]] std::size_t escaped_size(std::string_view s);
[[nodiscard]] std::size_t written_size(const Value& value);
// The same for an object held outside a value (a record's member of its own).
void write_to(std::string& out, const Object& object);
[[nodiscard]] std::size_t written_size(const Object& object);
// Shortest text that reads back as the same double: "1.0", "0.1", "1e300", "1.5e-7", "-0.0".
// Non-finite values have no JSON form: this writes null in their place.
void write_double(std::string& out, double d);

} // namespace tavrel::codec::json
