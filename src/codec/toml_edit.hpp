// Changes to another program's TOML file that leave every byte outside the change as it was:
// comments, blank lines, key order, quoting, the trailing newline or its absence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "codec/toml.hpp"
#include "codec/toml_detail.hpp"

namespace tavrel::codec::toml {

using KeyPath = std::vector<std::string>;

// Every edit is checked before it is kept: the new text must read back, and read back as the
// old tree with just that change; otherwise the edit is refused and nothing changes.
//
// Where things go: a new key after the last key-value line of its table (or right under its
// header); a new table as a `[path]` section after the last section below its parent, or at the
// end of the file; a replaced table in its old place, after the comment lines directly above
// its header. A removed table takes those comment lines with it. Text written by the editor
// follows the file's line breaks (LF or CRLF). Changes inside an inline table are made inside
// its braces. Paths through an array of tables, and keys that a dotted key defines inside an
// inline table, are refused.
class Editor {
  public:
    // Fails as `parse` does.
    static tl::expected<Editor, Error> open(std::string text, WriteOptions options = {});

    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] const Table& root() const { return m_root; }

    // `key = value` in the table at `table_path` (the root when empty), which is made when
    // missing. An existing key gets the new value in its place; a value that is a table (not
    // inline) or an array of tables becomes sections.
    tl::expected<void, Error> set(const KeyPath& table_path, std::string_view key,
                                  const Item& value);
    // The table at `path` (not the root) becomes `table`, whole, as a `[path]` section.
    tl::expected<void, Error> set_table(const KeyPath& path, const Table& table);
    // Removes the key or table at `path` (not the root); false when there was none.
    tl::expected<bool, Error> remove(const KeyPath& path);

  private:
    Editor(std::string text, Table root, detail::Outline outline, WriteOptions options);

    std::string m_text;
    Table m_root;
    detail::Outline m_outline;
    WriteOptions m_options;
};

} // namespace tavrel::codec::toml
