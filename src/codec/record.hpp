// Typed records declared once: reading and writing follow from one field list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "codec/json.hpp"

// How a record is declared (in the record's own namespace, found by argument-dependent lookup):
//
//     struct User { std::string id; std::optional<std::string> name; };
//     constexpr auto record_of(codec::Tag<User>) {
//         return codec::record<User>("User",
//                                    codec::field("id", &User::id),
//                                    codec::field("name", &User::name));
//     }
//
// A plain member is required; a std::optional member may be missing or null in the object form
// (it is still an element of the array form); `.defaulted()` lets a member be missing in both
// forms, keeping the struct's own initial value; `.nullable()` gives a member with an initial
// value the rules of an optional one, missing or null keeping that value. A field may name a
// member of a base of the record, so a record can add members to another type's.
// `.omit_when_absent()` / `.omit_when_empty()` /
// `.omit_when(predicate)` leave a member out when writing; `.with<C>()` reads and writes one
// member through codec C. A record made `.deny_unknown_fields()` refuses members it does not
// declare. Enumerations use `enum_of` with `codec::enumeration`, unions tagged by a member use
// `union_of` with `codec::tagged_union`.
//
// Entry points: `from_json<T>(value)`, `read<T>(source)` for any tree adapter, `to_json(t)` (value
// form), `to_json_pretty(t)` (text form), `write_members(object, record)` (embedding),
// `read_reply<T>(text, notes)` (another program's answer, read leniently). TOML trees:
// codec/record_toml.hpp.
namespace tavrel::codec {

// A failed read. Reads from a parsed tree carry no position, and an error inside a nested record
// travels up unchanged, without the path of the member that held it.
struct DecodeError {
    std::string message;
    // The node of the value that was itself of the wrong kind or out of range, for sources that
    // name their nodes (null for an error about a value's contents, such as a missing member):
    // a lenient read leaves out only a member whose own value failed.
    const void* node = nullptr;
    // For a list read from its text one item at a time (codec/text_list.hpp): the place, from 0,
    // of the item at fault, whose own node is gone with it; `node` is then the list's.
    std::optional<std::size_t> item = std::nullopt;
    friend bool operator==(const DecodeError& a, const DecodeError& b) {
        return a.message == b.message;
    }
};

template <class T> using Decoded = tl::expected<T, DecodeError>;

// An optional member that a lenient read left out because its value did not read: which member
// ("JiraAttachment.size") and why.
struct ReadNote {
    std::string member;
    std::string reason;
    friend bool operator==(const ReadNote&, const ReadNote&) = default;
};
using ReadNotes = std::vector<ReadNote>;

template <class T> struct Tag {};

// ---------------------------------------------------------------------------------------------
// Error texts. Every reader builds its messages here so the wording is the same for all sources.

std::string invalid_type_message(std::string_view unexpected, std::string_view expected);
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view name);
std::string duplicate_field_message(std::string_view name);
// "unknown field `x`, expected one of `a`, `b`" / "expected `a` or `b`" / "expected `a`" /
// "there are no fields".
std::string unknown_field_message(std::string_view name, std::span<const std::string_view> known);
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> known);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of_text(std::span<const std::string_view> names);

// What a reader found, in the words of the error texts.
std::string describe_string(std::string_view s); // string "a\"b"
std::string describe_int(std::int64_t i);        // integer `-1`
std::string describe_uint(std::uint64_t u);      // integer `5`
std::string describe_bool(bool b);               // boolean `true`
std::string describe_json_float(double d);       // floating point `12.0` (JSON digits)

// "struct X" / "struct variant E::V", and the array-form text "... with N elements".
std::string record_expecting(std::string_view name, bool variant);
std::string record_expecting_length(std::string_view name, bool variant, std::size_t fields);

// ---------------------------------------------------------------------------------------------
// Sources. A source is a cheap handle on one node of a parsed tree; readers are templates over it,
// so a new tree (TOML) needs only an adapter, no change to any record declaration. A source has:
//   static constexpr ArrayPolicy k_array_policy;
//   SourceKind kind() const;
//   bool get_bool() const; std::int64_t get_int() const; std::uint64_t get_uint() const;
//   double get_float() const; std::string_view get_string() const;
//   std::size_t size() const; Src element(std::size_t) const;            (arrays)
//   template <class F> void each_member(F&& f) const;                    (objects, in order;
//        f(std::string_view key, const Src& value) returns false to stop)
//   std::string unexpected() const;                                      ("integer `5`", "map")
// and optionally:
//   json::Value to_json() const;             (needed only for members of type json::Value)
//   void note_error() const;                 (called on the node where an error arises, so an
//                                             adapter can remember the place)
//   ReadNotes* notes() const;                (non-null: the read is lenient, an optional member
//                                             whose value does not read is left out and noted)
//   const void* node() const;                (the node's identity, for DecodeError::node)
//   void note_skipped(std::string_view key, const Src& value,
//                     std::span<const std::string_view> known) const;
//                                            (told of a member a record does not declare and
//                                             skips, with the record's own names)

enum class SourceKind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object, Other };

// How the array form of a record treats surplus elements and counts missing ones.
struct ArrayPolicy {
    // JSON refuses surplus elements ("invalid length N, expected fewer elements in array");
    // the configuration readers ignore them.
    bool refuse_surplus = true;
    // The N of "invalid length N, ..." for a missing required element: the number of elements
    // found (JSON), or the 0-based position of the missing field, which exceeds the count when a
    // defaulted field came before it (configuration readers).
    bool count_is_position = false;
};

class JsonSource {
  public:
    static constexpr ArrayPolicy k_array_policy{true, false};

    explicit JsonSource(const json::Value& value, ReadNotes* notes = nullptr)
        : m_value(&value), m_notes(notes) {}
    // A read of a tree it may take apart (read_reply's own, built to the shape of what it reads
    // and read once): members of type json::Value are moved out rather than copied, and a
    // member whose shape keeps it as text holds its text. `stop` is the parse's.
    struct TakeApart {};
    JsonSource(json::Value& value, ReadNotes* notes, TakeApart,
               const std::atomic<bool>* stop = nullptr)
        : m_value(&value), m_notes(notes), m_take_apart(true), m_stop(stop) {}

    [[nodiscard]] SourceKind kind() const {
        switch (m_value->kind()) {
        case json::Kind::Null:
            return SourceKind::Null;
        case json::Kind::Bool:
            return SourceKind::Bool;
        case json::Kind::Int:
            return SourceKind::Int;
        case json::Kind::UInt:
            return SourceKind::UInt;
        case json::Kind::Float:
            return SourceKind::Float;
        case json::Kind::String:
            return SourceKind::String;
        case json::Kind::Array:
            return SourceKind::Array;
        case json::Kind::Object:
            return SourceKind::Object;
        }
        return SourceKind::Other;
    }
    [[nodiscard]] bool get_bool() const { return m_value->as_bool(); }
    [[nodiscard]] std::int64_t get_int() const { return m_value->as_int(); }
    [[nodiscard]] std::uint64_t get_uint() const { return m_value->as_uint(); }
    [[nodiscard]] double get_float() const { return m_value->as_float(); }
    [[nodiscard]] std::string_view get_string() const { return m_value->as_string(); }
    [[nodiscard]] std::size_t size() const { return m_value->as_array().size(); }
    [[nodiscard]] JsonSource element(std::size_t i) const {
        return JsonSource(m_value->as_array()[i], m_notes, m_take_apart, m_stop);
    }
    template <class F> void each_member(F&& f) const {
        for (const auto& m : m_value->as_object()) {
            if (!f(std::string_view(m.key), JsonSource(m.value, m_notes, m_take_apart, m_stop)))
                return;
        }
    }
    [[nodiscard]] std::string unexpected() const;
    [[nodiscard]] json::Value to_json() const {
        if (m_take_apart)
            return std::move(*const_cast<json::Value*>(m_value));
        return *m_value;
    }
    [[nodiscard]] const json::Value& value() const { return *m_value; }
    [[nodiscard]] ReadNotes* notes() const { return m_notes; }
    [[nodiscard]] const void* node() const { return m_value; }
    // The text of a member read_reply kept as its text (its shape said so), or null when this
    // tree was built whole: there a string is a string.
    [[nodiscard]] const std::string* kept_text() const {
        return m_take_apart && m_value->is_string() ? &m_value->as_string() : nullptr;
    }
    [[nodiscard]] const std::atomic<bool>* stop() const { return m_stop; }

  private:
    JsonSource(const json::Value& value, ReadNotes* notes, bool take_apart,
               const std::atomic<bool>* stop)
        : m_value(&value), m_notes(notes), m_take_apart(take_apart), m_stop(stop) {}

    const json::Value* m_value;
    ReadNotes* m_notes;
    bool m_take_apart = false;
    const std::atomic<bool>* m_stop = nullptr;
};

// Where a lenient read keeps its notes; null for a strict one (and for sources without notes).
template <class Src> ReadNotes* notes_of(const Src& src) {
    if constexpr (requires { src.notes(); })
        return src.notes();
    else
        return nullptr;
}

// An error about the value at `src` itself: of the wrong kind, out of range, not a known name.
template <class Src> DecodeError decode_error(const Src& src, std::string message) {
    if constexpr (requires { src.note_error(); })
        src.note_error();
    DecodeError error{std::move(message)};
    if constexpr (requires { src.node(); })
        error.node = src.node();
    return error;
}

// An error about what the value at `src` holds (a member missing from it): the value's own kind
// was right.
template <class Src> DecodeError contents_error(const Src& src, std::string message) {
    if constexpr (requires { src.note_error(); })
        src.note_error();
    return DecodeError{std::move(message)};
}

// What a list read one element at a time (json::parse_elements) comes to: the walk's own syntax
// error first, then the first element a reader refused, else the list.
template <class T>
Decoded<T> walked_list(const tl::expected<bool, json::ParseError>& walked,
                       std::optional<DecodeError>& failed, T&& out) {
    if (!walked)
        return tl::unexpected(DecodeError{walked.error().to_string()});
    if (failed)
        return tl::unexpected(std::move(*failed));
    return std::move(out);
}

// A list kept as its checked JSON text (a tool's long arguments), read one element at a time:
// `take` reads each into `out` and returns the fault that ends the walk, if any.
template <class T, class Src, class Take>
Decoded<T> read_kept_elements(const std::string& text, const Src& src, T out, Take take) {
    json::ParseOptions options;
    options.lone_surrogates_as_replacement = true;
    if constexpr (requires { src.stop(); })
        options.stop = src.stop();
    std::optional<DecodeError> failed;
    auto walked = json::parse_elements(text, options, [&](json::Value&& element) {
        failed = take(std::move(element), out);
        return !failed;
    });
    return walked_list(walked, failed, std::move(out));
}

template <class Src> const void* node_of(const Src& src) {
    if constexpr (requires { src.node(); })
        return src.node();
    else
        return nullptr;
}

template <class Src> DecodeError invalid_type(const Src& src, std::string_view expected) {
    return decode_error(src, invalid_type_message(src.unexpected(), expected));
}

// ---------------------------------------------------------------------------------------------
// Field conversions. `Codec<T>` reads a T from any source and writes it as a JSON value;
// specialise it for a type of your own when none of the forms below fits.

template <class T, class = void> struct Codec;

// A list of numbers or texts kept as its text, read into `out` (a list with push_back and size)
// through T's codec: an element that does not read is refused at the list's own node, with its
// place in DecodeError::item.
template <class T, class List, class Src>
Decoded<List> read_kept_values(const std::string& text, const Src& src, List out) {
    return read_kept_elements(
        text, src, std::move(out),
        [&src](json::Value&& element, List& list) -> std::optional<DecodeError> {
            auto v = Codec<T>::read(JsonSource(element));
            if (!v) {
                DecodeError failed = decode_error(src, std::move(v.error().message));
                failed.item = list.size();
                return failed;
            }
            list.push_back(std::move(*v));
            return std::nullopt;
        });
}

template <class T> struct Codec<T, std::enable_if_t<std::is_same_v<T, bool>>> {
    template <class Src> static Decoded<bool> read(const Src& src) {
        if (src.kind() != SourceKind::Bool)
            return tl::unexpected(invalid_type(src, "a boolean"));
        return src.get_bool();
    }
    static json::Value write(bool b) { return json::Value(b); }
};

template <class T> constexpr std::string_view integer_name() {
    if constexpr (std::is_unsigned_v<T>) {
        if constexpr (sizeof(T) == 1)
            return "u8";
        else if constexpr (sizeof(T) == 2)
            return "u16";
        else if constexpr (sizeof(T) == 4)
            return "u32";
        else
            return "u64";
    } else {
        if constexpr (sizeof(T) == 1)
            return "i8";
        else if constexpr (sizeof(T) == 2)
            return "i16";
        else if constexpr (sizeof(T) == 4)
            return "i32";
        else
            return "i64";
    }
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    template <class Src> static Decoded<T> read(const Src& src) {
        constexpr std::string_view name = integer_name<T>();
        switch (src.kind()) {
        case SourceKind::UInt: {
            std::uint64_t u = src.get_uint();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return tl::unexpected(
                    decode_error(src, invalid_value_message(describe_uint(u), name)));
            }
            return static_cast<T>(u);
        }
        case SourceKind::Int: {
            // Sources may hand out non-negative integers as Int too (TOML keeps i64 only).
            std::int64_t i = src.get_int();
            bool fits;
            if constexpr (std::is_unsigned_v<T>) {
                fits = i >= 0 && static_cast<std::uint64_t>(i) <=
                                     static_cast<std::uint64_t>(std::numeric_limits<T>::max());
            } else {
                fits = i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                       i <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
            }
            if (!fits) {
                return tl::unexpected(decode_error(
                    src, invalid_value_message(i < 0 ? describe_int(i)
                                                     : describe_uint(static_cast<std::uint64_t>(i)),
                                               name)));
            }
            return static_cast<T>(i);
        }
        default:
            return tl::unexpected(invalid_type(src, name));
        }
    }
    static json::Value write(T v) {
        if constexpr (std::is_unsigned_v<T>)
            return json::Value(static_cast<std::uint64_t>(v));
        else
            return json::Value(static_cast<long long>(v));
    }
};

template <class T> struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    template <class Src> static Decoded<T> read(const Src& src) {
        constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
        switch (src.kind()) {
        case SourceKind::Float:
            return static_cast<T>(src.get_float());
        case SourceKind::UInt:
            return static_cast<T>(src.get_uint());
        case SourceKind::Int:
            return static_cast<T>(src.get_int());
        default:
            return tl::unexpected(invalid_type(src, name));
        }
    }
    // A value with no JSON form (infinite, not a number) becomes null here already, so the value
    // form and the text form agree.
    static json::Value write(T v) {
        double d = static_cast<double>(v);
        if (d != d || d - d != 0.0)
            return json::Value(nullptr);
        return json::Value(d);
    }
};

template <> struct Codec<std::string> {
    template <class Src> static Decoded<std::string> read(const Src& src) {
        if (src.kind() != SourceKind::String)
            return tl::unexpected(invalid_type(src, "a string"));
        return std::string(src.get_string());
    }
    static json::Value write(const std::string& s) { return json::Value(s); }
};

// Any value at all, kept as it is.
template <> struct Codec<json::Value> {
    template <class Src> static Decoded<json::Value> read(const Src& src) { return src.to_json(); }
    static json::Value write(const json::Value& v) { return v; }
};

// An identifier held as text that a service sends as a JSON string or as an integer (Jira's own
// examples carry attachment ids as numbers): the integer becomes its decimal digits. Declared
// with `.id_text()` on a text or optional text member.
template <class M> struct IdText;

template <> struct IdText<std::string> {
    template <class Src> static Decoded<std::string> read(const Src& src) {
        switch (src.kind()) {
        case SourceKind::String:
            return std::string(src.get_string());
        case SourceKind::UInt:
            return std::to_string(src.get_uint());
        case SourceKind::Int:
            return std::to_string(src.get_int());
        default:
            return tl::unexpected(invalid_type(src, "a string or an integer"));
        }
    }
    static json::Value write(const std::string& s) { return json::Value(s); }
};

template <> struct IdText<std::optional<std::string>> {
    template <class Src> static Decoded<std::optional<std::string>> read(const Src& src) {
        if (src.kind() == SourceKind::Null)
            return std::optional<std::string>();
        auto text = IdText<std::string>::read(src);
        if (!text)
            return tl::unexpected(std::move(text.error()));
        return std::optional<std::string>(std::move(*text));
    }
    static json::Value write(const std::optional<std::string>& s) {
        return s ? json::Value(*s) : json::Value(nullptr);
    }
};

template <class T> struct Codec<std::optional<T>> {
    template <class Src> static Decoded<std::optional<T>> read(const Src& src) {
        if (src.kind() == SourceKind::Null)
            return std::optional<T>();
        auto v = Codec<T>::read(src);
        if (!v)
            return tl::unexpected(std::move(v.error()));
        return std::optional<T>(std::move(*v));
    }
    static json::Value write(const std::optional<T>& v) {
        if (!v)
            return json::Value(nullptr);
        return Codec<T>::write(*v);
    }
};

// A list of numbers or texts a source kept as its JSON text (`kept_list()` not null: a tool's
// long arguments) is read one element at a time from the text, no value held for more than one
// element; an element that does not read is refused at the list's own node, with its place in
// DecodeError::item.
template <class T> struct Codec<std::vector<T>> {
    template <class Src> static Decoded<std::vector<T>> read(const Src& src) {
        if constexpr (k_read_from_text && requires { src.kept_list(); }) {
            if (const std::string* text = src.kept_list())
                return read_text(*text, src);
        }
        if (src.kind() != SourceKind::Array)
            return tl::unexpected(invalid_type(src, "a sequence"));
        std::vector<T> out;
        std::size_t n = src.size();
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto v = Codec<T>::read(src.element(i));
            if (!v)
                return tl::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
        }
        return out;
    }

    // An element's faults are its own value's, never a node below it.
    static constexpr bool k_read_from_text =
        std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

  private:
    // `text` is a list's text, checked as JSON when it was kept.
    template <class Src>
    static Decoded<std::vector<T>> read_text(const std::string& text, const Src& src) {
        std::vector<T> out;
        out.reserve(json::count_elements(text));
        return read_kept_values<T>(text, src, std::move(out));
    }

  public:
    static json::Value write(const std::vector<T>& v) {
        json::Array a;
        a.reserve(v.size());
        for (const auto& e : v)
            a.push_back(Codec<T>::write(e));
        return json::Value(std::move(a));
    }
};

// A nested value shared read-only, for records that contain their own type (null = none).
template <class T> struct Codec<std::shared_ptr<const T>> {
    template <class Src> static Decoded<std::shared_ptr<const T>> read(const Src& src) {
        if (src.kind() == SourceKind::Null)
            return std::shared_ptr<const T>();
        auto v = Codec<T>::read(src);
        if (!v)
            return tl::unexpected(std::move(v.error()));
        return std::shared_ptr<const T>(std::make_shared<T>(std::move(*v)));
    }
    static json::Value write(const std::shared_ptr<const T>& v) {
        if (!v)
            return json::Value(nullptr);
        return Codec<T>::write(*v);
    }
};

// Maps keyed by text: a repeated key keeps the last value, as a map insert would.
template <class T> struct Codec<std::map<std::string, T>> {
    template <class Src> static Decoded<std::map<std::string, T>> read(const Src& src) {
        if (src.kind() != SourceKind::Object)
            return tl::unexpected(invalid_type(src, "a map"));
        std::map<std::string, T> out;
        std::optional<DecodeError> err;
        src.each_member([&](std::string_view key, const Src& value) {
            auto v = Codec<T>::read(value);
            if (!v) {
                err = std::move(v.error());
                return false;
            }
            out.insert_or_assign(std::string(key), std::move(*v));
            return true;
        });
        if (err)
            return tl::unexpected(std::move(*err));
        return out;
    }
    static json::Value write(const std::map<std::string, T>& m) {
        json::Object o;
        o.reserve(m.size());
        for (const auto& [k, v] : m)
            o.append(k, Codec<T>::write(v));
        return json::Value(std::move(o));
    }
};

// ---------------------------------------------------------------------------------------------
// Record declarations.

enum class Omit : std::uint8_t { Never, WhenAbsent, WhenEmpty };

// Members that may hold nothing: missing or null in the object form leaves them empty.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsOptional<std::shared_ptr<const T>> : std::true_type {};

template <class R, class M, class C = Codec<M>> struct Field {
    using Owner = R;
    using Member = M;
    using FieldCodec = C;

    std::string_view name;
    M R::*member;
    bool is_defaulted = false;
    Omit omit = Omit::Never;
    // Left out when writing whenever this says so (a value equal to its default, say).
    bool (*omit_if)(const M&) = nullptr;
    bool is_nullable = false;

    // May be missing in the object form (absent optional, or the struct's default).
    [[nodiscard]] constexpr bool optional_in_object() const {
        return is_defaulted || is_nullable || IsOptional<M>::value;
    }
    // A missing member keeps the struct's initial value rather than being emptied.
    [[nodiscard]] constexpr bool keeps_initial() const { return is_defaulted || is_nullable; }
    // May be missing at the end of the array form.
    [[nodiscard]] constexpr bool optional_in_array() const { return is_defaulted; }
    // A member that may hold nothing (an optional, a shared value, a nullable one): a lenient
    // read leaves it out when its value does not read. A list or any other member with a
    // default stays as strict as a required one: an empty list in place of one that did not
    // read would pass for the service's answer.
    [[nodiscard]] constexpr bool may_be_left_out() const {
        return is_nullable || IsOptional<M>::value;
    }

    [[nodiscard]] constexpr Field defaulted() const {
        Field f = *this;
        f.is_defaulted = true;
        return f;
    }
    // May be missing or null in the object form and null in the array form (where it still holds
    // its place), both keeping the struct's initial value: `bool markdown = true` read as an
    // optional whose absence means true.
    [[nodiscard]] constexpr Field nullable() const {
        Field f = *this;
        f.is_nullable = true;
        return f;
    }
    // Left out when writing an absent optional value.
    [[nodiscard]] constexpr Field omit_when_absent() const {
        Field f = *this;
        f.omit = Omit::WhenAbsent;
        return f;
    }
    // Left out when writing an empty list, map or text.
    [[nodiscard]] constexpr Field omit_when_empty() const {
        Field f = *this;
        f.omit = Omit::WhenEmpty;
        return f;
    }
    // Left out when writing a value for which `predicate` holds.
    [[nodiscard]] constexpr Field omit_when(bool (*predicate)(const M&)) const {
        Field f = *this;
        f.omit_if = predicate;
        return f;
    }
    // Reads and writes this member with another codec (a type with `read(src)` and `write(m)`).
    template <class C2> [[nodiscard]] constexpr Field<R, M, C2> with() const {
        return Field<R, M, C2>{name, member, is_defaulted, omit, omit_if, is_nullable};
    }
    // An identifier that may arrive as a string or as an integer (IdText).
    [[nodiscard]] constexpr Field<R, M, IdText<M>> id_text() const { return with<IdText<M>>(); }

    [[nodiscard]] bool omitted(const R& r) const {
        const M& m = r.*member;
        if (omit_if != nullptr && omit_if(m))
            return true;
        if constexpr (IsOptional<M>::value) {
            if (omit == Omit::WhenAbsent)
                return !m;
        }
        if constexpr (requires(const M& x) { x.empty(); }) {
            if (omit == Omit::WhenEmpty)
                return m.empty();
        }
        return false;
    }
};

template <class R, class M> constexpr Field<R, M> field(std::string_view name, M R::*member) {
    return Field<R, M>{name, member};
}

template <class R, class... F> struct RecordSpec {
    std::string_view name;
    std::tuple<F...> fields;
    bool variant = false; // "struct variant E::V" (name holds "E::V")
    bool refuse_unknown = false;

    static constexpr std::size_t size = sizeof...(F);

    // Fields other than those declared fail the read with "unknown field".
    [[nodiscard]] constexpr RecordSpec deny_unknown_fields() const {
        RecordSpec s = *this;
        s.refuse_unknown = true;
        return s;
    }
    [[nodiscard]] constexpr RecordSpec as_variant() const {
        RecordSpec s = *this;
        s.variant = true;
        return s;
    }
    [[nodiscard]] constexpr std::array<std::string_view, sizeof...(F)> names() const {
        return std::apply(
            [](const auto&... f) { return std::array<std::string_view, sizeof...(F)>{f.name...}; },
            fields);
    }
};

template <class R, class... F>
constexpr RecordSpec<R, F...> record(std::string_view name, F... fields) {
    static_assert((std::is_base_of_v<typename F::Owner, R> && ...),
                  "every field must belong to the record or to a base of it");
    return RecordSpec<R, F...>{name, std::tuple<F...>(fields...)};
}

template <class T>
concept Record = requires {
    record_of(Tag<T>{});
};

// ---------------------------------------------------------------------------------------------
// Enumerations read from and written as texts.

// A variant, its text, and the line that explains it where the command line lists it (empty for
// most enums).
template <class E> struct EnumEntry {
    E value;
    std::string_view text;
    std::string_view help;
};

template <class E, std::size_t N> struct EnumSpec {
    std::string_view name;
    std::array<EnumEntry<E>, N> entries;

    [[nodiscard]] constexpr std::array<std::string_view, N> texts() const {
        std::array<std::string_view, N> t{};
        for (std::size_t i = 0; i < N; ++i)
            t[i] = entries[i].text;
        return t;
    }
};

template <class E>
constexpr EnumEntry<E> entry(E value, std::string_view text, std::string_view help = {}) {
    return EnumEntry<E>{value, text, help};
}

template <class E, class... Entries>
constexpr EnumSpec<E, sizeof...(Entries)> enumeration(std::string_view name, Entries... entries) {
    return EnumSpec<E, sizeof...(Entries)>{name, {entries...}};
}

template <class E>
concept Enumeration = requires {
    enum_of(Tag<E>{});
};

template <Enumeration E> constexpr std::string_view enum_text(E value) {
    constexpr auto decl = enum_of(Tag<E>{});
    for (const auto& e : decl.entries) {
        if (e.value == value)
            return e.text;
    }
    return {};
}

template <Enumeration E> constexpr std::optional<E> enum_from_text(std::string_view text) {
    constexpr auto decl = enum_of(Tag<E>{});
    for (const auto& e : decl.entries) {
        if (e.text == text)
            return e.value;
    }
    return std::nullopt;
}

// A variant name given as a string, or as an object of one member whose value is null (the
// variants carry no data; any other content is a type error against "unit").
template <Enumeration E> struct Codec<E> {
    template <class Src> static Decoded<E> read(const Src& src) {
        static constexpr auto texts = enum_of(Tag<E>{}).texts();
        auto by_name = [&](const Src& at, std::string_view name) -> Decoded<E> {
            if (auto v = enum_from_text<E>(name))
                return *v;
            return tl::unexpected(decode_error(at, unknown_variant_message(name, texts)));
        };
        switch (src.kind()) {
        case SourceKind::String:
            return by_name(src, src.get_string());
        case SourceKind::Object: {
            std::size_t count = 0;
            std::string key;
            std::optional<Src> content;
            src.each_member([&](std::string_view k, const Src& v) {
                if (++count == 1) {
                    key = std::string(k);
                    content.emplace(v);
                }
                return count < 2;
            });
            if (count != 1) {
                return tl::unexpected(
                    decode_error(src, invalid_value_message("map", "map with a single key")));
            }
            auto v = by_name(src, key);
            if (!v)
                return v;
            if (content->kind() != SourceKind::Null) {
                return tl::unexpected(invalid_type(*content, "unit"));
            }
            return v;
        }
        default:
            return tl::unexpected(invalid_type(src, "string or map"));
        }
    }
    static json::Value write(E value) { return json::Value(enum_text(value)); }
};

// ---------------------------------------------------------------------------------------------
// Reading and writing records.

namespace detail {

template <class Src> std::size_t missing_count(std::size_t found, std::size_t position) {
    return Src::k_array_policy.count_is_position ? position : found;
}

// A record is read through a table of its fields, one row per field with the function that reads
// that field's value: the loop over an object's members, the duplicate, unknown and missing
// checks and the array form are written once per source kind, not once per record.
template <class Src> struct FieldReader {
    std::string_view name;
    bool optional_in_object;
    bool optional_in_array;
    bool keeps_initial;
    // A lenient read may leave the member out when its value does not read.
    bool may_be_left_out;
    // Reads the value into the member of the record at `record`.
    std::optional<DecodeError> (*read)(void* record, const Src& value);
    // Gives the member its value-initialised state.
    void (*clear)(void* record);
};

struct RecordShape {
    std::string_view name;
    bool variant;
    bool refuse_unknown;
    std::span<const std::string_view> names;
};

template <class R, class Src, std::size_t I>
std::optional<DecodeError> read_field_at(void* record, const Src& value) {
    constexpr auto decl = record_of(Tag<R>{});
    constexpr auto field = std::get<I>(decl.fields);
    using F = std::decay_t<decltype(field)>;
    if (field.is_nullable && value.kind() == SourceKind::Null)
        return std::nullopt;
    auto v = F::FieldCodec::read(value);
    if (!v)
        return std::move(v.error());
    static_cast<R*>(record)->*(field.member) = std::move(*v);
    return std::nullopt;
}

template <class R, std::size_t I> void clear_field_at(void* record) {
    constexpr auto decl = record_of(Tag<R>{});
    constexpr auto field = std::get<I>(decl.fields);
    // Named: `= {}` is ambiguous for types such as std::filesystem::path.
    using Member = typename std::decay_t<decltype(field)>::Member;
    static_cast<R*>(record)->*(field.member) = Member{};
}

// Its argument, through a call the compiler does not evaluate: a static table initialised from it
// is made at its first use. Tables of addresses made as constants are relocated by the loader at
// every start of the program, each one, though a start reads a handful of the records.
template <class T> [[gnu::noinline]] T made_at_first_use(T value) {
    return value;
}

template <class R, class Src> struct RecordReader {
    static constexpr auto decl = record_of(Tag<R>{});
    static constexpr std::size_t size = decltype(decl)::size;

    template <std::size_t... I>
    static constexpr std::array<FieldReader<Src>, size> make_rows(std::index_sequence<I...>) {
        return {FieldReader<Src>{
            std::get<I>(decl.fields).name, std::get<I>(decl.fields).optional_in_object(),
            std::get<I>(decl.fields).optional_in_array(), std::get<I>(decl.fields).keeps_initial(),
            std::get<I>(decl.fields).may_be_left_out(), &read_field_at<R, Src, I>,
            &clear_field_at<R, I>}...};
    }
    static const std::array<FieldReader<Src>, size>& rows() {
        static const std::array<FieldReader<Src>, size> made =
            made_at_first_use(make_rows(std::make_index_sequence<size>{}));
        return made;
    }

    static RecordShape shape() {
        static const auto names = made_at_first_use(decl.names());
        return RecordShape{decl.name, decl.variant, decl.refuse_unknown,
                           std::span<const std::string_view>(names)};
    }
};

// Which fields an object gave; a record's fields fit the stack unless it has very many.
class SeenFields {
  public:
    explicit SeenFields(std::size_t count)
        : m_heap(count > k_inline ? std::make_unique<bool[]>(count) : nullptr) {}
    bool& operator[](std::size_t i) { return m_heap ? m_heap[i] : m_inline[i]; }

  private:
    static constexpr std::size_t k_inline = 64;
    bool m_inline[k_inline] = {};
    std::unique_ptr<bool[]> m_heap;
};

// A lenient read leaves an optional member whose own value did not read (of the wrong kind, out
// of range) as if it had not been given, and notes it. A strict read keeps the error, and so does
// any read for a required member or for a failure inside the member's value (a required member
// of a nested record that is missing or unreadable fails as it always did).
template <class Src>
std::optional<DecodeError> leave_out(const RecordShape& shape, const FieldReader<Src>& field,
                                     void* out, const Src& value, DecodeError error) {
    ReadNotes* notes = notes_of(value);
    if (notes == nullptr || !field.may_be_left_out || error.node == nullptr ||
        error.node != node_of(value))
        return error;
    if (!field.keeps_initial)
        field.clear(out);
    std::string member(shape.name);
    member.append(".").append(field.name);
    notes->push_back(ReadNote{std::move(member), std::move(error.message)});
    return std::nullopt;
}

// A member the record does not declare, which it skips: told to a source that keeps them
// (`note_skipped(key, value, known)`), so that its reader can say what had no effect.
template <class Src>
void note_skipped(const Src& src, std::string_view key, const Src& value,
                  std::span<const std::string_view> known) {
    if constexpr (requires { src.note_skipped(key, value, known); })
        src.note_skipped(key, value, known);
}

template <class Src>
std::optional<DecodeError> read_object_fields(const RecordShape& shape,
                                              std::span<const FieldReader<Src>> fields, void* out,
                                              const Src& src, std::string_view skip_key) {
    SeenFields seen(fields.size());
    std::optional<DecodeError> err;
    src.each_member([&](std::string_view key, const Src& value) {
        if (!skip_key.empty() && key == skip_key)
            return true;
        bool matched = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key)
                continue;
            matched = true;
            if (seen[i]) {
                err = decode_error(value, duplicate_field_message(key));
            } else {
                seen[i] = true;
                err = fields[i].read(out, value);
                if (err)
                    err = leave_out(shape, fields[i], out, value, std::move(*err));
            }
            break;
        }
        if (!matched && shape.refuse_unknown)
            err = decode_error(value, unknown_field_message(key, shape.names));
        else if (!matched)
            note_skipped(src, key, value, shape.names);
        return !err;
    });
    if (err)
        return err;
    // Required fields are looked at only once every member was read, in field order.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen[i])
            continue;
        if (!fields[i].optional_in_object)
            return contents_error(src, missing_field_message(fields[i].name));
        if (!fields[i].keeps_initial)
            fields[i].clear(out);
    }
    return std::nullopt;
}

template <class Src>
std::optional<DecodeError>
read_array_fields(const RecordShape& shape, std::span<const FieldReader<Src>> fields, void* out,
                  const Src& src, std::size_t offset, bool surplus_in_sequence) {
    const std::size_t total = src.size();
    const std::size_t found = total - offset;
    const std::size_t size = fields.size();
    for (std::size_t index = 0; index < size; ++index) {
        if (index < found) {
            const Src element = src.element(offset + index);
            if (auto err = fields[index].read(out, element)) {
                if (auto kept = leave_out(shape, fields[index], out, element, std::move(*err)))
                    return kept;
            }
        } else if (!fields[index].optional_in_array) {
            return decode_error(src, invalid_length_message(
                                         missing_count<Src>(found, index),
                                         record_expecting_length(shape.name, shape.variant, size)));
        }
    }
    if (found > size && Src::k_array_policy.refuse_surplus) {
        if (surplus_in_sequence) {
            // The rest of a tagged array after its tag: counted as a sequence of its own.
            std::string expected = std::to_string(size) +
                                   (size == 1 ? " element in sequence" : " elements in sequence");
            return decode_error(src, invalid_length_message(found, expected));
        }
        return decode_error(src, invalid_length_message(total, "fewer elements in array"));
    }
    return std::nullopt;
}

template <class R, class Src> Decoded<R> read_object(const Src& src, std::string_view skip_key) {
    using Reader = RecordReader<R, Src>;
    R out{};
    if (auto err = read_object_fields<Src>(Reader::shape(), Reader::rows(), &out, src, skip_key))
        return tl::unexpected(std::move(*err));
    return out;
}

template <class R, class Src>
Decoded<R> read_array(const Src& src, std::size_t offset, bool surplus_in_sequence) {
    using Reader = RecordReader<R, Src>;
    R out{};
    if (auto err = read_array_fields<Src>(Reader::shape(), Reader::rows(), &out, src, offset,
                                          surplus_in_sequence))
        return tl::unexpected(std::move(*err));
    return out;
}

} // namespace detail

template <class R, class Src> Decoded<R> read_record(const Src& src) {
    constexpr auto decl = record_of(Tag<R>{});
    switch (src.kind()) {
    case SourceKind::Object:
        return detail::read_object<R>(src, {});
    case SourceKind::Array:
        return detail::read_array<R>(src, 0, false);
    default:
        return tl::unexpected(invalid_type(src, record_expecting(decl.name, decl.variant)));
    }
}

namespace detail {

// `each(field, member)` for every member of `r` that a write keeps, in field order.
template <Record R, class Each> void each_written(const R& r, Each&& each) {
    std::apply(
        [&](const auto&... f) {
            [[maybe_unused]] auto one = [&](const auto& fd) {
                if (!fd.omitted(r))
                    each(fd, r.*(fd.member));
            };
            (one(f), ...);
        },
        record_of(Tag<R>{}).fields);
}

template <class F> using FieldCodecOf = typename std::decay_t<F>::FieldCodec;

} // namespace detail

// The members of a record appended to an object under construction, in field order.
template <Record R> void write_members(json::Object& out, const R& r) {
    detail::each_written(r, [&](const auto& fd, const auto& m) {
        out.append(std::string(fd.name), detail::FieldCodecOf<decltype(fd)>::write(m));
    });
}

template <Record R> json::Object write_record(const R& r) {
    json::Object o;
    o.reserve(record_of(Tag<R>{}).size);
    write_members(o, r);
    return o;
}

namespace detail {

// A member's compact text, as json::write(Codec<T>::write(v)) spells it. A JSON value, held or
// in a record, is written where it stands: copied into a value first, a tool's answer would be
// held twice at its largest. A codec with a `write_text(out, v)` of its own writes its text so
// (a value kept as the text it came in, which no json::Value spells).
template <class T> void write_text_to(std::string& out, const T& v);
template <class T> void write_text_to(std::string& out, const std::optional<T>& v);
template <class T> void write_text_to(std::string& out, const std::vector<T>& v);

template <class T> void write_text_to(std::string& out, const std::optional<T>& v) {
    if (v)
        write_text_to(out, *v);
    else
        out += "null";
}

// A list and a record are written a member at a time too: a request body of a long list of
// entries would otherwise be built as a value per entry before its text. `List` is any list
// walked element by element (a vector, a packed list).
template <class List> void write_list_text(std::string& out, const List& list) {
    out += '[';
    bool first = true;
    for (const auto& e : list) {
        if (!first)
            out += ',';
        first = false;
        write_text_to(out, e);
    }
    out += ']';
}

template <class T> void write_text_to(std::string& out, const std::vector<T>& v) {
    write_list_text(out, v);
}

// A member written through its field's codec.
template <class C, class M> void write_member_text(std::string& out, const M& m) {
    if constexpr (requires { C::write_text(out, m); })
        C::write_text(out, m);
    else if constexpr (std::is_same_v<C, Codec<M>>)
        write_text_to(out, m);
    else
        json::write_to(out, C::write(m));
}

} // namespace detail

template <Record R> void write_record_to(std::string& out, const R& r);

namespace detail {

template <class T> void write_text_to(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, json::Value>)
        json::write_to(out, v);
    else if constexpr (requires { Codec<T>::write_text(out, v); })
        Codec<T>::write_text(out, v);
    else if constexpr (requires { Codec<T>::k_writes_record; })
        write_record_to(out, v);
    else
        json::write_to(out, Codec<T>::write(v));
}

} // namespace detail

// The record as compact JSON text, exactly json::write(write_record(r)), without building the
// object first.
template <Record R> void write_record_to(std::string& out, const R& r) {
    out += '{';
    bool first = true;
    detail::each_written(r, [&](const auto& fd, const auto& m) {
        if (!first)
            out += ',';
        first = false;
        out += '"';
        json::write_escaped(out, fd.name);
        out += "\":";
        detail::write_member_text<detail::FieldCodecOf<decltype(fd)>>(out, m);
    });
    out += '}';
}

namespace detail {

// The length of what write_text_to writes, found without holding the text whole: a writer that
// reserves it first never holds a long text twice while the text grows. Small values with no
// measure of their own are measured by writing them.
template <class T> std::size_t text_size(const T& v);
template <class T> std::size_t text_size(const std::optional<T>& v);
template <class T> std::size_t text_size(const std::vector<T>& v);

template <class T> std::size_t text_size(const std::optional<T>& v) {
    return v ? text_size(*v) : 4;
}

// What write_list_text writes: the brackets, a comma between elements, and each element.
template <class List> std::size_t list_text_size(const List& list) {
    std::size_t size = list.empty() ? 2 : list.size() + 1;
    for (const auto& e : list)
        size += text_size(e);
    return size;
}

template <class T> std::size_t text_size(const std::vector<T>& v) {
    return list_text_size(v);
}

template <class C, class M> std::size_t member_text_size(const M& m) {
    if constexpr (requires { C::text_size(m); }) {
        return C::text_size(m);
    } else if constexpr (std::is_same_v<C, Codec<M>>) {
        return text_size(m);
    } else {
        std::string text;
        write_member_text<C>(text, m);
        return text.size();
    }
}

template <Record R> std::size_t record_text_size(const R& r) {
    std::size_t size = 2;
    std::size_t members = 0;
    each_written(r, [&](const auto& fd, const auto& m) {
        size += json::escaped_size(fd.name) + 3 + member_text_size<FieldCodecOf<decltype(fd)>>(m);
        ++members;
    });
    return size + (members > 0 ? members - 1 : 0);
}

template <class T> std::size_t text_size(const T& v) {
    if constexpr (std::is_same_v<T, json::Value>) {
        return json::written_size(v);
    } else if constexpr (requires { Codec<T>::text_size(v); }) {
        return Codec<T>::text_size(v);
    } else if constexpr (requires { Codec<T>::k_writes_record; }) {
        return record_text_size(v);
    } else {
        std::string text;
        write_text_to(text, v);
        return text.size();
    }
}

} // namespace detail

template <Record R> struct Codec<R> {
    // Written as write_record_to spells it (detail::write_text_to).
    static constexpr bool k_writes_record = true;
    template <class Src> static Decoded<R> read(const Src& src) { return read_record<R>(src); }
    static json::Value write(const R& r) { return json::Value(write_record(r)); }
};

// ---------------------------------------------------------------------------------------------
// Unions tagged by a member: {"type": "chat", "chat_id": ..., ...}. The union is a struct holding
// a std::variant of records (each declared `.as_variant()` under the name "Union::Variant"); the
// array form is the tag followed by the variant's fields.

template <class A> struct Alternative {
    using Type = A;
    std::string_view tag;
};

template <class A> constexpr Alternative<A> alternative(std::string_view tag) {
    return Alternative<A>{tag};
}

template <class U, class V, class... A> struct UnionSpec {
    std::string_view name;
    std::string_view tag_key;
    V U::*member;
    std::tuple<Alternative<A>...> alternatives;

    static constexpr std::size_t size = sizeof...(A);

    [[nodiscard]] constexpr std::array<std::string_view, sizeof...(A)> tags() const {
        return std::apply(
            [](const auto&... a) { return std::array<std::string_view, sizeof...(A)>{a.tag...}; },
            alternatives);
    }
};

template <class U, class... A, class V>
constexpr UnionSpec<U, V, A...> tagged_union(std::string_view name, std::string_view tag_key,
                                             V U::*member, Alternative<A>... alternatives) {
    static_assert(std::is_same_v<V, std::variant<A...>>,
                  "the alternatives must be the variant's types, in its order");
    return UnionSpec<U, V, A...>{name, tag_key, member,
                                 std::tuple<Alternative<A>...>(alternatives...)};
}

template <class T>
concept TaggedUnion = requires {
    union_of(Tag<T>{});
};

namespace detail {

// The variant a tag value selects: a name, or (as serde-style readers allow) its index.
template <class Decl, class Src>
Decoded<std::size_t> union_index(const Decl& decl, const Src& tag) {
    const auto tags = decl.tags();
    switch (tag.kind()) {
    case SourceKind::String: {
        std::string_view t = tag.get_string();
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (tags[i] == t)
                return i;
        }
        return tl::unexpected(decode_error(tag, unknown_variant_message(t, tags)));
    }
    case SourceKind::UInt:
        if (tag.get_uint() < tags.size())
            return static_cast<std::size_t>(tag.get_uint());
        return tl::unexpected(decode_error(
            tag, invalid_value_message(describe_uint(tag.get_uint()),
                                       "variant index 0 <= i < " + std::to_string(tags.size()))));
    default:
        return tl::unexpected(invalid_type(tag, "variant identifier"));
    }
}

template <class U, class Decl, class Src>
Decoded<U> read_alternative(const Decl& decl, std::size_t index, const Src& src, bool array_form) {
    Decoded<U> result = tl::unexpected(DecodeError{});
    std::size_t i = 0;
    std::apply(
        [&](const auto&... alt) {
            auto one = [&](const auto& a) {
                if (i++ != index)
                    return;
                using A = typename std::decay_t<decltype(a)>::Type;
                Decoded<A> v =
                    array_form ? read_array<A>(src, 1, true) : read_object<A>(src, decl.tag_key);
                if (!v) {
                    result = tl::unexpected(std::move(v.error()));
                    return;
                }
                U u{};
                u.*(decl.member) = std::move(*v);
                result = std::move(u);
            };
            (one(alt), ...);
        },
        decl.alternatives);
    return result;
}

} // namespace detail

template <TaggedUnion U> struct Codec<U> {
    template <class Src> static Decoded<U> read(const Src& src) {
        constexpr auto decl = union_of(Tag<U>{});
        if (src.kind() == SourceKind::Object) {
            std::optional<Src> tag;
            std::optional<DecodeError> err;
            src.each_member([&](std::string_view key, const Src& value) {
                if (key != decl.tag_key)
                    return true;
                if (tag) {
                    err = decode_error(value, duplicate_field_message(key));
                    return false;
                }
                tag.emplace(value);
                return true;
            });
            if (err)
                return tl::unexpected(std::move(*err));
            if (!tag)
                return tl::unexpected(contents_error(src, missing_field_message(decl.tag_key)));
            auto index = detail::union_index(decl, *tag);
            if (!index)
                return tl::unexpected(std::move(index.error()));
            return detail::read_alternative<U>(decl, *index, src, false);
        }
        if (src.kind() == SourceKind::Array) {
            if (src.size() == 0) {
                return tl::unexpected(contents_error(src, missing_field_message(decl.tag_key)));
            }
            auto index = detail::union_index(decl, src.element(0));
            if (!index)
                return tl::unexpected(std::move(index.error()));
            return detail::read_alternative<U>(decl, *index, src, true);
        }
        return tl::unexpected(
            invalid_type(src, "internally tagged enum " + std::string(decl.name)));
    }

    static json::Value write(const U& u) {
        constexpr auto decl = union_of(Tag<U>{});
        static constexpr auto tags = decl.tags();
        const auto& v = u.*(decl.member);
        json::Object o;
        o.append(std::string(decl.tag_key), json::Value(tags[v.index()]));
        std::visit([&](const auto& alt) { write_members(o, alt); }, v);
        return json::Value(std::move(o));
    }
};

// ---------------------------------------------------------------------------------------------
// Read shapes: what of a JSON text the reader of a T builds (json::ReadShape). A record keeps its
// declared members, a list or a map its elements, an optional or a shared value its value's shape;
// everything else, and a record that refuses unknown members (it must see them), is built whole.
// A codec of its own (`.with<C>()`) is built whole unless C says otherwise with
// `static const json::ReadShape& shape()`.

const json::ReadShape& whole_shape();

template <class T> const json::ReadShape& shape_of();

namespace detail {

template <class T> struct ShapeParts { static constexpr bool known = false; };
template <class T> struct ShapeParts<std::optional<T>> {
    static constexpr bool known = true;
    static const json::ReadShape& get() { return shape_of<T>(); }
};
template <class T> struct ShapeParts<std::shared_ptr<const T>> {
    static constexpr bool known = true;
    static const json::ReadShape& get() { return shape_of<T>(); }
};
template <class T> struct ShapeParts<std::vector<T>> {
    static constexpr bool known = true;
    static const json::ReadShape& get() {
        static const json::ReadShape shape =
            made_at_first_use(json::ReadShape{json::ReadShape::Form::Sequence, {}, &shape_of<T>});
        return shape;
    }
};
template <class T> struct ShapeParts<std::map<std::string, T>> {
    static constexpr bool known = true;
    static const json::ReadShape& get() {
        static const json::ReadShape shape =
            made_at_first_use(json::ReadShape{json::ReadShape::Form::Map, {}, &shape_of<T>});
        return shape;
    }
};

template <class F> constexpr json::ShapeOf field_shape() {
    using C = typename F::FieldCodec;
    if constexpr (std::is_same_v<C, Codec<typename F::Member>>)
        return &shape_of<typename F::Member>;
    else if constexpr (requires { C::shape(); })
        return &C::shape;
    else
        return &whole_shape;
}

template <class R> constexpr auto shape_members() {
    constexpr auto decl = record_of(Tag<R>{});
    return std::apply(
        [](const auto&... f) {
            return std::array<json::ShapeMember, sizeof...(f)>{
                json::ShapeMember{f.name, field_shape<std::decay_t<decltype(f)>>()}...};
        },
        decl.fields);
}

} // namespace detail

template <class T> const json::ReadShape& shape_of() {
    if constexpr (detail::ShapeParts<T>::known) {
        return detail::ShapeParts<T>::get();
    } else if constexpr (Record<T> && !TaggedUnion<T>) {
        if constexpr (record_of(Tag<T>{}).refuse_unknown) {
            return whole_shape();
        } else {
            static const auto members = detail::made_at_first_use(detail::shape_members<T>());
            static const json::ReadShape shape = detail::made_at_first_use(
                json::ReadShape{json::ReadShape::Form::Record, members, nullptr});
            return shape;
        }
    } else {
        return whole_shape();
    }
}

// A list read one element at a time and kept as `Keep` makes each (`.with<ElementsKept<T,
// Keep>>()` on a std::vector of what Keep returns): read_reply keeps the list as its text
// (json::ReadShape::Form::Elements) and each element is built, read as a T with the reply's notes
// and kept before the next one is read, so that a reply of a million small records costs its
// text and what is kept of them, never a value and a record for each at once. Each element reads
// as it would in a list of T, and a list read from a tree built whole reads from the tree.
template <class T, auto Keep> struct ElementsKept {
    using Kept = std::decay_t<std::invoke_result_t<decltype(Keep), T&&>>;

    static const json::ReadShape& shape() {
        static const json::ReadShape made = detail::made_at_first_use(
            json::ReadShape{json::ReadShape::Form::Elements, {}, &shape_of<T>});
        return made;
    }

    template <class Src> static Decoded<std::vector<Kept>> read(const Src& src) {
        if constexpr (requires { src.kept_text(); }) {
            if (const std::string* text = src.kept_text())
                return read_text(*text, src);
        }
        if (src.kind() != SourceKind::Array)
            return tl::unexpected(invalid_type(src, "a sequence"));
        std::vector<Kept> out;
        out.reserve(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            auto v = Codec<T>::read(src.element(i));
            if (!v)
                return tl::unexpected(std::move(v.error()));
            out.push_back(Keep(std::move(*v)));
        }
        return out;
    }

  private:
    static Decoded<std::vector<Kept>> read_text(const std::string& text, const JsonSource& src) {
        json::ParseOptions options;
        options.stop = src.stop();
        options.lone_surrogates_as_replacement = true;
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || text[first] != '[') {
            // No list: read as one, for its error at this member's own node.
            options.shape = &shape_of<std::vector<T>>();
            auto value = json::parse(text, options);
            if (!value)
                return tl::unexpected(DecodeError{value.error().to_string()});
            auto read = Codec<std::vector<T>>::read(JsonSource(*value, src.notes()));
            if (!read) {
                if (read.error().node == &*value)
                    read.error().node = src.node();
                return tl::unexpected(std::move(read.error()));
            }
            return std::vector<Kept>();
        }
        options.shape = &shape_of<T>();
        std::vector<Kept> out;
        out.reserve(json::count_elements(text));
        std::optional<DecodeError> failed;
        auto walked = json::parse_elements(text, options, [&](json::Value&& element) {
            auto v = Codec<T>::read(
                JsonSource(element, src.notes(), JsonSource::TakeApart{}, src.stop()));
            if (!v) {
                failed = std::move(v.error());
                return false;
            }
            out.push_back(Keep(std::move(*v)));
            return true;
        });
        return walked_list(walked, failed, std::move(out));
    }
};

// ---------------------------------------------------------------------------------------------
// Entry points.

template <class T, class Src> Decoded<T> read(const Src& src) {
    return Codec<T>::read(src);
}

// Reads a T from a parsed JSON value.
template <class T> Decoded<T> from_json(const json::Value& value) {
    return Codec<T>::read(JsonSource(value));
}

// Another program's answer as a T, read the way such answers are read: from the text in one go,
// building only what T reads (shape_of<T>; members T does not name are read over and not counted
// toward the nesting limit), lone surrogate escapes as U+FFFD, and every optional member whose
// own value does not read (of the wrong kind, out of range) left out and noted in `notes`. A
// required member that does not read, a list that does not, or text that is no JSON fails the
// whole read. Whatever its shape, a text within the bytes a reply may have is read: what it
// costs is bounded by its bytes, never by a count of its values. A `stop` that comes to hold
// true ends the parse early ("stopped").
template <class T>
Decoded<T> read_reply(std::string_view text, ReadNotes& notes,
                      const std::atomic<bool>* stop = nullptr) {
    json::ParseOptions options;
    options.stop = stop;
    options.lone_surrogates_as_replacement = true;
    options.shape = &shape_of<T>();
    auto value = json::parse(text, options);
    if (!value)
        return tl::unexpected(DecodeError{value.error().to_string()});
    return Codec<T>::read(JsonSource(*value, &notes, JsonSource::TakeApart{}, stop));
}

// The value form: records become ordered objects, members in field order.
template <class T> json::Value to_json(const T& value) {
    return Codec<T>::write(value);
}

// The compact text form, exactly json::write(to_json(value)), written a member at a time: a
// request body of a long list is never built as a value per element.
template <class T> std::string to_json_text(const T& value) {
    std::string out;
    // Measured first, so that a long body is never held twice as its text grows.
    out.reserve(detail::text_size(value));
    detail::write_text_to(out, value);
    return out;
}

// The text form: the value form pretty-printed (two spaces per level, no final line break).
template <class T> std::string to_json_pretty(const T& value) {
    return json::write_pretty(Codec<T>::write(value));
}

} // namespace tavrel::codec
