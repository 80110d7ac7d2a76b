// Reading a tool's JSON arguments into its typed record, in the five ways the arms use, each with
// its own error text; records may accept other spellings of a key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/ranges.hpp"
#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/result.hpp"

namespace tavrel::executor {

// Another key for a record's member: `alias` fills the member declared as `name`. A value given
// under both counts as given twice ("duplicate field `name`"), and a missing one is named by
// `name`. Declare them beside the record, found by argument-dependent lookup:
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

// A JSON source whose top-level object keys pass through a record's aliases; every value below
// the top is read as written.
class ArgsSource {
  public:
    static constexpr codec::ArrayPolicy k_array_policy = codec::JsonSource::k_array_policy;

    explicit ArgsSource(const codec::json::Value& value, std::span<const KeyAlias> aliases = {})
        : m_source(value), m_aliases(aliases) {}

    [[nodiscard]] codec::SourceKind kind() const { return m_source.kind(); }
    [[nodiscard]] bool get_bool() const { return m_source.get_bool(); }
    [[nodiscard]] std::int64_t get_int() const { return m_source.get_int(); }
    [[nodiscard]] std::uint64_t get_uint() const { return m_source.get_uint(); }
    [[nodiscard]] double get_float() const { return m_source.get_float(); }
    [[nodiscard]] std::string_view get_string() const { return m_source.get_string(); }
    [[nodiscard]] std::size_t size() const { return m_source.size(); }
    [[nodiscard]] ArgsSource element(std::size_t i) const {
        return ArgsSource(m_source.value().as_array()[i]);
    }
    template <class F> void each_member(F&& f) const {
        for (const auto& m : m_source.value().as_object()) {
            if (!f(canonical_key(m_aliases, m.key), ArgsSource(m.value)))
                return;
        }
    }
    [[nodiscard]] std::string unexpected() const { return m_source.unexpected(); }
    [[nodiscard]] codec::json::Value to_json() const { return m_source.to_json(); }
    [[nodiscard]] const codec::json::Value& value() const { return m_source.value(); }
    // The node a reading error names (DecodeError::node): which argument failed can then be told.
    [[nodiscard]] const void* node() const { return m_source.node(); }

  private:
    codec::JsonSource m_source;
    std::span<const KeyAlias> m_aliases;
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

// An argument outside a bound of `tool`'s schema: its name as the arguments give it (the array
// form, which names none: as the schema does) and the reason in the words of the argument readers.
struct RangeFault {
    std::string argument;
    std::string reason;
};

// The first bound of `tool`'s schema that the argument breaks, looked up under the name it was
// given by and under every other spelling the record takes for it; the fault names the argument
// by the spelling the bound was found under.
inline std::optional<RangeFault> argument_range_violation(std::string_view tool,
                                                          std::span<const KeyAlias> aliases,
                                                          std::string_view name,
                                                          const codec::json::Value& value) {
    const std::string_view canonical = canonical_key(aliases, name);
    const auto under = [&](std::string_view spelling) -> std::optional<RangeFault> {
        if (auto found = catalog::range_violation(tool, spelling, value))
            return RangeFault{std::string(spelling), std::move(*found)};
        return std::nullopt;
    };
    if (auto found = under(name))
        return found;
    if (canonical != name) {
        if (auto found = under(canonical))
            return found;
    }
    for (const auto& a : aliases) {
        if (a.name != canonical || a.alias == name)
            continue;
        if (auto found = under(a.alias))
            return found;
    }
    return std::nullopt;
}

// Every argument against the bounds that `tool`'s input schema states: the object form by its
// keys, the array form by the record's fields in order.
template <class R>
std::optional<RangeFault> check_argument_ranges(std::string_view tool,
                                                const codec::json::Value& args) {
    constexpr auto aliases = record_aliases<R>();
    if (args.is_object()) {
        for (const auto& member : args.as_object()) {
            if (auto found = argument_range_violation(tool, aliases, member.key, member.value)) {
                found->argument = member.key;
                return found;
            }
        }
    } else if (args.is_array()) {
        static constexpr auto names = record_of(codec::Tag<R>{}).names();
        const auto& elements = args.as_array();
        for (std::size_t i = 0; i < elements.size() && i < names.size(); ++i) {
            if (auto found = argument_range_violation(tool, aliases, names[i], elements[i]))
                return found;
        }
    }
    return std::nullopt;
}

// Why the arguments were refused: the reader's error, for a bound of the schema the argument that
// broke it, and for the reader's own errors the argument whose value did not read (both empty for
// an error about the arguments as a whole, such as a missing member, which names what it is
// about).
struct ArgsFault {
    codec::DecodeError error;
    std::string argument;
    std::string unread = {};
};

// The argument whose value holds `node`, the value a reading error named: the object form's key,
// or the array form's field by its position. Empty when no argument holds it (the arguments
// themselves are of the wrong type). The values are searched with a stack of their own, as deep as
// the agent made them.
template <class R> std::string argument_holding(const codec::json::Value& args, const void* node) {
    if (node == nullptr || node == &args)
        return {};
    const auto holds = [node](const codec::json::Value& value) {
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
    };
    if (args.is_object()) {
        for (const auto& member : args.as_object())
            if (holds(member.value))
                return member.key;
    } else if (args.is_array()) {
        static constexpr auto names = record_of(codec::Tag<R>{}).names();
        const auto& elements = args.as_array();
        for (std::size_t i = 0; i < elements.size() && i < names.size(); ++i)
            if (holds(elements[i]))
                return std::string(names[i]);
    }
    return {};
}

// The record in its object or array form; any other value is an invalid type ("expected struct
// R"). The budget notice points agents to `chunk`, so a `chunk` that does not read is refused
// here, after the record: every tool refuses it alike, in the words of its own reading way. Last,
// an integer outside the minimum or maximum that `tool`'s input schema states is refused
// ("invalid value: integer `0`, expected an integer from 1 to 100"): the bounds agents are shown
// are the ones held to, before any request.
template <class R>
tl::expected<R, ArgsFault> read_record(std::string_view tool, const codec::json::Value& args) {
    auto record = codec::read<R>(ArgsSource(args, record_aliases<R>()));
    if (!record) {
        std::string unread = argument_holding<R>(args, record.error().node);
        return tl::unexpected(ArgsFault{std::move(record).error(), {}, std::move(unread)});
    }
    if (auto chunk = read_chunk(args); !chunk)
        return tl::unexpected(ArgsFault{std::move(chunk).error(), {}, "chunk"});
    if (auto outside = check_argument_ranges<R>(tool, args))
        return tl::unexpected(ArgsFault{codec::DecodeError{std::move(outside->reason)},
                                        std::move(outside->argument)});
    return std::move(*record);
}

// The reason a fault is told by: a bound's names its argument first ("'limit': invalid value:
// ..."), so that no message around it can lay the fault on another argument.
inline std::string named_reason(const ArgsFault& fault) {
    if (fault.argument.empty())
        return fault.error.message;
    return "'" + fault.argument + "': " + fault.error.message;
}

} // namespace detail

// read_record with the fault as the reader's error; a bound's reason names its argument.
template <class R>
codec::Decoded<R> read_args(std::string_view tool, const codec::json::Value& args) {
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
// one: a bound broken names its argument after a message that names none ("invalid params:
// 'limit': ..."), and in place of a message that names another argument stands the prefixed
// read's with the argument at fault, a bound's or one whose value did not read ("invalid {tool}
// params: 'chunk': ...").
template <class R>
core::Result<R> read_with_message(std::string_view tool, std::string_view message,
                                  const codec::json::Value& args, std::string_view named = {}) {
    auto r = detail::read_record<R>(tool, args);
    if (r)
        return std::move(*r);
    detail::ArgsFault fault = std::move(r.error());
    if (fault.argument.empty() && !named.empty())
        fault.argument = std::move(fault.unread);
    if (fault.argument.empty())
        return core::fail(
            core::CoreError::invalid_arguments(std::string(message) + fault.error.message));
    if (!named.empty() && canonical_key(record_aliases<R>(), fault.argument) == named)
        return core::fail(
            core::CoreError::invalid_arguments(std::string(message) + fault.error.message));
    const std::string prefix =
        named.empty() ? std::string(message) : "invalid " + std::string(tool) + " params: ";
    return core::fail(core::CoreError::invalid_arguments(prefix + detail::named_reason(fault)));
}

// The prefixed read: InvalidData "invalid {tool} params: {reason}" (null is refused).
template <class R>
core::Result<R> read_prefixed(std::string_view tool, const codec::json::Value& args) {
    return read_with_message<R>(tool, "invalid " + std::string(tool) + " params: ", args);
}

// The defaulting read: the prefixed read, except that null arguments give the record as it is
// initialised.
template <class R>
core::Result<R> read_defaulting(std::string_view tool, const codec::json::Value& args) {
    if (args.is_null())
        return R{};
    return read_prefixed<R>(tool, args);
}

// The key read: InvalidData "missing 'key' parameter: {reason}", whatever the reader's reason is.
template <class R> core::Result<R> read_key(std::string_view tool, const codec::json::Value& args) {
    return read_with_message<R>(tool, "missing 'key' parameter: ", args, "key");
}

// The named-field read: InvalidData "missing '{field}': {reason}" ("structureId", "name"),
// whatever the reader's reason is.
template <class R>
core::Result<R> read_named(std::string_view tool, std::string_view field,
                           const codec::json::Value& args) {
    return read_with_message<R>(tool, "missing '" + std::string(field) + "': ", args, field);
}

// The plain read: Serialization carrying the reader's error itself.
template <class R>
core::Result<R> read_plain(std::string_view tool, const codec::json::Value& args) {
    auto r = read_args<R>(tool, args);
    if (!r)
        return core::fail(
            core::CoreError::serialization(r.error()).refused(core::CoreError::Refusal::Arguments));
    return std::move(*r);
}

// The arguments of a tool without parameters of its own: nothing of them is read but the `chunk`
// the budget notice points agents to, refused as every tool refuses it (unreadable, or outside
// the bound of the tool's schema, which is then named) with InvalidData "invalid {tool} params:
// {reason}"; anything else is ignored.
inline core::Result<void> read_chunk_only(std::string_view tool, const codec::json::Value& args) {
    std::optional<std::string> reason;
    auto chunk = read_chunk(args);
    if (!chunk) {
        reason = std::move(chunk.error().message);
    } else if (*chunk) {
        if (auto outside = catalog::range_violation(tool, "chunk", *args.as_object().find("chunk")))
            reason = "'chunk': " + *outside;
    }
    if (reason)
        return core::fail(core::CoreError::invalid_arguments("invalid " + std::string(tool) +
                                                             " params: " + *reason));
    return {};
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
