// A list of short texts held end to end in one buffer: what a tool's arguments give as a list of
// names (labels), read from their text one item at a time.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::codec {

// Its items are views into one buffer, each found by where it ends: a list of a million two-byte
// texts costs about six bytes an item, where one std::string an item costs thirty-two and a parsed
// value of each forty. Read like a std::vector<std::string> (size, [i], a range of
// std::string_view) and equal to one that holds the same texts.
class TextList {
  public:
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;

        const_iterator() = default;
        const_iterator(const TextList* list, std::size_t at) : m_list(list), m_at(at) {}

        std::string_view operator*() const { return (*m_list)[m_at]; }
        std::string_view operator[](difference_type n) const {
            return (*m_list)[m_at + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++m_at;
            return was;
        }
        const_iterator& operator--() {
            --m_at;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --m_at;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            m_at += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            m_at -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_at == b.m_at;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.m_at <=> b.m_at;
        }

      private:
        const TextList* m_list = nullptr;
        std::size_t m_at = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    TextList() = default;
    TextList(std::initializer_list<std::string_view> items) {
        for (std::string_view item : items)
            push_back(item);
    }
    // The texts of a list held one string an item, as code that makes a few of them writes.
    TextList(const std::vector<std::string>& items) {
        for (const std::string& item : items)
            push_back(item);
    }

    [[nodiscard]] std::size_t size() const { return m_ends.size(); }
    [[nodiscard]] bool empty() const { return m_ends.empty(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[i] - begin);
    }
    [[nodiscard]] std::string_view front() const { return (*this)[0]; }
    [[nodiscard]] std::string_view back() const { return (*this)[size() - 1]; }
    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, size()); }

    // Room for `items` texts of `bytes` in all, for a reader that knows them beforehand.
    void reserve(std::size_t items, std::size_t bytes) {
        m_ends.reserve(items);
        m_bytes.reserve(bytes);
    }
    // Offsets are four bytes: a list of more than 4 GiB of text is refused, never cut short.
    [[nodiscard]] bool can_take(std::string_view item) const {
        return item.size() <= UINT32_MAX - m_bytes.size();
    }
    void push_back(std::string_view item) {
        if (!can_take(item))
            throw std::length_error(k_too_long);
        m_bytes += item;
        m_ends.push_back(static_cast<std::uint32_t>(m_bytes.size()));
    }
    void emplace_back(std::string_view item) { push_back(item); }
    void clear() {
        m_bytes.clear();
        m_ends.clear();
    }

    // The items one string each, for a writer whose record holds them so.
    [[nodiscard]] std::vector<std::string> strings() const {
        std::vector<std::string> out;
        out.reserve(size());
        for (std::string_view item : *this)
            out.emplace_back(item);
        return out;
    }

    friend bool operator==(const TextList& a, const TextList& b) {
        return a.m_ends == b.m_ends && a.m_bytes == b.m_bytes;
    }
    friend bool operator==(const TextList& a, const std::vector<std::string>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }

    static constexpr const char* k_too_long = "a list of texts longer than 4 GiB";

  private:
    std::string m_bytes;
    std::vector<std::uint32_t> m_ends;
};

// Read as a std::vector<std::string> reads, with the same errors. A source that kept a list as
// its JSON text (`kept_list()` not null: a tool's long arguments) is read one item at a time from
// the text, no value held for more than one item; an item that is no text is then refused at the
// list's own node, with the item's place in DecodeError::item.
template <> struct Codec<TextList> {
    static constexpr bool k_read_from_text = true;
    template <class Src> static Decoded<TextList> read(const Src& src) {
        if constexpr (requires { src.kept_list(); }) {
            if (const std::string* text = src.kept_list())
                return read_text(*text, src);
        }
        if (src.kind() != SourceKind::Array)
            return tl::unexpected(invalid_type(src, "a sequence"));
        TextList out;
        const std::size_t n = src.size();
        out.reserve(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const auto item = src.element(i);
            if (item.kind() != SourceKind::String)
                return tl::unexpected(invalid_type(item, "a string"));
            if (!out.can_take(item.get_string()))
                return tl::unexpected(contents_error(src, TextList::k_too_long));
            out.push_back(item.get_string());
        }
        return out;
    }
    static json::Value write(const TextList& list) {
        json::Array a;
        a.reserve(list.size());
        for (std::string_view item : list)
            a.emplace_back(item);
        return json::Value(std::move(a));
    }
    static void write_text(std::string& out, const TextList& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ',';
            out += '"';
            json::write_escaped(out, list[i]);
            out += '"';
        }
        out += ']';
    }
    static std::size_t text_size(const TextList& list) {
        std::size_t size = list.empty() ? 2 : list.size() + 1;
        for (std::string_view text : list)
            size += json::escaped_size(text) + 2;
        return size;
    }

  private:
    // `text` is a list's text, checked as JSON when it was kept.
    template <class Src>
    static Decoded<TextList> read_text(const std::string& text, const Src& src) {
        const std::size_t items = json::count_elements(text);
        TextList out;
        // Each item takes its two quotes and a comma of the text at least.
        out.reserve(items, text.size() > 3 * items ? text.size() - 3 * items : 0);
        return read_kept_elements(
            text, src, std::move(out),
            [&src](json::Value&& item, TextList& list) -> std::optional<DecodeError> {
                if (!item.is_string()) {
                    DecodeError failed = decode_error(
                        src, invalid_type_message(JsonSource(item).unexpected(), "a string"));
                    failed.item = list.size();
                    return failed;
                }
                if (!list.can_take(item.as_string()))
                    return contents_error(src, TextList::k_too_long);
                list.push_back(item.as_string());
                return std::nullopt;
            });
    }
};

} // namespace tavrel::codec
