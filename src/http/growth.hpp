// Growing a text that arrives in pieces without holding much more room than the text itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/large_buffer.hpp"

namespace tavrel::http {

// Appends as a string would, making room by doubling, but never more room than `limit` (unless
// the text itself needs more): a body near its limit then holds no spare of its own size. The
// room is made in a new string, as reserve() on a full one would double it whatever it is asked.
inline void append_within(std::string& text, std::string_view more,
                          std::optional<std::size_t> limit) {
    const std::size_t needed = text.size() + more.size();
    if (limit && needed > text.capacity()) {
        std::string grown;
        grown.reserve(std::max(needed, std::min(*limit, 2 * text.capacity())));
        platform::advise_large_buffer(grown.data(), grown.capacity());
        grown.append(text);
        text.swap(grown);
    }
    text.append(more);
}

// A text of unknown length kept as the pieces it came in and joined once it is whole: it is
// copied once, into room of its own size, where one growing string would hold up to twice its
// size (three times while it grows).
class Pieces {
  public:
    // Kept as it came, unless it holds much room beyond its bytes.
    void add(std::string piece) {
        m_size += piece.size();
        if (piece.capacity() <= piece.size() + piece.size() / 4)
            m_pieces.push_back(std::move(piece));
        else
            m_pieces.emplace_back(piece);
    }
    void add(std::string_view piece) {
        m_size += piece.size();
        m_pieces.emplace_back(piece);
    }
    [[nodiscard]] bool empty() const { return m_pieces.empty(); }
    // The bytes of every piece together.
    [[nodiscard]] std::size_t size() const { return m_size; }

    // Every piece, then `last`; each piece goes as soon as it is copied, and none is left. The
    // memory of the pieces of a large text is given back as they go (they were made on the
    // transfer's thread, whose arena would keep it): the text and its pieces are never resident
    // together whole.
    [[nodiscard]] std::string join(std::string_view last = {}) {
        std::string text;
        text.reserve(m_size + last.size());
        platform::advise_large_buffer(text.data(), text.capacity());
        std::size_t freed = 0;
        for (std::string& piece : m_pieces) {
            text += piece;
            freed += piece.capacity();
            std::string().swap(piece);
            if (freed >= platform::k_large_buffer_bytes) {
                platform::release_freed_memory();
                freed = 0;
            }
        }
        text += last;
        std::vector<std::string>().swap(m_pieces);
        if (freed > 0 && text.size() >= platform::k_large_buffer_bytes)
            platform::release_freed_memory();
        m_size = 0;
        return text;
    }

  private:
    std::vector<std::string> m_pieces;
    std::size_t m_size = 0;
};

} // namespace tavrel::http
