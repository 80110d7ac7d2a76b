// Changes to another program's JSON file that leave every byte outside the change as it was:
// white space, member order, escapes as written, number texts, the final line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "codec/json.hpp"

namespace tavrel::codec::json {

// A change of a text: the bytes [begin, end) give way to `text`.
struct Splice {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;

    // `document` with the change made, in its own buffer (which grows only past its capacity).
    void apply_to(std::string& document) const;
};

struct EditError {
    enum class Kind : std::uint8_t {
        // The text is no JSON document; `syntax` is what `parse` says of it.
        Syntax,
        // The value at `depth` of the path is no object: 0 the root, n the member of the n-th name.
        NotAnObject,
    };
    Kind kind = Kind::Syntax;
    ParseError syntax;
    std::size_t depth = 0;
};

// Sets member `key` of the object reached from the root through the members named `path`, read
// as a tree would read them: on the way the last member of a name counts (as Object::find), and
// `key` itself is replaced where its first member stands (as Object::set). Missing objects on
// the way and a missing `key` are appended to their object. Only the member written changes: the
// document is checked as `parse` checks it (what it refuses is refused with its error) without
// being built, and everything else keeps its bytes. What is written takes the layout of its
// neighbours: their line breaks (LF or CRLF), indentation, and spacing around `:`; an object that
// holds everything on one line gets the member on that line.
[[nodiscard]] tl::expected<Splice, EditError> set_member(std::string_view document,
                                                         std::span<const std::string_view> path,
                                                         std::string_view key, const Value& value);

} // namespace tavrel::codec::json
