// Typed records read from and written to TOML trees: the TOML side of the record framework.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/toml.hpp"

// Reading: `read_toml_document<T>(text)` parses a document and reads its root table as T;
// `read_toml<T>(item, text)` reads one item of a parsed document. Both give a `toml::Error` whose
// `display` is what users see: "TOML parse error at line L, column C" with the line and a caret
// under the failing value, then the message; "{message} in `{path}`" when the value has no place
// in a text. The configuration's rules hold for every record read this way: surplus elements of
// an array form are ignored, a missing required element is counted by its 0-based position, and
// a date-time stands where a record is expected as a table of one private key
// (`k_toml_datetime_key`) that no record declares.
//
// Writing: `write_toml_member(table, key, value)` puts a value into a table under construction,
// `to_toml_table(record)` gives a record's table, `to_toml_text(record)` the document text. Records
// become tables with their fields in declaration order (an absent optional is left out, since TOML
// has no null, besides the record's own omissions), lists of records arrays of tables, maps
// tables, other lists inline arrays. An unsigned value above the largest TOML integer fails with
// "value has no TOML form". A field codec (`.with<C>()`) may give `static toml::Item to_toml(const
// M&)`; without it the codec's JSON form is converted.
namespace tavrel::codec {

// Chosen so that no record can declare it: it is not a snake_case name.
inline constexpr std::string_view k_toml_datetime_key = "$__tavrel_datetime";

class TomlSource {
  public:
    static constexpr ArrayPolicy k_array_policy{false, true};

    // Where the last error arose (the innermost node: errors travel up unchanged).
    struct Failure {
        const toml::Item* item = nullptr;
        const toml::Table* table = nullptr;
    };

    // A member a record does not declare: its value in the tree, its key and the names the
    // record declares.
    struct Skipped {
        const toml::Item* value = nullptr;
        std::string key;
        std::span<const std::string_view> known;
    };

    explicit TomlSource(const toml::Item& item, Failure* failure = nullptr,
                        std::vector<Skipped>* skipped = nullptr)
        : m_item(&item), m_failure(failure), m_skipped(skipped) {}
    explicit TomlSource(const toml::Table& table, Failure* failure = nullptr,
                        std::vector<Skipped>* skipped = nullptr)
        : m_table(&table), m_failure(failure), m_skipped(skipped) {}

    [[nodiscard]] SourceKind kind() const;
    [[nodiscard]] bool get_bool() const { return m_item->as_boolean(); }
    [[nodiscard]] std::int64_t get_int() const { return m_item->as_integer(); }
    [[nodiscard]] std::uint64_t get_uint() const {
        return static_cast<std::uint64_t>(m_item->as_integer());
    }
    [[nodiscard]] double get_float() const { return m_item->as_float(); }
    [[nodiscard]] std::string_view get_string() const;
    [[nodiscard]] std::size_t size() const { return m_item->as_array().size(); }
    [[nodiscard]] TomlSource element(std::size_t i) const {
        return TomlSource(m_item->as_array()[i], m_failure, m_skipped);
    }
    template <class F> void each_member(F&& f) const {
        if (is_datetime_table()) {
            TomlSource value = *this;
            value.m_mode = Mode::DatetimeValue;
            f(k_toml_datetime_key, value);
            return;
        }
        for (const toml::Entry& e : table()) {
            if (!f(std::string_view(e.key), TomlSource(e.value, m_failure, m_skipped)))
                return;
        }
    }
    [[nodiscard]] std::string unexpected() const;
    [[nodiscard]] json::Value to_json() const;
    void note_error() const {
        if (m_failure != nullptr)
            *m_failure = Failure{m_item, m_table};
    }
    // The private key of a date-time standing in for a table is no key of the document.
    void note_skipped(std::string_view key, const TomlSource& value,
                      std::span<const std::string_view> known) const {
        if (m_skipped != nullptr && value.m_mode == Mode::Plain && value.m_item != nullptr)
            m_skipped->push_back(Skipped{value.m_item, std::string(key), known});
    }

    // For codecs with TOML-specific rules: the item itself (nullptr for a root table), and
    // whether this is a date-time standing in for a table.
    [[nodiscard]] const toml::Item* toml_item() const { return m_item; }
    [[nodiscard]] bool is_datetime_table() const {
        return m_item != nullptr && m_mode == Mode::Plain && m_item->is_datetime();
    }
    // The item's kind as TOML names it: "string", "integer", "float", "boolean", "datetime",
    // "array", "table".
    [[nodiscard]] std::string_view toml_type_name() const;

  private:
    // DatetimeValue: the one member of a date-time standing in for a table.
    enum class Mode : std::uint8_t { Plain, DatetimeValue };

    [[nodiscard]] const toml::Table& table() const {
        return m_table != nullptr ? *m_table : m_item->as_table();
    }

    const toml::Item* m_item = nullptr;
    const toml::Table* m_table = nullptr;
    Failure* m_failure = nullptr;
    std::vector<Skipped>* m_skipped = nullptr;
    Mode m_mode = Mode::Plain;
};

// A key of a document that the record read from it does not declare, and which so had no effect:
// the keys of the table it stands in, from the root (none for the root itself; an array of
// tables adds no key), the key, its line (0 without a text to count in), and the keys the
// record there declares.
struct SkippedKey {
    std::vector<std::string> table;
    std::string key;
    std::size_t line = 0;
    std::vector<std::string_view> known;
    friend bool operator==(const SkippedKey&, const SkippedKey&) = default;
};

namespace detail {

// The displayed error of a failed read: at the failing node's place in `text` when it has one,
// else with the path of keys from `root` (the node reading started at) to it, after `base_path`.
toml::Error toml_read_error(DecodeError error, const TomlSource::Failure& failure,
                            std::string_view text, const toml::Item* root_item,
                            const toml::Table* root_table,
                            const std::vector<std::string>& base_path);

toml::Error toml_write_error(std::string message, const std::vector<std::string>& path);

// Where in `root` (parsed from `text`) each skipped member stands, in reading order.
std::vector<SkippedKey> locate_skipped(const toml::Table& root, std::string_view text,
                                       const std::vector<TomlSource::Skipped>& skipped);

} // namespace detail

// Reads a T from one item of a document parsed from `text` (empty when there is none);
// `base_path` is the item's own key path, shown when the failing value has no place.
template <class T>
tl::expected<T, toml::Error> read_toml(const toml::Item& item, std::string_view text = {},
                                       const std::vector<std::string>& base_path = {}) {
    TomlSource::Failure failure;
    auto v = Codec<T>::read(TomlSource(item, &failure));
    if (!v) {
        return tl::unexpected(detail::toml_read_error(std::move(v.error()), failure, text, &item,
                                                      nullptr, base_path));
    }
    return std::move(*v);
}

// Reads a T from the root table of a document parsed from `text`. With `skipped`, a read that
// succeeds lists there the keys that the records it read do not declare (those a record refuses
// fail the read instead); a failed one leaves it empty.
template <class T>
tl::expected<T, toml::Error> read_toml_root(const toml::Table& root, std::string_view text = {},
                                            std::vector<SkippedKey>* skipped = nullptr) {
    if (skipped != nullptr)
        skipped->clear();
    TomlSource::Failure failure;
    std::vector<TomlSource::Skipped> passed;
    auto v = Codec<T>::read(TomlSource(root, &failure, skipped != nullptr ? &passed : nullptr));
    if (!v) {
        return tl::unexpected(
            detail::toml_read_error(std::move(v.error()), failure, text, nullptr, &root, {}));
    }
    if (skipped != nullptr)
        *skipped = detail::locate_skipped(root, text, passed);
    return std::move(*v);
}

// Parses `text` and reads its root table as T; syntax errors come out as the TOML reader shows
// them. `skipped` as for read_toml_root.
template <class T>
tl::expected<T, toml::Error> read_toml_document(std::string_view text,
                                                std::vector<SkippedKey>* skipped = nullptr) {
    auto root = toml::parse(text);
    if (!root) {
        if (skipped != nullptr)
            skipped->clear();
        return tl::unexpected(std::move(root.error()));
    }
    return read_toml_root<T>(*root, text, skipped);
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace detail {

struct TomlWriteState {
    std::vector<std::string> path;
    std::optional<std::string> error;
    // The path of the value that failed.
    std::vector<std::string> error_path;

    void fail(std::string message) {
        error = std::move(message);
        error_path = path;
    }
};

template <class T> struct IsStdVector : std::false_type {};
template <class T> struct IsStdVector<std::vector<T>> : std::true_type {};
template <class T> struct IsStdMap : std::false_type {};
template <class T> struct IsStdMap<std::map<std::string, T>> : std::true_type {};

// Lists of records are arrays of tables, which the writer lays out as `[[key]]` sections.
template <class T> constexpr bool is_record_like() {
    if constexpr (IsOptional<T>::value)
        return false;
    else
        return Record<T>;
}

std::optional<toml::Item> json_to_toml(const json::Value& v, TomlWriteState& st);

template <class T> std::optional<toml::Item> to_toml_item(const T& v, TomlWriteState& st);

template <Record R> toml::Table record_to_toml(const R& r, TomlWriteState& st) {
    constexpr auto decl = record_of(Tag<R>{});
    toml::Table out;
    std::apply(
        [&](const auto&... f) {
            [[maybe_unused]] auto one = [&](const auto& fd) {
                if (st.error || fd.omitted(r))
                    return;
                using FieldCodec = typename std::decay_t<decltype(fd)>::FieldCodec;
                using M = typename std::decay_t<decltype(fd)>::Member;
                const M& m = r.*(fd.member);
                st.path.emplace_back(fd.name);
                std::optional<toml::Item> item;
                if constexpr (requires { FieldCodec::to_toml(m); }) {
                    item = FieldCodec::to_toml(m);
                } else if constexpr (std::is_same_v<FieldCodec, Codec<M>>) {
                    item = to_toml_item(m, st);
                } else {
                    item = json_to_toml(FieldCodec::write(m), st);
                }
                if (item && !st.error)
                    out.set(std::string(fd.name), std::move(*item));
                st.path.pop_back();
            };
            (one(f), ...);
        },
        decl.fields);
    return out;
}

// nullopt: nothing to write (an absent value), or a failure noted in `st`.
template <class T> std::optional<toml::Item> to_toml_item(const T& v, TomlWriteState& st) {
    if constexpr (std::is_same_v<T, bool>) {
        return toml::Item(v);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                st.fail("value has no TOML form");
                return std::nullopt;
            }
        }
        return toml::Item(static_cast<long long>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        return toml::Item(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return toml::Item(v);
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return json_to_toml(v, st);
    } else if constexpr (IsOptional<T>::value) {
        if (!v)
            return std::nullopt;
        return to_toml_item(*v, st);
    } else if constexpr (IsStdVector<T>::value) {
        using E = typename T::value_type;
        toml::Array a(is_record_like<E>() ? toml::ArrayKind::OfTables : toml::ArrayKind::Inline);
        for (const auto& e : v) {
            auto item = to_toml_item(e, st);
            if (st.error)
                return std::nullopt;
            if (item)
                a.push_back(std::move(*item));
        }
        return toml::Item(std::move(a));
    } else if constexpr (IsStdMap<T>::value) {
        toml::Table t;
        for (const auto& [key, value] : v) {
            st.path.push_back(key);
            auto item = to_toml_item(value, st);
            st.path.pop_back();
            if (st.error)
                return std::nullopt;
            if (item)
                t.set(key, std::move(*item));
        }
        return toml::Item(std::move(t));
    } else if constexpr (Enumeration<T>) {
        return toml::Item(std::string(enum_text(v)));
    } else if constexpr (Record<T>) {
        toml::Table t = record_to_toml(v, st);
        if (st.error)
            return std::nullopt;
        return toml::Item(std::move(t));
    } else {
        return json_to_toml(Codec<T>::write(v), st);
    }
}

} // namespace detail

// The record's table, fields in declaration order.
template <Record R> tl::expected<toml::Table, toml::Error> to_toml_table(const R& r) {
    detail::TomlWriteState st;
    toml::Table t = detail::record_to_toml(r, st);
    if (st.error)
        return tl::unexpected(detail::toml_write_error(std::move(*st.error), st.error_path));
    return t;
}

// Writes `value` into `table` under `key`; an absent value writes nothing.
template <class T>
tl::expected<void, toml::Error> write_toml_member(toml::Table& table, std::string_view key,
                                                  const T& value) {
    detail::TomlWriteState st;
    st.path.emplace_back(key);
    auto item = detail::to_toml_item(value, st);
    if (st.error)
        return tl::unexpected(detail::toml_write_error(std::move(*st.error), st.error_path));
    if (item)
        table.set(std::string(key), std::move(*item));
    return {};
}

// The document text of a record written as the root table.
template <Record R> tl::expected<std::string, toml::Error> to_toml_text(const R& r) {
    auto t = to_toml_table(r);
    if (!t)
        return tl::unexpected(std::move(t.error()));
    return toml::write(*t);
}

} // namespace tavrel::codec
