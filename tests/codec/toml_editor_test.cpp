// The format-preserving editor: each case is a text, one edit, and the whole text expected
// after it, so any byte changed outside the edit shows.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "codec/toml.hpp"
#include "codec/toml_edit.hpp"
#include "support/paths.hpp"

namespace toml_editor_test {

namespace toml = tavrel::codec::toml;

namespace {

using Edit = std::function<std::string(toml::Editor&)>;

// Keys go in by list order, and that order shows in the written text: `command` comes before
// `args` in k_server, so it does in the expected sections too. The table keeps its default kind,
// which the editor writes as a section with a header, not as braces.
toml::Table table(std::initializer_list<std::pair<std::string, toml::Item>> entries) {
    toml::Table t;
    for (const auto& [k, v] : entries)
        t.set(k, v);
    return t;
}

// Shared by several cases, so it is const; a case that needs another kind has to change a copy.
const toml::Table k_server = table({{"command", "tavrel"}, {"args", toml::Array{"mcp"}}});

// Each edit reports its failure as text, so a case may expect one.
Edit set_key(toml::KeyPath path, std::string key, toml::Item value) {
    // Captured by copy because the edit runs long after this function has returned; a capture by
    // reference would point at dead parameters.
    return [=](toml::Editor& e) {
        auto r = e.set(path, key, value);
        // The empty string stands for success, which lets one comparison check both outcomes.
        return r ? std::string() : r.error().display;
    };
}

Edit put_table(toml::KeyPath path, toml::Table t) {
    // Differs from set_key in the form it asks for: set_table on `tavrel = { ... }` takes the
    // inline entry out and writes a `[mcp_servers.tavrel]` section, where set_key with an Inline
    // table rewrites the braces in place.
    return [=](toml::Editor& e) {
        auto r = e.set_table(path, t);
        return r ? std::string() : r.error().display;
    };
}

Edit drop(toml::KeyPath path) {
    // There are three outcomes here: an error, a removal, and a path that names nothing. The last
    // is no error for the editor, so it gets a text of its own.
    return [=](toml::Editor& e) {
        auto r = e.remove(path);
        // This asks whether the call failed; `*r` below asks whether something was removed.
        // Testing the wrong one would let a removal that found nothing pass as done.
        if (!r)
            return r.error().display;
        return *r ? std::string() : std::string("nothing removed");
    };
}

// `after` has two uses: in the first test it is the whole text expected, in the refusal test it is
// the text that the edit itself must return.
struct Case {
    std::string name;
    std::string before;
    Edit edit;
    std::string after;
};

// Opened as binary so that no line break is translated and offsets into the string match the file.
// A file that cannot be opened gives an empty string, and the search for `[history]` in the caller
// then fails.
std::string read_fixture(const std::string& name) {
    std::ifstream in(tavrel::testing::fixtures_dir() / "toml" / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// The text and the tree are checked apart: the text must match byte for byte, and parsing it anew
// must give the tree the editor holds. An edit that updates one without the other fails here.
TEST(TomlEditor, EditsTouchOnlyTheirOwnBytes) {
    // In the cases that start with a byte-order mark, the literal is split before `b = 2` and `a =
    // 1` because a hex escape takes as many hex digits as follow: `\xBF` directly before `b` would
    // be read as one longer escape. Before `[` or `#` no split is needed.
    const std::vector<Case> cases = {
        {"value replaced in place", "# top\n[profile]\nmodel = \"a\"  # keep\nother = 1\n",
         set_key({"profile"}, "model", "x"),
         "# top\n[profile]\nmodel = \"x\"  # keep\nother = 1\n"},
        {"key added after the last key, same indent", "[profile]\n  a = 1\n\n[next]\n",
         set_key({"profile"}, "b", 2), "[profile]\n  a = 1\n  b = 2\n\n[next]\n"},
        {"key added under a bare header", "[profile]\n[next]\n", set_key({"profile"}, "b", 2),
         "[profile]\nb = 2\n[next]\n"},
        {"root key after the root keys", "a = 1\n\n[t]\n", set_key({}, "b", 2),
         "a = 1\nb = 2\n\n[t]\n"},
        {"root key before the first header and its comments", "# about t\n[t]\nx = 1\n",
         set_key({}, "b", 2), "b = 2\n\n# about t\n[t]\nx = 1\n"},
        {"key into an empty file", "", set_key({}, "b", 2), "b = 2\n"},
        {"table into an empty file", "", put_table({"mcp_servers", "tavrel"}, k_server),
         "[mcp_servers.tavrel]\ncommand = \"tavrel\"\nargs = [\"mcp\"]\n"},
        {"missing final newline stays missing (key)", "a = 1", set_key({}, "b", 2), "a = 1\nb = 2"},
        {"missing final newline stays missing (table)", "a = 1",
         put_table({"x"}, table({{"k", 1}})), "a = 1\n\n[x]\nk = 1"},
        {"table after the last section of its parent",
         "[mcp_servers.docs]\ncommand = \"d\"\n\n# other stuff\n[history]\nx = 1\n",
         put_table({"mcp_servers", "tavrel"}, k_server),
         "[mcp_servers.docs]\ncommand = \"d\"\n\n[mcp_servers.tavrel]\ncommand = \"tavrel\"\n"
         "args = [\"mcp\"]\n\n# other stuff\n[history]\nx = 1\n"},
        {"table without a parent section goes last", "a = 1\n", put_table({"t"}, table({{"k", 1}})),
         "a = 1\n\n[t]\nk = 1\n"},
        {"replaced table keeps its place and the comments over it",
         "# the server\n[mcp_servers.tavrel]\ncommand = \"old\"\nargs = [\"x\"]\n\n[other]\n"
         "y = 1\n\n[mcp_servers.tavrel.env]\nA = \"1\"\n",
         put_table({"mcp_servers", "tavrel"}, k_server),
         "# the server\n[mcp_servers.tavrel]\ncommand = \"tavrel\"\nargs = [\"mcp\"]\n\n[other]\n"
         "y = 1\n"},
        {"inline table given as a value is replaced in place",
         "[mcp_servers]\ntavrel = { command = \"old\" } # c\n",
         set_key({"mcp_servers"}, "tavrel",
                 [] {
                     toml::Table t = k_server;
                     // The kind decides the form. Left at its default, the table would become a
                     // section of its own, as `x` does in "value becomes a table", where `x = 1`
                     // gives way to `[p.x]`.
                     t.set_kind(toml::TableKind::Inline);
                     return t;
                 }()),
         "[mcp_servers]\ntavrel = { command = \"tavrel\", args = [\"mcp\"] } # c\n"},
        {"inline table given as a table becomes a section",
         "[mcp_servers]\ntavrel = { command = \"old\" }\nother = 1\n",
         put_table({"mcp_servers", "tavrel"}, k_server),
         "[mcp_servers]\nother = 1\n\n[mcp_servers.tavrel]\ncommand = \"tavrel\"\n"
         "args = [\"mcp\"]\n"},
        {"value in a dotted table", "[profile]\nmodel.name = \"a\"\nmodel.size = 1\n",
         set_key({"profile", "model"}, "name", "b"),
         "[profile]\nmodel.name = \"b\"\nmodel.size = 1\n"},
        {"new key in a dotted table is a dotted key",
         "[profile]\nmodel.name = \"a\"\nmodel.size = 1\nz = 0\n",
         set_key({"profile", "model"}, "extra", true),
         "[profile]\nmodel.name = \"a\"\nmodel.size = 1\nmodel.extra = true\nz = 0\n"},
        {"key for a table known only as a parent", "[a.b]\nx = 1\n", set_key({"a"}, "k", 1),
         "[a]\nk = 1\n\n[a.b]\nx = 1\n"},
        {"value becomes a table", "[p]\nx = 1\nq = 2\n", set_key({"p"}, "x", table({{"k", 1}})),
         "[p]\nq = 2\n\n[p.x]\nk = 1\n"},
        {"table becomes a value", "[p]\nq = 2\n\n[p.x]\nk = 1\n", set_key({"p"}, "x", 5),
         "[p]\nq = 2\nx = 5\n"},
        {"array over several lines replaced", "args = [\n  \"a\",\n  \"b\",\n]\nnext = 1\n",
         set_key({}, "args", toml::Array{"x"}), "args = [\"x\"]\nnext = 1\n"},
        {"key removed", "a = 1\nb = 2 # c\nc = 3\n", drop({"b"}), "a = 1\nc = 3\n"},
        {"last key removed without final newline", "a = 1\nb = 2", drop({"b"}), "a = 1"},
        {"last table removed with its comments and the blank lines before",
         "a = 1\n\n# server\n[s]\nx = 1\n", drop({"s"}), "a = 1\n"},
        {"table in the middle removed", "[a]\nx = 1\n\n# about b\n[b]\ny = 2\n\n[c]\n", drop({"b"}),
         "[a]\nx = 1\n\n[c]\n"},
        {"array of tables removed with its sub-tables",
         "[[s]]\nn = 1\n\n[[s]]\nn = 2\n[s.sub]\nq = 1\n\n[t]\n", drop({"s"}), "[t]\n"},
        {"dotted table removed", "a.b = 1\nc = 2\na.d = 3\n", drop({"a"}), "c = 2\n"},
        {"a '#' inside a string is no comment over the next header",
         "s = \"\"\"\n# not a comment\"\"\"\n[t]\nx = 1\n", drop({"t"}),
         "s = \"\"\"\n# not a comment\"\"\"\n"},
        {"inline: key appended", "env = { A = \"1\", B = \"2\" }\n", set_key({"env"}, "C", "3"),
         "env = { A = \"1\", B = \"2\", C = \"3\" }\n"},
        {"inline: key into an empty table", "env = {}\n", set_key({"env"}, "C", "3"),
         "env = { C = \"3\" }\n"},
        {"inline: missing tables made inside", "env = { A = \"1\" }\n",
         set_key({"env", "deep", "er"}, "k", 1),
         "env = { A = \"1\", deep = { er = { k = 1 } } }\n"},
        {"inline: first key removed", "env = { A = \"1\", B = \"2\" }\n", drop({"env", "A"}),
         "env = { B = \"2\" }\n"},
        {"inline: last key removed", "env = { A = \"1\", B = \"2\" }\n", drop({"env", "B"}),
         "env = { A = \"1\" }\n"},
        {"inline: only key removed", "env = { A = \"1\" }\n", drop({"env", "A"}), "env = {}\n"},
        {"CRLF file: key", "a = 1\r\n[t]\r\nx = 1\r\n", set_key({"t"}, "y", 2),
         "a = 1\r\n[t]\r\nx = 1\r\ny = 2\r\n"},
        {"CRLF file: table", "a = 1\r\n", put_table({"u"}, table({{"k", 1}})),
         "a = 1\r\n\r\n[u]\r\nk = 1\r\n"},
        // The root has no key lines and the table of that name is the last section: the new
        // key goes where the table was.
        {"the last table becomes a root key", "# settings\n\n[a]\nb = 1\n", set_key({}, "a", 1),
         "# settings\na = 1\n"},
        {"the first table becomes a root key", "[a]\nb = 1\n\n# about c\n[c]\nd = 2\n",
         set_key({}, "a", 1), "a = 1\n\n# about c\n[c]\nd = 2\n"},
        // A byte-order mark stays the first bytes of the file.
        {"mark: root key before the first header", "\xEF\xBB\xBF[t]\nx = 1\n", set_key({}, "b", 2),
         "\xEF\xBB\xBF"
         "b = 2\n\n[t]\nx = 1\n"},
        {"mark: first key removed",
         "\xEF\xBB\xBF"
         "a = 1\nb = 2\n",
         drop({"a"}),
         "\xEF\xBB\xBF"
         "b = 2\n"},
        {"mark: the comment on its line goes with the table under it",
         "\xEF\xBB\xBF# about t\n[t]\nx = 1\n", set_key({}, "b", 2),
         "\xEF\xBB\xBF"
         "b = 2\n\n# about t\n[t]\nx = 1\n"},
        {"mark: first table removed", "\xEF\xBB\xBF[t]\nx = 1\n\n[u]\ny = 2\n", drop({"t"}),
         "\xEF\xBB\xBF[u]\ny = 2\n"},
        {"mark alone is an empty file", "\xEF\xBB\xBF", set_key({}, "b", 2),
         "\xEF\xBB\xBF"
         "b = 2\n"},
    };
    for (const Case& c : cases) {
        // The checks below print texts but no case name; the trace adds it to whatever fails
        // inside this round.
        SCOPED_TRACE(c.name);
        auto editor = toml::Editor::open(c.before);
        // Stops the whole test, not just this round, because `*editor` below may not be used when
        // opening failed.
        ASSERT_TRUE(editor) << editor.error().display;
        // Also catches a drop() that found nothing, since that returns "nothing removed" and not
        // the empty string.
        EXPECT_EQ(c.edit(*editor), "");
        EXPECT_EQ(editor->text(), c.after);
        auto again = toml::parse(editor->text());
        ASSERT_TRUE(again) << again.error().display;
        // Equality of tables looks at values and not at key order or table kind, so a wrong layout
        // has to be caught by the text comparison above.
        EXPECT_EQ(*again, editor->root());
    }
}

TEST(TomlEditor, RefusesEditsItCannotMakeSoundly) {
    // Five of these are errors. "nothing there" is a successful remove() that reports no removal,
    // and its text comes from drop(), not from the editor.
    const std::vector<Case> cases = {
        {"through a value", "a = 1\n", set_key({"a"}, "b", 1), "`a` is not a table"},
        {"through an array of tables", "[[s]]\nx = 1\n", set_key({"s"}, "y", 1),
         "cannot edit inside the array of tables `s`"},
        {"dotted keys inside an inline table", "t = { a.b = 1 }\n", set_key({"t", "a"}, "c", 1),
         "cannot edit `a`: it is made by dotted keys inside an inline table"},
        {"text that is not UTF-8", "", set_key({"x"}, "k", "\xff"),
         "invalid UTF-8 in string in `x.k`"},
        {"the root", "a = 1\n", drop({}), "cannot remove the document root"},
        {"nothing there", "a = 1\n", drop({"b", "c"}), "nothing removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = toml::Editor::open(c.before);
        ASSERT_TRUE(editor);
        EXPECT_EQ(c.edit(*editor), c.after);
        // A refused edit must leave no trace. In the UTF-8 case table `x` does not exist yet, so a
        // header written before the value was checked would show here as text in an empty
        // document.
        EXPECT_EQ(editor->text(), c.before);
    }
    // A text that does not parse gives no editor at all, so the edits can count on a valid tree.
    // `message` is the bare fault, without the place that `display` adds.
    auto bad = toml::Editor::open("a = \n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "expected a value");
}

// Another program's file with comments and odd spacing: an inserted table adds bytes in one
// place only; every other byte before and after stays.
TEST(TomlEditor, InsertedTableLeavesTheRestOfARealFileAlone) {
    const std::string before = read_fixture("codex-config.toml");
    auto editor = toml::Editor::open(before);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->set_table({"mcp_servers", "tavrel"}, k_server));
    // Used before the next edit only; the later checks ask the editor for its text again.
    const std::string& after = editor->text();
    // Starts with a line break because the new section brings its own blank line before it.
    const std::string inserted = "\n[mcp_servers.tavrel]\ncommand = \"tavrel\"\nargs = [\"mcp\"]\n";
    // Finds the first of two line breaks, the one that ends the last line before the blank line.
    // With "x\n\n[history]" `at` is 1: the first part is "x\n", then comes the inserted text, then
    // "\n[history]", so the old blank line now parts the new section from `[history]`.
    const std::size_t at = before.find("\n\n[history]");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(after, before.substr(0, at + 1) + inserted + before.substr(at + 1));

    // Replacing it again changes only its own lines.
    ASSERT_TRUE(editor->set_table({"mcp_servers", "tavrel"}, table({{"command", "other"}})));
    // The new table has no `args`, and that line is gone: set_table replaces the contents and does
    // not merge them with the old keys.
    EXPECT_EQ(editor->text(), before.substr(0, at + 1) +
                                  "\n[mcp_servers.tavrel]\ncommand = \"other\"\n" +
                                  before.substr(at + 1));
    // Removal has to take back the blank line that the insertion added, or the text would not
    // return to the exact bytes of the fixture.
    ASSERT_TRUE(editor->remove({"mcp_servers", "tavrel"}));
    EXPECT_EQ(editor->text(), before);
}

} // namespace toml_editor_test
