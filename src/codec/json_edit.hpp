// Changes to another program's JSON file that leave every byte outside the change as it was:
// white space, member order, escapes as written, number texts, the final line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The changes of one edit, in document order and apart from one another.
struct Edit {
    std::vector<Splice> splices;
    // How many other members of the key's name were removed: a reader takes the last member of a
    // name, so an earlier one left behind would only mislead whoever reads the file.
    std::size_t removed = 0;

    // `document` with every change made, the last first so that the earlier offsets hold.
    void apply_to(std::string& document) const;
};

// What a document may hold besides JSON, for the files of programs whose readers take more. The
// default is JSON as `parse` reads it; each switch is one thing such a reader accepts, so that a
// file is refused exactly when its own program would refuse it.
struct Dialect {
    // Comments stand wherever white space may: `//` to the end of its line, `/*` to the next
    // `*/`. A line ends at a line feed.
    bool comments = false;
    // A line comment ends at a carriage return as well.
    bool comment_ends_at_return = false;
    // A block comment left open runs to the end of the document; otherwise it is refused.
    bool open_comment_runs_to_end = false;
    // A comma may follow the last member of an object or the last element of an array.
    bool trailing_commas = false;
    // A byte order mark may come first.
    bool byte_order_mark = false;
    // Strings, numbers and nesting as a JavaScript reader takes them: an escaped lone surrogate,
    // a number beyond the doubles' range, any depth. (The text itself is UTF-8 in every dialect:
    // a file that is not is no text to edit, whatever its reader makes of it.)
    bool javascript_values = false;
};

struct EditError {
    enum class Kind : std::uint8_t {
        // The text is no JSON document; `syntax` is what `parse` says of it.
        Syntax,
        // The value at `depth` of the path is no object: 0 the root, n the member of the n-th name.
        NotAnObject,
        // What would be written holds bytes that are not UTF-8, which no JSON text holds: in a
        // string of the value, or in a name (`in` is "string" or "key").
        NotUtf8,
    };
    Kind kind = Kind::Syntax;
    ParseError syntax;
    std::size_t depth = 0;
    std::string_view in;
};

// Sets member `key` of the object reached from the root through the members named `path`, read
// as a tree would read them: the last member of a name counts (as Object::find), on the way and
// for `key` itself, whose last member is the one written; every earlier member named `key` in
// that object is removed (with its comma, and its line when it stood on one of its own). Missing
// objects on the way and a missing `key` are appended to their object. Only those members
// change: the document is checked as `parse` checks it, or as the reader of `dialect` does (what
// it refuses is refused with its error), without being built, and everything else keeps its
// bytes, comments included. What is written takes the layout of its neighbours: their line
// breaks (LF or CRLF), indentation, and spacing around `:`; an object that holds everything on
// one line gets the member on that line. A member appended after one whose line ends in a
// comment goes after that comment, and after a trailing comma keeps one of its own. A value, key
// or name of the path that is not UTF-8 is refused before the document is read, and so is a
// document whose comments are not: the text is UTF-8 throughout, or it is no JSON text.
[[nodiscard]] tl::expected<Edit, EditError> set_member(std::string_view document,
                                                       std::span<const std::string_view> path,
                                                       std::string_view key, const Value& value,
                                                       const Dialect& dialect = {});

} // namespace tavrel::codec::json
