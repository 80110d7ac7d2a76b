// The format-preserving editor on generated files: random documents (comments, blank lines, a
// byte-order mark, CRLF, no final newline) and random edits; every edit is made, the result
// reads back, and every line the edit does not own is kept, in order.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/toml.hpp"
#include "codec/toml_edit.hpp"

namespace toml_editor_property_test {

namespace toml = tavrel::codec::toml;

namespace {

// Makes small random TOML documents, applies one random edit to each through toml::Editor, and
// compares the result with a prediction worked out line by line. A Generator seeded with the
// round's number supplies both the document and the choice of edit. The Document keeps its lines
// apart and labelled, so the test can tell which ones the edit may take away. The output is cut
// back into lines, the lines the edit writes are taken out, and the rest must equal the kept lines
// in order. Blank lines are left out on both sides.
constexpr std::string_view k_mark = "\xEF\xBB\xBF";

enum class Kind { Blank, Comment, Key, Header };

struct Line {
    Kind kind;
    std::string text;
    // The table the line is in (-1: the root); for a header, its own table.
    int table = -1;
    // Filled for Key lines only; the default lets the other kinds be built from three values.
    std::string key = {};
};

struct Document {
    std::vector<Line> lines;
    // Numbers of the tables that have a header, from which the test draws the target of a table
    // edit.
    std::vector<int> tables;
    bool mark = false;
    bool crlf = false;
    bool final_newline = true;

    // The break goes between lines, and after the last one only if final_newline is set: "a" and
    // "b" with crlf and no final newline give "a\r\nb". A document without lines gets no break in
    // either case.
    [[nodiscard]] std::string text() const {
        std::string out = mark ? std::string(k_mark) : std::string();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += lines[i].text;
            if (i + 1 < lines.size() || final_newline)
                out += crlf ? "\r\n" : "\n";
        }
        return out;
    }
};

class Generator {
  public:
    explicit Generator(unsigned seed) : m_rng(seed) {}

    // The distribution includes its upper bound, hence n - 1. n must be at least 1, so the test
    // checks that a list isn't empty before drawing an index from it.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    Document document() {
        Document d;
        d.mark = below(3) == 0;
        d.crlf = below(4) == 0;
        d.final_newline = below(5) != 0;
        // Root lines come first, as in TOML a key after a header belongs to that header's table.
        body(d, -1);
        const int count = below(4);
        for (int t = 0; t < count; ++t) {
            // Comments over a header are the header's own.
            for (int c = below(3); c > 0; --c)
                d.lines.push_back(
                    {Kind::Comment, "# over t" + std::to_string(t) + " " + next(), t});
            // A blank line here parts the comments from the header. owned_by then counts them to
            // the table before, or to none if this is the first header, whatever table number the
            // lines carry.
            if (below(2) == 0)
                d.lines.push_back({Kind::Blank, "", t});
            d.lines.push_back({Kind::Header, "[t" + std::to_string(t) + "]", t});
            d.tables.push_back(t);
            body(d, t);
        }
        return d;
    }

  private:
    void body(Document& d, int table) {
        for (int n = below(4); n > 0; --n) {
            switch (below(3)) {
            case 0:
                d.lines.push_back({Kind::Blank, "", table});
                break;
            case 1:
                d.lines.push_back({Kind::Comment, "# note " + next(), table});
                break;
            default: {
                // Keys, values and notes all draw on one counter, as in "k5 = 6". No key repeats
                // within a document, which would make it invalid, and every non-blank line has a
                // text of its own, so comparing texts is enough to tell lines apart.
                const std::string key = "k" + next();
                d.lines.push_back({Kind::Key, key + " = " + next(), table, key});
            }
            }
        }
    }

    std::string next() { return std::to_string(++m_counter); }

    std::mt19937 m_rng;
    int m_counter = 0;
};

// The non-blank lines of a text, the mark (checked apart) left out.
std::vector<std::string> content_lines(std::string_view text) {
    if (text.starts_with(k_mark))
        text.remove_prefix(k_mark.size());
    std::vector<std::string> out;
    std::size_t p = 0;
    // p may equal the size, which gives an empty last piece that is dropped. For "a\r\n\nb" the
    // pieces are "a\r", "" and "b", and the result is "a" and "b"; p then becomes 6, past the size
    // of 5, and the loop ends.
    while (p <= text.size()) {
        std::size_t lf = text.find('\n', p);
        if (lf == std::string_view::npos)
            lf = text.size();
        std::string line(text.substr(p, lf - p));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
        p = lf + 1;
    }
    return out;
}

// The lines a table owns: its header, the comment lines directly above it, and what follows up
// to the next header's own comments.
std::vector<bool> owned_by(const Document& d, int table) {
    std::vector<bool> owned(d.lines.size(), false);
    for (std::size_t i = 0; i < d.lines.size(); ++i) {
        if (d.lines[i].kind != Kind::Header || d.lines[i].table != table)
            continue;
        std::size_t begin = i;
        while (begin > 0 && d.lines[begin - 1].kind == Kind::Comment)
            --begin;
        std::size_t end = i + 1;
        while (end < d.lines.size() && d.lines[end].kind != Kind::Header)
            ++end;
        // Comments right above the next header go to that header; the last table has no next
        // header and keeps its trailing comments. For "[t0]", "k1 = 2", "# over t1 3", "[t1]", end
        // goes from 3 back to 2, so t0 owns the first two lines and t1 the other two.
        if (end < d.lines.size())
            while (end > i + 1 && d.lines[end - 1].kind == Kind::Comment)
                --end;
        for (std::size_t k = begin; k < end; ++k)
            owned[k] = true;
    }
    return owned;
}

struct Expected {
    std::vector<std::string> kept;
    // Lines the edit writes, left out of the output before comparing.
    std::vector<std::string> added;
};

// Takes out one equal line per entry, so a line written twice leaves a copy behind and fails the
// comparison.
std::vector<std::string> without(std::vector<std::string> lines,
                                 const std::vector<std::string>& added) {
    for (const std::string& a : added) {
        auto it = std::find(lines.begin(), lines.end(), a);
        if (it != lines.end())
            lines.erase(it);
    }
    return lines;
}

TEST(TomlEditorProperty, GeneratedEditsKeepEveryOtherLine) {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        Generator gen(seed);
        const Document d = gen.document();
        const std::string before = d.text();
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + before);
        auto editor = toml::Editor::open(before);
        ASSERT_TRUE(editor) << editor.error().display;

        // The pointers lead into d.lines, which is const and outlives them, so an address can
        // later single out the chosen line.
        std::vector<const Line*> keys;
        for (const Line& l : d.lines)
            if (l.kind == Kind::Key)
                keys.push_back(&l);
        Expected expected;
        auto keep_all_but = [&](auto&& dropped) {
            for (std::size_t i = 0; i < d.lines.size(); ++i)
                if (d.lines[i].kind != Kind::Blank && !dropped(i))
                    expected.kept.push_back(d.lines[i].text);
        };
        tl::expected<void, toml::Error> done;
        std::string what;
        // Choices 0 to 3 need a key or a table to work on. If the document has none, they fall to
        // the last branch, which adds a key, so each seed makes an edit.
        const int choice = gen.below(6);
        if (choice == 0 && !keys.empty()) {
            const Line& k =
                *keys[static_cast<std::size_t>(gen.below(static_cast<int>(keys.size())))];
            what = "replace " + k.key;
            const toml::KeyPath path =
                k.table < 0 ? toml::KeyPath{} : toml::KeyPath{"t" + std::to_string(k.table)};
            done = editor->set(path, k.key, 424242);
            keep_all_but([&](std::size_t i) { return &d.lines[i] == &k; });
            // The counter stays far below 424242, so the new line can't equal a generated one. Its
            // spacing counts too: written otherwise, it would stay in the output and fail the
            // comparison.
            expected.added = {k.key + " = 424242"};
        } else if (choice == 1 && !keys.empty()) {
            const Line& k =
                *keys[static_cast<std::size_t>(gen.below(static_cast<int>(keys.size())))];
            what = "remove " + k.key;
            // remove takes the key as the last part of the path, while set takes the table's path
            // and the key apart.
            toml::KeyPath path{k.key};
            if (k.table >= 0)
                path.insert(path.begin(), "t" + std::to_string(k.table));
            auto removed = editor->remove(path);
            done = removed ? tl::expected<void, toml::Error>()
                           : tl::expected<void, toml::Error>(tl::unexpected(removed.error()));
            keep_all_but([&](std::size_t i) { return &d.lines[i] == &k; });
        } else if ((choice == 2 || choice == 3) && !d.tables.empty()) {
            const int t =
                d.tables[static_cast<std::size_t>(gen.below(static_cast<int>(d.tables.size())))];
            const std::string name = "t" + std::to_string(t);
            const auto owned = owned_by(d, t);
            keep_all_but([&](std::size_t i) { return owned[i]; });
            if (choice == 2) {
                what = "remove table " + name;
                auto removed = editor->remove({name});
                done = removed ? tl::expected<void, toml::Error>()
                               : tl::expected<void, toml::Error>(tl::unexpected(removed.error()));
            } else {
                // The table becomes a root key of its name.
                what = "root key over table " + name;
                done = editor->set({}, name, 7);
                expected.added = {name + " = 7"};
            }
        } else {
            // 4 and 5 mean the root, 0 to 3 a table. Documents have at most t0 to t2, so t3 is
            // always a table the editor has to create, and its header line is then expected as
            // well.
            const int t = gen.below(6);
            what = "new key in t" + std::to_string(t) + " or the root";
            keep_all_but([](std::size_t) { return false; });
            if (t >= 4) {
                done = editor->set({}, "fresh", "x");
                expected.added = {"fresh = \"x\""};
            } else {
                const std::string name = "t" + std::to_string(t);
                done = editor->set({name}, "fresh", "x");
                expected.added = {"fresh = \"x\""};
                if (std::find(d.tables.begin(), d.tables.end(), t) == d.tables.end())
                    expected.added.push_back("[" + name + "]");
            }
        }
        SCOPED_TRACE(what);
        ASSERT_TRUE(done) << done.error().display;
        const std::string& after = editor->text();
        auto reread = toml::parse(after);
        ASSERT_TRUE(reread) << reread.error().display << "\n" << after;
        // The editor's tree and its text must agree after the edit, not only the text be valid.
        EXPECT_EQ(*reread, editor->root()) << after;
        EXPECT_EQ(after.starts_with(k_mark), d.mark) << after;
        EXPECT_EQ(without(content_lines(after), expected.added), expected.kept) << after;
        // The file's line breaks are followed once it has one.
        if (before.find("\r\n") != std::string::npos) {
            // The text before the edit is asked, not d.crlf: a single line without a final newline
            // holds no break, so it can't tell the editor which kind to use.
            for (std::size_t p = after.find('\n'); p != std::string::npos;
                 p = after.find('\n', p + 1))
                ASSERT_TRUE(p > 0 && after[p - 1] == '\r') << after;
        }
    }
}

} // namespace
} // namespace toml_editor_property_test
