// Reading a tool's JSON arguments into its typed record, in the four ways the arms use, each with
// its own error text; records may accept other spellings of a key.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalog/arguments.hpp"
#include "codec/json.hpp"
#include "codec/packed_list.hpp"
#include "codec/record.hpp"
#include "codec/text_list.hpp"
#include "codec/value_list.hpp"
#include "core/result.hpp"
#include "executor/argument_shape.hpp"
#include "executor/json_arguments.hpp"

namespace tavrel::executor {

// Another key for a record's member: `alias` fills the member declared as `name`. A value given
// under both counts as given twice, and a fault of the member is named by the spelling the tool's
// schema gives it ("duplicate field `epicKey`", "missing field `targetIssueKey` (a string)").
// Declare them beside the record, found by argument-dependent lookup:
//     constexpr std::span<const KeyAlias> aliases_of(codec::Tag<P>) { return k_p_aliases; }
struct KeyAlias {
    std::string_view alias;
    std::string_view name;
};

// The field name `key` stands for: the name of its alias, or the key itself.
constexpr std::string_view canonical_key(std::span<const KeyAlias> aliases, std::string_view key) {
    for (const auto& a : aliases) {
        if (a.alias == key)
            return a.name;
    }
    return key;
}

// Whether a value kept as its JSON text is a list.
inline bool is_list_text(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '[';
}

// A JSON source whose top-level object keys pass through a record's aliases; every value below
// the top is read as written. The top's array form counts the elements read by place too, which
// only the fields past those built would take: a record refuses them by their count. A member or
// place the arguments' shape kept as its text is read as the value that text is: a list handed
// to a list of texts' reader as the text (`kept_list()`, codec/text_list.hpp), anything else
// built again from it when a reader first looks at it, so that a record that reads over it never
// builds it.
class ArgsSource {
  public:
    static constexpr codec::ArrayPolicy k_array_policy = codec::JsonSource::k_array_policy;

    // A value built again from its kept text, held as long as the top of the arguments: a
    // reading error names a node of it, which is then told as the built value's would be.
    struct Rebuilt {
        // The kept text's own node, in the arguments.
        const codec::json::Value* text;
        std::optional<codec::json::Value> value = std::nullopt;
        std::optional<codec::JsonSource> source = std::nullopt;
    };
    using RebuiltValues = std::vector<std::shared_ptr<Rebuilt>>;

    explicit ArgsSource(JsonArguments args, std::span<const KeyAlias> aliases = {})
        : m_source(args.value()), m_node(&args.value()), m_aliases(aliases),
          m_elements(args.elements()), m_args(args),
          m_rebuilt_values(std::make_shared<RebuiltValues>()) {}

    [[nodiscard]] codec::SourceKind kind() const {
        return m_kept ? codec::SourceKind::Array : source().kind();
    }
    [[nodiscard]] bool get_bool() const { return source().get_bool(); }
    [[nodiscard]] std::int64_t get_int() const { return source().get_int(); }
    [[nodiscard]] std::uint64_t get_uint() const { return source().get_uint(); }
    [[nodiscard]] double get_float() const { return source().get_float(); }
    [[nodiscard]] std::string_view get_string() const { return source().get_string(); }
    [[nodiscard]] std::size_t size() const { return m_rebuilt ? source().size() : m_elements; }
    [[nodiscard]] ArgsSource element(std::size_t i) const {
        const codec::json::Value& value = source().value().as_array()[i];
        return m_args && m_args->kept_at(i) ? kept(value) : ArgsSource(value, m_rebuilt_values);
    }
    template <class F> void each_member(F&& f) const {
        for (const auto& m : source().value().as_object()) {
            ArgsSource value = m_args && m_args->kept_as_text(m.key)
                                   ? kept(m.value)
                                   : ArgsSource(m.value, m_rebuilt_values);
            if (!f(canonical_key(m_aliases, m.key), value))
                return;
        }
    }
    [[nodiscard]] std::string unexpected() const {
        return m_kept ? std::string("sequence") : source().unexpected();
    }
    [[nodiscard]] codec::json::Value to_json() const { return source().to_json(); }
    [[nodiscard]] const codec::json::Value& value() const { return source().value(); }
    // The node a reading error names (DecodeError::node): which argument failed can then be told.
    // A value built again from its text is named by the kept text's own node.
    [[nodiscard]] const void* node() const { return m_node; }
    // The JSON text of a list the arguments' shape kept so, or null.
    [[nodiscard]] const std::string* kept_list() const { return m_kept; }
    // Every value built again from its text while these arguments were read.
    [[nodiscard]] const RebuiltValues& rebuilt_values() const { return *m_rebuilt_values; }

    // The value a member kept as its JSON text was given as (text checked when it was kept).
    static codec::json::Value rebuilt(std::string_view text) {
        codec::json::ParseOptions options;
        options.lone_surrogates_as_replacement = true;
        auto value = codec::json::parse(text, options);
        return value ? std::move(*value) : codec::json::Value();
    }

  private:
    ArgsSource(const codec::json::Value& value, std::shared_ptr<RebuiltValues> rebuilt_values)
        : m_source(value), m_node(&value),
          m_elements(value.is_array() ? value.as_array().size() : 0),
          m_rebuilt_values(std::move(rebuilt_values)) {}

    const codec::JsonSource& source() const {
        if (!m_rebuilt)
            return m_source;
        if (!m_rebuilt->source) {
            m_rebuilt->value.emplace(rebuilt(m_rebuilt->text->as_string()));
            m_rebuilt->source.emplace(*m_rebuilt->value);
            m_rebuilt_values->push_back(m_rebuilt);
        }
        return *m_rebuilt->source;
    }

    ArgsSource kept(const codec::json::Value& text) const {
        ArgsSource source(text, m_rebuilt_values);
        if (is_list_text(text.as_string()))
            source.m_kept = &text.as_string();
        source.m_rebuilt = std::make_shared<Rebuilt>(Rebuilt{&text});
        return source;
    }

    codec::JsonSource m_source;
    const void* m_node;
    std::span<const KeyAlias> m_aliases;
    std::size_t m_elements;
    // The arguments whose top this is, for which of their members are kept as text.
    std::optional<JsonArguments> m_args;
    const std::string* m_kept = nullptr;
    std::shared_ptr<Rebuilt> m_rebuilt;
    std::shared_ptr<RebuiltValues> m_rebuilt_values;
};

template <class R> constexpr std::span<const KeyAlias> record_aliases() {
    if constexpr (requires { aliases_of(codec::Tag<R>{}); })
        return aliases_of(codec::Tag<R>{});
    else
        return {};
}

// The `chunk` member of a tool's object arguments (the chunk of a long answer asked for):
// absent or null gives none, anything but a non-negative integer is refused with the reader's
// reason ("invalid type: string \"2\", expected u64"). The array form carries no chunk.
inline codec::Decoded<std::optional<std::uint64_t>> read_chunk(const codec::json::Value& args) {
    const codec::json::Value* chunk = args.is_object() ? args.as_object().find("chunk") : nullptr;
    if (chunk == nullptr)
        return std::optional<std::uint64_t>();
    return codec::from_json<std::optional<std::uint64_t>>(*chunk);
}

namespace detail {

// What a record's field holds, as the argument faults name it: its kind, and for a whole number
// the range its reader takes (a 32-bit count refuses -5 whatever the schema says); for a list,
// the same of its items.
enum class Holds : std::uint8_t { Other, Bool, Whole, Text, List };

struct FieldFacts {
    std::string_view name;
    // Must be given in the object form.
    bool required = false;
    // May be left off the end of the array form.
    bool last_optional = false;
    Holds holds = Holds::Other;
    catalog::WholeRange range = {};
    Holds item = Holds::Other;
    catalog::WholeRange item_range = {};
};

template <class T> struct Unwrapped { using type = T; };
template <class T> struct Unwrapped<std::optional<T>> { using type = T; };

template <class T> void kind_of(Holds& holds, catalog::WholeRange& range) {
    if constexpr (std::is_same_v<T, bool>) {
        holds = Holds::Bool;
    } else if constexpr (std::is_integral_v<T>) {
        holds = Holds::Whole;
        range = {static_cast<long double>(std::numeric_limits<T>::min()),
                 static_cast<long double>(std::numeric_limits<T>::max())};
    } else if constexpr (std::is_same_v<T, std::string>) {
        holds = Holds::Text;
    }
}

template <class T> struct ListOf { static constexpr bool value = false; };
template <class T> struct ListOf<std::vector<T>> {
    static constexpr bool value = true;
    using item = T;
};
template <> struct ListOf<codec::TextList> {
    static constexpr bool value = true;
    using item = std::string;
};
template <class T> struct ListOf<codec::PackedList<T>> : ListOf<std::vector<T>> {};

// The facts of one field, from what its codec reads (a codec of its own reads a count too).
template <class F> FieldFacts facts_of(const F& field) {
    using Read = decltype(F::FieldCodec::read(std::declval<const codec::JsonSource&>()));
    using T = typename Unwrapped<typename Read::value_type>::type;
    FieldFacts facts{field.name, !field.optional_in_object(), field.optional_in_array()};
    if constexpr (ListOf<T>::value) {
        facts.holds = Holds::List;
        kind_of<typename ListOf<T>::item>(facts.item, facts.item_range);
    } else {
        kind_of<T>(facts.holds, facts.range);
    }
    return facts;
}

// Every field of R, in declaration order.
template <class R> const auto& field_facts() {
    static const auto facts = std::apply(
        [](const auto&... field) {
            return std::array<FieldFacts, sizeof...(field)>{facts_of(field)...};
        },
        record_of(codec::Tag<R>{}).fields);
    return facts;
}

// Whether a field read by its type's codec takes a text, number or boolean alone: then the array
// form's element at its place is refused by its kind when it is an array or object, whatever it
// holds, and so is built empty. A list of texts read by its type's codec is kept as its text and
// read one item at a time (kept_place). A field with a codec of its own may take
// either (a priority is the text of any value), and an enumeration takes an object of one
// member: their places, and any other, are built whole.
template <class T> struct TakesScalar {
    static constexpr bool value = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;
};
template <class T> struct TakesScalar<std::optional<T>> : TakesScalar<T> {};

// A list whose reader reads it one element at a time from its kept text (its codec says so with
// `k_read_from_text`): of texts, of numbers, or of values each read into a record of its own.
template <class T> struct TakesKeptList {
    static constexpr bool value = [] {
        if constexpr (requires { codec::Codec<T>::k_read_from_text; })
            return codec::Codec<T>::k_read_from_text;
        else
            return false;
    }();
};
template <class T> struct TakesKeptList<std::optional<T>> : TakesKeptList<T> {};

template <class F> constexpr bool keeps_list() {
    using M = typename F::Member;
    return std::is_same_v<typename F::FieldCodec, codec::Codec<M>> && TakesKeptList<M>::value;
}

template <class F> constexpr codec::json::ShapeOf place_shape() {
    using M = typename F::Member;
    constexpr bool by_type = std::is_same_v<typename F::FieldCodec, codec::Codec<M>>;
    if constexpr (by_type && TakesScalar<M>::value)
        return &scalar_place;
    else if constexpr (keeps_list<F>())
        return &kept_place;
    else
        return &codec::whole_shape;
}

// The shape of each place of R's array form, in field order.
template <class R> constexpr auto place_shapes() {
    return std::apply(
        [](const auto&... field) {
            return std::array<codec::json::ShapeOf, sizeof...(field)>{
                place_shape<std::decay_t<decltype(field)>>()...};
        },
        record_of(codec::Tag<R>{}).fields);
}

// The names of R's fields that it reads as a list kept as text, in field order.
template <class R> std::vector<std::string_view> kept_list_names() {
    std::vector<std::string_view> names;
    std::apply(
        [&names](const auto&... field) {
            ((keeps_list<std::decay_t<decltype(field)>>() ? names.push_back(field.name) : void()),
             ...);
        },
        record_of(codec::Tag<R>{}).fields);
    return names;
}

// Added as the program starts, for each record read_record reads: the arguments' shape is made
// of every record's places and lists (arguments_shape).
template <class R>
inline const bool k_places_added = (add_argument_places(place_shapes<R>()),
                                    add_kept_lists(kept_list_names<R>()), true);

template <class R> const FieldFacts* find_field(std::string_view name) {
    for (const FieldFacts& facts : field_facts<R>()) {
        if (facts.name == name)
            return &facts;
    }
    return nullptr;
}

// The spelling `tool`'s schema gives the field `field`: its own name or one of its aliases, the
// first the schema has; the field's name when it has none (an argument the schema leaves out).
template <class R> std::string schema_spelling(std::string_view tool, std::string_view field) {
    if (catalog::find_argument(tool, field) != nullptr)
        return std::string(field);
    for (const auto& a : record_aliases<R>()) {
        if (a.name == field && catalog::find_argument(tool, a.alias) != nullptr)
            return std::string(a.alias);
    }
    return std::string(field);
}

// What the field takes, in the words of the schema where it states the argument, else of the
// field's own kind; none for a kind that has no plain words here (a record of its own).
struct Expected {
    std::string words;
    // The JSON kind of what it takes, so that a value of that kind is called an invalid value,
    // any other an invalid type.
    codec::json::Kind kind = codec::json::Kind::Null;
};

inline bool of_kind(const codec::json::Value& value, codec::json::Kind kind) {
    using K = codec::json::Kind;
    if (kind == K::Int || kind == K::UInt)
        return value.is_integer();
    return value.kind() == kind;
}

inline std::optional<Expected> expected_of_kind(Holds holds, catalog::WholeRange range,
                                                Holds item) {
    using K = codec::json::Kind;
    switch (holds) {
    case Holds::Bool:
        return Expected{"true or false", K::Bool};
    case Holds::Whole:
        return Expected{catalog::expected_words(catalog::PropertySchema{"integer"}, range),
                        K::UInt};
    case Holds::Text:
        return Expected{"a string", K::String};
    case Holds::List:
        return Expected{item == Holds::Text    ? "a list of strings"
                        : item == Holds::Whole ? "a list of whole numbers"
                                               : "a list",
                        K::Array};
    case Holds::Other:
        break;
    }
    return std::nullopt;
}

// What the field takes, or each item of it when `item` (the field a list).
template <class R>
std::optional<Expected> expected_of(std::string_view tool, std::string_view field,
                                    bool item = false) {
    using K = codec::json::Kind;
    const FieldFacts* facts = find_field<R>(field);
    const catalog::WholeRange range =
        facts ? (item ? facts->item_range : facts->range) : catalog::WholeRange{};
    const catalog::PropertySchema* property =
        catalog::find_argument(tool, schema_spelling<R>(tool, field));
    if (item && property != nullptr)
        property = property->items.get();
    if (property != nullptr) {
        const K kind = property->type == "integer"   ? K::UInt
                       : property->type == "boolean" ? K::Bool
                       : property->type == "array"   ? K::Array
                       : property->type == "string"  ? K::String
                                                     : K::Null;
        return Expected{catalog::expected_words(*property, range), kind};
    }
    if (facts == nullptr)
        return std::nullopt;
    return item ? expected_of_kind(facts->item, facts->item_range, Holds::Other)
                : expected_of_kind(facts->holds, facts->range, facts->item);
}

// "invalid type: {found}, expected {words}", or "invalid value: ..." for a value of the kind
// expected; for an item of a list the same after "item {n}: "; the reader's own reason when the
// field's kind has no words.
template <class R>
std::string value_fault(std::string_view tool, std::string_view field,
                        const codec::json::Value& value, std::string reason,
                        std::optional<std::size_t> item = std::nullopt) {
    auto expected = expected_of<R>(tool, field, item.has_value());
    if (!expected)
        return reason;
    const std::string found = codec::JsonSource(value).unexpected();
    std::string out = item ? "item " + std::to_string(*item + 1) + ": " : std::string();
    out += of_kind(value, expected->kind) ? codec::invalid_value_message(found, expected->words)
                                          : codec::invalid_type_message(found, expected->words);
    return out;
}

// Why the arguments were refused: the reason, the argument it is about as the schema spells it
// (empty for the arguments as a whole), and the argument found missing, so spelled.
struct ArgsFault {
    codec::DecodeError error;
    std::string argument;
    std::string missing = {};
};

// Whether `value` is `node`, or holds it somewhere below. The values are searched with a stack of
// their own, as deep as the agent made them.
inline bool holds_node(const codec::json::Value& value, const void* node) {
    std::vector<const codec::json::Value*> stack{&value};
    while (!stack.empty()) {
        const codec::json::Value* next = stack.back();
        stack.pop_back();
        if (next == node)
            return true;
        if (next->is_array()) {
            for (const auto& element : next->as_array())
                stack.push_back(&element);
        } else if (next->is_object()) {
            for (const auto& member : next->as_object())
                stack.push_back(&member.value);
        }
    }
    return false;
}

// One argument as given: the field it fills, and its value.
struct GivenArgument {
    std::string_view field;
    const codec::json::Value* value = nullptr;
    // Whether the field was given before (by this spelling or another), and by which.
    bool repeated = false;
    std::string_view before = {};
    std::string_view spelling = {};
    // The array form's place of the field.
    std::size_t place = 0;
};

// The argument whose value holds `node`, the value a reading error named: the object form's
// member, or the array form's field by its position.
template <class R>
std::optional<GivenArgument> argument_holding(const codec::json::Value& args, const void* node) {
    if (node == nullptr || node == &args)
        return std::nullopt;
    constexpr auto aliases = record_aliases<R>();
    if (args.is_object()) {
        const auto& members = args.as_object();
        for (auto it = members.begin(); it != members.end(); ++it) {
            const std::string_view field = canonical_key(aliases, it->key);
            if (!holds_node(it->value, node))
                continue;
            GivenArgument given{field, &it->value, false, {}, it->key};
            for (auto earlier = members.begin(); earlier != it && !given.repeated; ++earlier) {
                if (canonical_key(aliases, earlier->key) == field) {
                    given.repeated = true;
                    given.before = earlier->key;
                }
            }
            return given;
        }
    } else if (args.is_array()) {
        static constexpr auto names = record_of(codec::Tag<R>{}).names();
        const auto& elements = args.as_array();
        for (std::size_t i = 0; i < elements.size() && i < names.size(); ++i)
            if (holds_node(elements[i], node))
                return GivenArgument{names[i], &elements[i], false, {}, {}, i};
    }
    return std::nullopt;
}

// The first field the object form must give and does not, under any of its spellings.
template <class R> const FieldFacts* missing_field(const codec::json::Value& args) {
    if (!args.is_object())
        return nullptr;
    constexpr auto aliases = record_aliases<R>();
    for (const FieldFacts& facts : field_facts<R>()) {
        if (!facts.required)
            continue;
        const bool given = std::ranges::any_of(args.as_object(), [&](const auto& member) {
            return canonical_key(aliases, member.key) == facts.name;
        });
        if (!given)
            return &facts;
    }
    return nullptr;
}

// An array form of `found` elements that is too short or too long for the record's fields:
// "invalid length 1, expected 2 to 3 elements: `key`, `body`, `attachments`".
template <class R> std::string array_length_fault(std::string_view tool, std::size_t found) {
    const auto& fields = field_facts<R>();
    std::size_t needed = 0;
    std::string names;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].last_optional)
            needed = i + 1;
        names += (i == 0 ? "`" : ", `") + schema_spelling<R>(tool, fields[i].name) + "`";
    }
    const std::string total = std::to_string(fields.size());
    std::string expected = found > fields.size()     ? "at most " + total
                           : needed == fields.size() ? total
                                                     : std::to_string(needed) + " to " + total;
    return codec::invalid_length_message(found, expected + " elements: " + names);
}

// Item `index` (from 0) of a list kept as its checked text, built alone; null past its end.
inline codec::json::Value kept_item(std::string_view text, std::size_t index) {
    codec::json::ParseOptions options;
    options.lone_surrogates_as_replacement = true;
    codec::json::Value found;
    std::size_t at = 0;
    (void)codec::json::parse_elements(text, options, [&](codec::json::Value&& item) {
        if (at++ != index)
            return true;
        found = std::move(item);
        return false;
    });
    return found;
}

// The reader's error in the words of `tool`'s schema: the argument it is about named as the
// schema spells it, and what the argument takes in plain words (a whole number from 1 to 100, a
// string) in place of the reader's own names of kinds (u32, struct GetIssueParams).
template <class R>
ArgsFault reading_fault(std::string_view tool, JsonArguments arguments, codec::DecodeError error,
                        const ArgsSource::RebuiltValues& rebuilt = {}) {
    const codec::json::Value& args = arguments.value();
    auto given = argument_holding<R>(args, error.node);
    // A node of a value built again from its kept text: the argument is the text's, and the
    // value is told as built.
    for (std::size_t i = 0; !given && error.node != nullptr && i < rebuilt.size(); ++i) {
        if (!holds_node(*rebuilt[i]->value, error.node))
            continue;
        given = argument_holding<R>(args, rebuilt[i]->text);
        if (given)
            given->value = &*rebuilt[i]->value;
    }
    if (given) {
        std::string argument = schema_spelling<R>(tool, given->field);
        if (given->repeated) {
            error.message = codec::duplicate_field_message(argument);
            if (given->before != given->spelling)
                error.message += " (given as `" + std::string(given->before) + "` and as `" +
                                 std::string(given->spelling) + "`)";
            return ArgsFault{std::move(error), {}};
        }
        const bool kept = args.is_object() ? arguments.kept_as_text(given->spelling)
                                           : arguments.kept_at(given->place);
        if (given->value == error.node && kept) {
            // Kept as its text: the value or the item at fault is built again, to be told as
            // one built whole would be.
            const std::string& text = given->value->as_string();
            if (error.item) {
                const codec::json::Value item = kept_item(text, *error.item);
                error.message =
                    value_fault<R>(tool, given->field, item, std::move(error.message), *error.item);
            } else {
                error.message = value_fault<R>(tool, given->field, ArgsSource::rebuilt(text),
                                               std::move(error.message));
            }
        } else if (given->value == error.node) {
            error.message =
                value_fault<R>(tool, given->field, *given->value, std::move(error.message));
        } else if (given->value->is_array()) {
            // An item of a list: which one, and what each item takes.
            const auto& items = given->value->as_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (&items[i] == error.node) {
                    error.message =
                        value_fault<R>(tool, given->field, items[i], std::move(error.message), i);
                    break;
                }
            }
        }
        return ArgsFault{std::move(error), std::move(argument)};
    }
    if (error.node == nullptr) {
        if (const FieldFacts* facts = missing_field<R>(args)) {
            std::string argument = schema_spelling<R>(tool, facts->name);
            error.message = codec::missing_field_message(argument);
            if (auto expected = expected_of<R>(tool, facts->name))
                error.message += " (" + expected->words + ")";
            return ArgsFault{std::move(error), {}, std::move(argument)};
        }
    } else if (error.node == &args && args.is_array()) {
        error.message = array_length_fault<R>(tool, arguments.elements());
    } else if (!args.is_object() && !args.is_array()) {
        error.message = codec::invalid_type_message(codec::JsonSource(args).unexpected(),
                                                    "an object of arguments");
    }
    return ArgsFault{std::move(error), {}};
}

// The `chunk` of a tool's object arguments refused, as every tool refuses it: unreadable, or
// outside the bounds of the tool's schema; both name it.
inline std::optional<ArgsFault> chunk_fault(std::string_view tool, const codec::json::Value& args) {
    const codec::json::Value* chunk = args.is_object() ? args.as_object().find("chunk") : nullptr;
    if (chunk == nullptr || chunk->is_null())
        return std::nullopt;
    const catalog::WholeRange range{0.0L, static_cast<long double>(UINT64_MAX)};
    if (!read_chunk(args)) {
        const catalog::PropertySchema* property =
            catalog::find_argument(tool, catalog::k_chunk_parameter);
        const std::string words = catalog::expected_words(
            property ? *property : catalog::PropertySchema{"integer"}, range);
        const std::string found = codec::JsonSource(*chunk).unexpected();
        return ArgsFault{codec::DecodeError{chunk->is_integer()
                                                ? codec::invalid_value_message(found, words)
                                                : codec::invalid_type_message(found, words)},
                         std::string(catalog::k_chunk_parameter)};
    }
    if (auto outside = catalog::argument_violation(tool, catalog::k_chunk_parameter, *chunk, range))
        return ArgsFault{codec::DecodeError{std::move(*outside)},
                         std::string(catalog::k_chunk_parameter)};
    return std::nullopt;
}

// The first argument outside what `tool`'s schema states (a bound, the listed values), looked up
// under the name it was given by and under every other spelling the record takes for it; the
// fault names the argument as the schema spells it.
template <class R>
std::optional<ArgsFault> argument_violation(std::string_view tool, std::string_view name,
                                            const codec::json::Value& value) {
    constexpr auto aliases = record_aliases<R>();
    const std::string_view field = canonical_key(aliases, name);
    const FieldFacts* facts = find_field<R>(field);
    const catalog::WholeRange range = facts ? facts->range : catalog::WholeRange{};
    const auto under = [&](std::string_view spelling) -> std::optional<ArgsFault> {
        if (auto found = catalog::argument_violation(tool, spelling, value, range))
            return ArgsFault{codec::DecodeError{std::move(*found)}, std::string(spelling)};
        return std::nullopt;
    };
    if (auto found = under(name))
        return found;
    if (field != name) {
        if (auto found = under(field))
            return found;
    }
    for (const auto& a : aliases) {
        if (a.name != field || a.alias == name)
            continue;
        if (auto found = under(a.alias))
            return found;
    }
    return std::nullopt;
}

// Every argument against what `tool`'s input schema states: the object form by its keys, the
// array form by the record's fields in order. What the schema bounds is a scalar, so a member
// or place kept as its text is built again for it unless the text is a list.
template <class R>
std::optional<ArgsFault> check_arguments(std::string_view tool, JsonArguments arguments) {
    const codec::json::Value& args = arguments.value();
    const auto check = [&](std::string_view name, const codec::json::Value& value,
                           bool kept) -> std::optional<ArgsFault> {
        if (!kept)
            return argument_violation<R>(tool, name, value);
        if (is_list_text(value.as_string()))
            return std::nullopt;
        return argument_violation<R>(tool, name, ArgsSource::rebuilt(value.as_string()));
    };
    if (args.is_object()) {
        for (const auto& member : args.as_object()) {
            if (auto found = check(member.key, member.value, arguments.kept_as_text(member.key)))
                return found;
        }
    } else if (args.is_array()) {
        static constexpr auto names = record_of(codec::Tag<R>{}).names();
        const auto& elements = args.as_array();
        for (std::size_t i = 0; i < elements.size() && i < names.size(); ++i) {
            if (auto found = check(names[i], elements[i], arguments.kept_at(i)))
                return found;
        }
    }
    return std::nullopt;
}

// The record in its object or array form; any other value is an invalid type ("expected an object
// of arguments"). The budget notice points agents to `chunk`, so a `chunk` that does not read is
// refused here, after the record: every tool refuses it alike, in the words of its own reading
// way. Last, an integer outside the minimum or maximum that `tool`'s input schema states, or a
// text that is none of the values it lists, is refused ("invalid value: integer `0`, expected a
// whole number from 1 to 100"): what agents are shown is what is held to, before any request.
template <class R>
tl::expected<R, ArgsFault> read_record(std::string_view tool, JsonArguments args) {
    // The arguments' shape builds as many elements as the longest record has fields, each to
    // the widest shape its place has in any record: this one's are among them.
    static_cast<void>(k_places_added<R>);
    // A record with more fields would read past them, and is refused by its count instead.
    if (args.by_place() &&
        args.value().as_array().size() < decltype(record_of(codec::Tag<R>{}))::size)
        return tl::unexpected(ArgsFault{
            codec::DecodeError{array_length_fault<R>(tool, args.elements()), &args.value()}, {}});
    const ArgsSource source(args, record_aliases<R>());
    auto record = codec::read<R>(source);
    if (!record)
        return tl::unexpected(
            reading_fault<R>(tool, args, std::move(record).error(), source.rebuilt_values()));
    if (auto chunk = chunk_fault(tool, args.value()))
        return tl::unexpected(std::move(*chunk));
    if (auto outside = check_arguments<R>(tool, args))
        return tl::unexpected(std::move(*outside));
    return std::move(*record);
}

// The reason a fault is told by: one about an argument names it first ("'limit': invalid value:
// ..."), so that no message around it can lay the fault on another argument.
inline std::string named_reason(const ArgsFault& fault) {
    if (fault.argument.empty())
        return fault.error.message;
    return "'" + fault.argument + "': " + fault.error.message;
}

} // namespace detail

// read_record with the fault as the reader's error; a fault about one argument names it.
template <class R> codec::Decoded<R> read_args(std::string_view tool, JsonArguments args) {
    auto record = detail::read_record<R>(tool, args);
    if (!record)
        return tl::unexpected(codec::DecodeError{detail::named_reason(record.error())});
    return std::move(*record);
}

// Every failure of the reads below is marked as a refusal of the arguments
// (CoreError::Refusal::Arguments): the call reached no provider operation, and would fail the same
// way on every provider.

// The read whose every failure is InvalidData "{message}{reason}", the tool's one message; the
// other reads below are this one with their message. `named` is the argument the message names,
// if any ("key" for "missing 'key' parameter: "). A fault of another argument is not laid on that
// one: in place of a message that names another argument stands the prefixed read's, naming the
// argument at fault ("invalid {tool} params: 'chunk': ..."), and a message that names none
// names it after itself ("invalid params: 'limit': ...").
template <class R>
core::Result<R> read_with_message(std::string_view tool, std::string_view message,
                                  JsonArguments args, std::string_view named = {}) {
    auto r = detail::read_record<R>(tool, args);
    if (r)
        return std::move(*r);
    const detail::ArgsFault fault = std::move(r.error());
    constexpr auto aliases = record_aliases<R>();
    const auto names_named = [&](std::string_view argument) {
        return !named.empty() && canonical_key(aliases, argument) == canonical_key(aliases, named);
    };
    const std::string prefixed = "invalid " + std::string(tool) + " params: ";
    const bool other =
        !named.empty() && ((!fault.argument.empty() && !names_named(fault.argument)) ||
                           (!fault.missing.empty() && !names_named(fault.missing)));
    if (other)
        return core::fail(
            core::CoreError::invalid_arguments(prefixed + detail::named_reason(fault)));
    if (names_named(fault.argument))
        return core::fail(
            core::CoreError::invalid_arguments(std::string(message) + fault.error.message));
    return core::fail(
        core::CoreError::invalid_arguments(std::string(message) + detail::named_reason(fault)));
}

// The prefixed read: InvalidData "invalid {tool} params: {reason}" (null is refused).
template <class R> core::Result<R> read_prefixed(std::string_view tool, JsonArguments args) {
    return read_with_message<R>(tool, "invalid " + std::string(tool) + " params: ", args);
}

// The defaulting read: the prefixed read, except that null arguments give the record as it is
// initialised.
template <class R> core::Result<R> read_defaulting(std::string_view tool, JsonArguments args) {
    if (args.is_null())
        return R{};
    return read_prefixed<R>(tool, args);
}

// The key read: InvalidData "missing 'key' parameter: {reason}", whatever the reader's reason is
// about the key.
template <class R> core::Result<R> read_key(std::string_view tool, JsonArguments args) {
    return read_with_message<R>(tool, "missing 'key' parameter: ", args, "key");
}

// The named-field read: InvalidData "missing '{field}': {reason}" ("structureId", "name"),
// whatever the reader's reason is about that field.
template <class R>
core::Result<R> read_named(std::string_view tool, std::string_view field, JsonArguments args) {
    return read_with_message<R>(tool, "missing '" + std::string(field) + "': ", args, field);
}

// The arguments of a tool without parameters of its own: nothing of them is read but the `chunk`
// the budget notice points agents to, refused as every tool refuses it (unreadable, or outside
// the bound of the tool's schema), with InvalidData "invalid {tool} params: 'chunk': {reason}";
// anything else is ignored.
inline core::Result<void> read_chunk_only(std::string_view tool, JsonArguments args) {
    if (auto fault = detail::chunk_fault(tool, args.value()))
        return core::fail(core::CoreError::invalid_arguments(
            "invalid " + std::string(tool) + " params: " + detail::named_reason(*fault)));
    return {};
}

// A provider's refusal of an argument before it sent anything (CoreError::Refusal::
// ProviderArguments, "'state': invalid value: ..."), in the words of the tool's own refusals:
// InvalidData "invalid {tool} params: {reason}", still marked as that provider's. Any other error
// stays as it was.
inline core::CoreError tool_refusal(std::string_view tool, core::CoreError error) {
    if (!error.is_refusal(core::CoreError::Refusal::ProviderArguments))
        return error;
    return core::CoreError::provider_refused_argument("invalid " + std::string(tool) +
                                                      " params: " + error.message());
}

// The arguments of the tools that need only an issue or merge-request key, read by the key read.
// `budget` is checked and then unused; it may be left off the array form.
struct KeyParam {
    std::string key;
    std::optional<std::uint64_t> budget;
};

constexpr auto record_of(codec::Tag<KeyParam>) {
    return codec::record<KeyParam>("KeyParam", codec::field("key", &KeyParam::key),
                                   codec::field("budget", &KeyParam::budget).defaulted());
}

} // namespace tavrel::executor
