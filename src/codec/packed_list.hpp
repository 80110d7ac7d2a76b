// A list of small values or records packed end to end in one buffer: what a tool's arguments give
// as a long list of ids or of entries (a structure's rows, its columns, the rows to add), carried
// from the arguments down to a provider's request body at about the cost of its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::codec {

namespace packing {

inline void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// The buffer was written by put_varint: no bounds to check.
inline std::uint64_t take_varint(const char*& at) {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return v;
    }
}

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// How one value is packed and taken back. Texts and integers cost their bytes; a record's
// optional members cost a bit each when absent.
template <class T> struct Packing;

template <class T>
requires std::is_integral_v<T>
struct Packing<T> {
    static void put(std::string& out, T v) {
        if constexpr (std::is_same_v<T, bool>) {
            out += v ? '\1' : '\0';
        } else if constexpr (std::is_signed_v<T>) {
            const auto wide = static_cast<std::int64_t>(v);
            // Zigzag, so that small negative numbers stay short.
            put_varint(out, (static_cast<std::uint64_t>(wide) << 1) ^
                                static_cast<std::uint64_t>(wide >> 63));
        } else {
            put_varint(out, v);
        }
    }
    static void take(const char*& at, T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            v = *at++ != '\0';
        } else if constexpr (std::is_signed_v<T>) {
            const std::uint64_t u = take_varint(at);
            v = static_cast<T>(static_cast<std::int64_t>(u >> 1) ^
                               -static_cast<std::int64_t>(u & 1));
        } else {
            v = static_cast<T>(take_varint(at));
        }
    }
};

template <> struct Packing<std::string> {
    static void put(std::string& out, const std::string& v) {
        put_varint(out, v.size());
        out += v;
    }
    static void take(const char*& at, std::string& v) {
        const std::size_t size = take_varint(at);
        v.assign(at, size);
        at += size;
    }
};

template <class T> struct Packing<std::optional<T>> {
    static void put(std::string& out, const std::optional<T>& v) {
        out += v ? '\1' : '\0';
        if (v)
            Packing<T>::put(out, *v);
    }
    static void take(const char*& at, std::optional<T>& v) {
        if (*at++ == '\0') {
            v.reset();
            return;
        }
        Packing<T>::take(at, v.emplace());
    }
};

// A record's members in field order, led by one bit per optional member that holds a value.
template <class R>
requires Record<R>
struct Packing<R> {
    static constexpr auto k_fields = record_of(Tag<R>{}).fields;
    static constexpr std::size_t k_optionals = std::apply(
        [](const auto&... f) {
            return (std::size_t{0} + ... +
                    (IsOptional<typename std::decay_t<decltype(f)>::Member>::value ? 1 : 0));
        },
        k_fields);
    static_assert(k_optionals <= 64, "a packed record has at most 64 optional members");

    static void put(std::string& out, const R& r) {
        if constexpr (k_optionals > 0) {
            std::uint64_t present = 0;
            std::size_t bit = 0;
            std::apply(
                [&](const auto&... f) {
                    auto one = [&](const auto& fd) {
                        using M = typename std::decay_t<decltype(fd)>::Member;
                        if constexpr (IsOptional<M>::value) {
                            if (r.*(fd.member))
                                present |= std::uint64_t{1} << bit;
                            ++bit;
                        }
                    };
                    (one(f), ...);
                },
                k_fields);
            put_varint(out, present);
        }
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    using M = typename std::decay_t<decltype(fd)>::Member;
                    const M& m = r.*(fd.member);
                    if constexpr (IsOptional<M>::value) {
                        if (m)
                            Packing<typename M::value_type>::put(out, *m);
                    } else {
                        Packing<M>::put(out, m);
                    }
                };
                (one(f), ...);
            },
            k_fields);
    }
    static void take(const char*& at, R& r) {
        std::uint64_t present = 0;
        if constexpr (k_optionals > 0)
            present = take_varint(at);
        std::size_t bit = 0;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    using M = typename std::decay_t<decltype(fd)>::Member;
                    M& m = r.*(fd.member);
                    if constexpr (IsOptional<M>::value) {
                        if ((present >> bit++) & 1)
                            Packing<typename M::value_type>::take(at, m.emplace());
                        else
                            m.reset();
                    } else {
                        Packing<M>::take(at, m);
                    }
                };
                (one(f), ...);
            },
            k_fields);
    }
};

} // namespace packing

// Read like a std::vector<T> (size, a range of T, equal to a vector of the same values); its
// elements are taken out of the buffer one at a time as it is walked. T is an integer, a text, an
// optional of one, or a record of such members. A million two-byte ids cost a byte each, where a
// std::vector<std::uint64_t> costs eight, and a column named by two letters costs four bytes
// where the record costs a hundred and twenty.
template <class T> class PackedList {
  public:
    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = const T&;
        using pointer = const T*;

        const_iterator() = default;
        const_iterator(const char* at, const char* end) : m_at(at), m_end(end) { load(); }

        const T& operator*() const { return m_value; }
        const T* operator->() const { return &m_value; }
        const_iterator& operator++() {
            m_at = m_next;
            load();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_at == b.m_at;
        }

      private:
        void load() {
            if (m_at == m_end)
                return;
            m_next = m_at;
            packing::Packing<T>::take(m_next, m_value);
        }

        const char* m_at = nullptr;
        const char* m_end = nullptr;
        const char* m_next = nullptr;
        T m_value{};
    };
    using iterator = const_iterator;
    using value_type = T;
    using size_type = std::size_t;

    PackedList() = default;
    PackedList(const PackedList&) = default;
    PackedList& operator=(const PackedList&) = default;
    // A list moved from is empty.
    PackedList(PackedList&& other) noexcept
        : m_bytes(std::move(other.m_bytes)), m_count(std::exchange(other.m_count, 0)) {
        other.m_bytes.clear();
    }
    PackedList& operator=(PackedList&& other) noexcept {
        m_bytes = std::move(other.m_bytes);
        m_count = std::exchange(other.m_count, 0);
        other.m_bytes.clear();
        return *this;
    }
    PackedList(std::initializer_list<T> items) {
        for (const T& item : items)
            push_back(item);
    }
    PackedList(const std::vector<T>& items) {
        for (const T& item : items)
            push_back(item);
    }

    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool empty() const { return m_count == 0; }
    [[nodiscard]] const_iterator begin() const {
        return const_iterator(m_bytes.data(), m_bytes.data() + m_bytes.size());
    }
    [[nodiscard]] const_iterator end() const {
        return const_iterator(m_bytes.data() + m_bytes.size(), m_bytes.data() + m_bytes.size());
    }

    void push_back(const T& item) {
        packing::Packing<T>::put(m_bytes, item);
        ++m_count;
    }
    void reserve_bytes(std::size_t bytes) { m_bytes.reserve(bytes); }
    // A list read in full gives back the room it grew into beyond a quarter of its size.
    void fit() {
        if (m_bytes.capacity() > m_bytes.size() + m_bytes.size() / 4)
            m_bytes.shrink_to_fit();
    }
    // Gives back the buffer too: a list is cleared once its values have gone elsewhere.
    void clear() {
        std::string().swap(m_bytes);
        m_count = 0;
    }

    // The values one each, for code that takes them so.
    [[nodiscard]] std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

    // A value is packed one way only, so equal lists are equal bytes.
    friend bool operator==(const PackedList& a, const PackedList& b) {
        return a.m_count == b.m_count && a.m_bytes == b.m_bytes;
    }
    friend bool operator==(const PackedList& a, const std::vector<T>& b) {
        if (a.size() != b.size())
            return false;
        auto it = b.begin();
        for (const T& value : a) {
            if (!(value == *it++))
                return false;
        }
        return true;
    }

  private:
    std::string m_bytes;
    std::size_t m_count = 0;
};

// Read as a std::vector<T> reads, with the same errors. A list of numbers or texts a source kept
// as its JSON text (`kept_list()` not null: a tool's long arguments) is read one element at a
// time from the text, an element at fault refused at the list's own node with its place in
// DecodeError::item. Written element by element, as text with no value built (`write_text`).
template <class T> struct Codec<PackedList<T>> {
    static constexpr bool k_read_from_text = Codec<std::vector<T>>::k_read_from_text;

    template <class Src> static Decoded<PackedList<T>> read(const Src& src) {
        if constexpr (k_read_from_text && requires { src.kept_list(); }) {
            if (const std::string* text = src.kept_list())
                return read_text(*text, src);
        }
        if (src.kind() != SourceKind::Array)
            return tl::unexpected(invalid_type(src, "a sequence"));
        PackedList<T> out;
        const std::size_t n = src.size();
        for (std::size_t i = 0; i < n; ++i) {
            auto v = Codec<T>::read(src.element(i));
            if (!v)
                return tl::unexpected(std::move(v.error()));
            out.push_back(*v);
        }
        out.fit();
        return out;
    }

    static json::Value write(const PackedList<T>& list) {
        json::Array a;
        a.reserve(list.size());
        for (const T& e : list)
            a.push_back(Codec<T>::write(e));
        return json::Value(std::move(a));
    }
    static std::size_t text_size(const PackedList<T>& list) { return detail::list_text_size(list); }
    static void write_text(std::string& out, const PackedList<T>& list) {
        detail::write_list_text(out, list);
    }

  private:
    // `text` is a list's text, checked as JSON when it was kept.
    template <class Src>
    static Decoded<PackedList<T>> read_text(const std::string& text, const Src& src) {
        PackedList<T> out;
        // Each element takes a byte at least.
        out.reserve_bytes(json::count_elements(text));
        auto read = read_kept_values<T>(text, src, std::move(out));
        if (read)
            read->fit();
        return read;
    }
};

} // namespace tavrel::codec
