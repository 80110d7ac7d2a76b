// The format-preserving TOML editor: an edit becomes a few splices of the original text, placed
// by the reader's outline (headers and comments) and the spans of the tree.
#include "codec/toml_edit.hpp"

#include <algorithm>
#include <optional>

namespace tavrel::codec::toml {
namespace {

struct Splice {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

struct EditFailure {
    Error error;
};

[[noreturn]] void refuse(std::string message) {
    Error e{message, Span{}, message};
    throw EditFailure{std::move(e)};
}

std::string unwrap(tl::expected<std::string, Error> written) {
    if (!written)
        throw EditFailure{std::move(written.error())};
    return std::move(*written);
}

KeyPath prefix(const KeyPath& p, std::size_t n) {
    return KeyPath(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
}

KeyPath plus(KeyPath p, std::string key) {
    p.push_back(std::move(key));
    return p;
}

bool starts_with(const KeyPath& p, const KeyPath& head) {
    return p.size() >= head.size() && std::equal(head.begin(), head.end(), p.begin());
}

// Spans of the values written on key-value lines of this table: its own and those of the
// tables its dotted keys make (sections below it are elsewhere).
void collect_leaves(const Table& t, std::vector<Span>& out) {
    for (const Entry& e : t) {
        if (e.value.is_table() && e.value.as_table().kind() == TableKind::Dotted) {
            collect_leaves(e.value.as_table(), out);
        } else if (detail::written_as_value(e.value)) {
            out.push_back(e.value.span());
        }
    }
}

std::optional<Span> last_leaf(const Table& t, const std::string* excluded) {
    std::optional<Span> last;
    for (const Entry& e : t) {
        if (excluded && e.key == *excluded)
            continue;
        std::vector<Span> spans;
        if (e.value.is_table() && e.value.as_table().kind() == TableKind::Dotted) {
            collect_leaves(e.value.as_table(), spans);
        } else if (detail::written_as_value(e.value)) {
            spans.push_back(e.value.span());
        }
        for (const Span& s : spans) {
            if (!last || s.end > last->end)
                last = s;
        }
    }
    return last;
}

// Where an entry of an inline table starts and ends in the text.
Span entry_extent(const Entry& e) {
    Span s{e.key_span.begin, e.value.span().end};
    if (e.value.is_table() && e.value.as_table().kind() == TableKind::Dotted) {
        std::vector<Span> spans;
        collect_leaves(e.value.as_table(), spans);
        for (const Span& l : spans)
            s.end = std::max(s.end, l.end);
    }
    return s;
}

class Plan {
  public:
    Plan(const std::string& text, const Table& root, const detail::Outline& outline,
         WriteOptions options)
        : m_text(text), m_root(root), m_outline(outline), m_options(options) {
        const std::size_t lf = text.find('\n');
        m_nl = lf != std::string::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
        // A byte-order mark stays first: the first line starts after it, so nothing is written
        // before it, removing the first line keeps it, and a comment right after it is seen.
        if (text.starts_with("\xEF\xBB\xBF"))
            m_start = 3;
    }

    void set(const KeyPath& path, const std::string& key, const Item& value) {
        Walk w = walk(path);
        if (w.inline_table) {
            inline_set(*w.inline_table, KeyPath(path.begin() + w.inline_at + 1, path.end()), key,
                       value);
        } else if (w.missing) {
            Table wrapper;
            wrapper.set(key, value);
            insert_section(section_point(prefix(path, w.chain.size() - 1), nullptr),
                           sections(Item(wrapper), path));
        } else {
            set_in_table(w.chain, path, key, value);
        }
    }

    bool remove(const KeyPath& path) {
        const KeyPath parent = prefix(path, path.size() - 1);
        const std::string& key = path.back();
        Walk w = walk(parent);
        if (w.inline_table) {
            return inline_remove(
                *w.inline_table,
                plus(KeyPath(parent.begin() + w.inline_at + 1, parent.end()), key));
        }
        if (w.missing)
            return false;
        const Entry* e = w.chain.back()->find_entry(key);
        if (!e)
            return false;
        remove_all(path, e->value);
        return true;
    }

    std::string apply() const {
        std::vector<Splice> sorted = m_splices;
        // At one place an insertion goes before a removal starting there.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Splice& a, const Splice& b) {
            if (a.begin != b.begin)
                return a.begin < b.begin;
            return a.end == a.begin && b.end != b.begin;
        });
        std::string out;
        std::size_t cursor = 0;
        for (const Splice& s : sorted) {
            if (s.begin < cursor) {
                // Removals may overlap (a section and the blank lines before it); nothing may
                // be written into a removed stretch.
                if (!s.text.empty())
                    refuse("edits overlap");
                cursor = std::max(cursor, s.end);
                continue;
            }
            out.append(m_text, cursor, s.begin - cursor);
            out += s.text;
            cursor = s.end;
        }
        out.append(m_text, cursor, std::string::npos);
        // A file that did not end with a line break still does not.
        if (m_text.size() > m_start && !ends_with_newline() && !out.empty() && out.back() == '\n') {
            out.pop_back();
            if (!out.empty() && out.back() == '\r')
                out.pop_back();
        }
        return out;
    }

  private:
    struct Walk {
        // chain[i] is the table at path[0..i).
        std::vector<const Table*> chain;
        const Table* inline_table = nullptr;
        // The inline table is the one at path[0..inline_at].
        std::size_t inline_at = 0;
        bool missing = false;
    };

    Walk walk(const KeyPath& path) const {
        Walk w;
        w.chain.push_back(&m_root);
        for (std::size_t i = 0; i < path.size(); ++i) {
            const Item* e = w.chain.back()->find(path[i]);
            if (!e) {
                w.missing = true;
                return w;
            }
            if (e->is_table()) {
                if (e->as_table().is_inline()) {
                    w.inline_table = &e->as_table();
                    w.inline_at = i;
                    return w;
                }
                w.chain.push_back(&e->as_table());
                continue;
            }
            const std::string at = join_keys(prefix(path, i + 1));
            if (e->is_array() && e->as_array().kind() == ArrayKind::OfTables) {
                refuse("cannot edit inside the array of tables `" + at + "`");
            }
            refuse("`" + at + "` is not a table");
        }
        return w;
    }

    void set_in_table(const std::vector<const Table*>& chain, const KeyPath& path,
                      const std::string& key, const Item& value) {
        const Entry* e = chain.back()->find_entry(key);
        const KeyPath full = plus(path, key);
        const bool as_value = detail::written_as_value(value);
        if (!e) {
            if (as_value)
                insert_key_value(chain, path, key, value, nullptr);
            else
                insert_section(section_point(path, nullptr), sections(value, full));
            return;
        }
        if (detail::written_as_value(e->value)) {
            if (as_value) {
                replace(e->value.span(), line_value(value));
            } else {
                remove_key_value_line(e->value.span());
                insert_section(section_point(path, &full), sections(value, full));
            }
            return;
        }
        if (as_value) {
            remove_all(full, e->value);
            insert_key_value(chain, path, key, value, &key);
            return;
        }
        replace_sections(path, full, e->value, value);
    }

    // A table or array of tables written as sections takes the place of another one.
    void replace_sections(const KeyPath& parent, const KeyPath& full, const Item& old,
                          const Item& value) {
        std::string text = sections(value, full);
        if (old.is_table() && old.as_table().kind() == TableKind::Dotted) {
            remove_all(full, old);
            insert_section(section_point(parent, &full), text);
            return;
        }
        const std::vector<std::size_t> under = headers_under(full);
        if (under.empty())
            refuse("no header found for `" + join_keys(full) + "`");
        // A standard table keeps the place of its own header (sub-sections may come first);
        // an implicit table or an array of tables that of its first section.
        std::size_t anchor = under.front();
        if (old.is_table() && old.as_table().kind() == TableKind::Standard) {
            for (std::size_t i : under) {
                const detail::Header& h = m_outline.headers[i];
                if (h.path == full && !h.array)
                    anchor = i;
            }
        }
        for (std::size_t i : under) {
            if (i != anchor)
                remove_region(i);
        }
        const std::size_t begin = line_start(m_outline.headers[anchor].span.begin);
        replace(Span{begin, content_end(begin, region_end(anchor))}, text);
    }

    void remove_all(const KeyPath& full, const Item& item) {
        if (detail::written_as_value(item)) {
            remove_key_value_line(item.span());
            return;
        }
        if (item.is_table() && item.as_table().kind() == TableKind::Dotted) {
            std::vector<Span> spans;
            collect_leaves(item.as_table(), spans);
            for (const Span& s : spans)
                remove_key_value_line(s);
        }
        for (std::size_t i : headers_under(full))
            remove_region(i);
    }

    void insert_key_value(const std::vector<const Table*>& chain, const KeyPath& path,
                          const std::string& key, const Item& value, const std::string* excluded) {
        const Table& t = *chain.back();
        if (t.kind() == TableKind::Implicit) {
            // No header to write under yet: one goes before the first section below it that
            // stays, else after the last section below its parent.
            Table wrapper;
            wrapper.set(key, value);
            const KeyPath full = plus(path, key);
            std::size_t at = section_point(path, &full);
            for (std::size_t i : headers_under(path)) {
                if (!excluded || !starts_with(m_outline.headers[i].path, full)) {
                    at = attached_start(line_start(m_outline.headers[i].span.begin));
                    break;
                }
            }
            insert_section(at, sections(Item(wrapper), path));
            return;
        }
        // Dotted tables are written to by a dotted key from the table that holds their lines.
        std::size_t owner = chain.size() - 1;
        while (owner > 0 && chain[owner]->kind() == TableKind::Dotted)
            --owner;
        const KeyPath relative = plus(KeyPath(path.begin() + owner, path.end()), key);
        const std::string line = join_keys(relative) + " = " + line_value(value);

        std::optional<Span> last = last_leaf(t, excluded);
        if (!last && t.kind() == TableKind::Dotted)
            last = last_leaf(t, nullptr);
        if (last) {
            const std::size_t ls = line_start(last->begin);
            std::size_t indent_end = ls;
            while (indent_end < m_text.size() &&
                   (m_text[indent_end] == ' ' || m_text[indent_end] == '\t')) {
                ++indent_end;
            }
            insert_line(next_line(last->end), m_text.substr(ls, indent_end - ls) + line);
            return;
        }
        if (chain.size() == 1) {
            // A table of that name being removed no longer bounds the root.
            const KeyPath* removed = nullptr;
            KeyPath full;
            if (excluded) {
                full = {*excluded};
                removed = &full;
            }
            const std::size_t at = root_end(removed);
            if (at == m_text.size()) {
                insert_line(at, line);
            } else {
                // Before the first header (or the comments over it), with a blank line between.
                std::string s = line + "\n";
                if (!is_blank_line(at))
                    s += "\n";
                add(at, at, s);
            }
            return;
        }
        for (std::size_t i : headers_under(path)) {
            const detail::Header& h = m_outline.headers[i];
            if (h.path == path && !h.array) {
                insert_line(next_line(h.span.end), line);
                return;
            }
        }
        refuse("no header found for `" + join_keys(path) + "`");
    }

    // ---- inline tables

    void inline_set(const Table& table, const KeyPath& rest, const std::string& key,
                    const Item& value) {
        const Table* t = &table;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            const Entry* e = t->find_entry(rest[i]);
            if (!e) {
                Item wrapped{Table(TableKind::Inline)};
                wrapped.as_table().set(key, value);
                for (std::size_t j = rest.size(); j-- > i + 1;) {
                    Item outer{Table(TableKind::Inline)};
                    outer.as_table().set(rest[j], std::move(wrapped));
                    wrapped = std::move(outer);
                }
                inline_append(*t, rest[i], wrapped);
                return;
            }
            t = inline_child(*e);
        }
        const Entry* e = t->find_entry(key);
        if (!e) {
            inline_append(*t, key, value);
            return;
        }
        refuse_dotted_in_inline(*e);
        replace(e->value.span(), inline_value(value));
    }

    bool inline_remove(const Table& table, const KeyPath& rest) {
        const Table* t = &table;
        for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
            const Entry* e = t->find_entry(rest[i]);
            if (!e)
                return false;
            t = inline_child(*e);
        }
        const Entry* e = t->find_entry(rest.back());
        if (!e)
            return false;
        refuse_dotted_in_inline(*e);
        // The commas go with the entry: the one after it, or the one before the last entry.
        std::vector<Span> extents;
        for (const Entry& other : *t)
            extents.push_back(entry_extent(other));
        std::sort(extents.begin(), extents.end(),
                  [](const Span& a, const Span& b) { return a.begin < b.begin; });
        const Span mine = entry_extent(*e);
        auto it = std::find_if(extents.begin(), extents.end(),
                               [&](const Span& s) { return s.begin == mine.begin; });
        if (extents.size() == 1) {
            const Item* self = find_item_with_table(t);
            replace(self->span(), "{}");
        } else if (it + 1 != extents.end()) {
            add(mine.begin, (it + 1)->begin, "");
        } else {
            add((it - 1)->end, mine.end, "");
        }
        return true;
    }

    const Table* inline_child(const Entry& e) const {
        refuse_dotted_in_inline(e);
        if (!e.value.is_table())
            refuse("`" + e.key + "` is not a table");
        return &e.value.as_table();
    }

    static void refuse_dotted_in_inline(const Entry& e) {
        if (e.value.is_table() && e.value.as_table().kind() == TableKind::Dotted) {
            refuse("cannot edit `" + quote_key(e.key) +
                   "`: it is made by dotted keys inside an inline table");
        }
    }

    void inline_append(const Table& t, const std::string& key, const Item& value) {
        const std::string entry = quote_key(key) + " = " + inline_value(value);
        if (t.empty()) {
            replace(find_item_with_table(&t)->span(), "{ " + entry + " }");
            return;
        }
        std::size_t end = 0;
        for (const Entry& e : t)
            end = std::max(end, entry_extent(e).end);
        add(end, end, ", " + entry);
    }

    // The item that holds this table (an inline table's span is its item's).
    const Item* find_item_with_table(const Table* t) const {
        const Item* found = nullptr;
        auto visit = [&](auto&& self, const Item& item) -> void {
            if (found)
                return;
            if (item.is_table()) {
                if (&item.as_table() == t) {
                    found = &item;
                    return;
                }
                for (const Entry& e : item.as_table())
                    self(self, e.value);
            } else if (item.is_array()) {
                for (const Item& e : item.as_array())
                    self(self, e);
            }
        };
        for (const Entry& e : m_root)
            visit(visit, e.value);
        if (!found)
            refuse("inline table not found");
        return found;
    }

    // ---- places in the text

    [[nodiscard]] bool ends_with_newline() const {
        return !m_text.empty() && m_text.back() == '\n';
    }

    [[nodiscard]] std::size_t line_start(std::size_t p) const {
        while (p > m_start && m_text[p - 1] != '\n')
            --p;
        return std::max(p, m_start);
    }

    // The start of the line after the one holding p.
    [[nodiscard]] std::size_t next_line(std::size_t p) const {
        const std::size_t lf = m_text.find('\n', p);
        return lf == std::string::npos ? m_text.size() : lf + 1;
    }

    [[nodiscard]] bool is_blank_line(std::size_t ls) const {
        std::size_t p = ls;
        while (p < m_text.size() && (m_text[p] == ' ' || m_text[p] == '\t'))
            ++p;
        return p >= m_text.size() || m_text[p] == '\n' || m_text.compare(p, 2, "\r\n") == 0;
    }

    [[nodiscard]] bool is_comment_line(std::size_t ls) const {
        std::size_t p = ls;
        while (p < m_text.size() && (m_text[p] == ' ' || m_text[p] == '\t'))
            ++p;
        // A '#' counts only where the reader saw a comment (not inside a multi-line string).
        return p < m_text.size() && m_text[p] == '#' &&
               std::binary_search(m_outline.comments.begin(), m_outline.comments.end(), p);
    }

    // The first of the comment lines directly above the line at ls (ls itself when none).
    [[nodiscard]] std::size_t attached_start(std::size_t ls) const {
        while (ls > m_start) {
            const std::size_t prev = line_start(ls - 1);
            if (!is_comment_line(prev))
                break;
            ls = prev;
        }
        return ls;
    }

    // A section runs from its header line to the comments over the next header.
    [[nodiscard]] std::size_t region_end(std::size_t i) const {
        if (i + 1 >= m_outline.headers.size())
            return m_text.size();
        return attached_start(line_start(m_outline.headers[i + 1].span.begin));
    }

    // Where the root's key lines end: at the comments over the first header, leaving out the
    // headers under `excluded` (being removed).
    [[nodiscard]] std::size_t root_end(const KeyPath* excluded = nullptr) const {
        for (const detail::Header& h : m_outline.headers) {
            if (!excluded || !starts_with(h.path, *excluded))
                return attached_start(line_start(h.span.begin));
        }
        return m_text.size();
    }

    // The end of the last line in [begin, end) that is not blank.
    [[nodiscard]] std::size_t content_end(std::size_t begin, std::size_t end) const {
        std::size_t p = end;
        while (p > begin) {
            const std::size_t ls = line_start(p - 1);
            if (ls < begin || !is_blank_line(ls))
                break;
            p = ls;
        }
        return p;
    }

    [[nodiscard]] std::vector<std::size_t> headers_under(const KeyPath& path) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < m_outline.headers.size(); ++i) {
            if (starts_with(m_outline.headers[i].path, path))
                out.push_back(i);
        }
        return out;
    }

    // Where a new section below `parent` goes: after the last section below it (leaving out
    // those under `excluded`, which are being removed), else at the end of the text.
    [[nodiscard]] std::size_t section_point(const KeyPath& parent, const KeyPath* excluded) const {
        if (parent.empty())
            return m_text.size();
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < m_outline.headers.size(); ++i) {
            const KeyPath& p = m_outline.headers[i].path;
            if (starts_with(p, parent) && !(excluded && starts_with(p, *excluded)))
                last = i;
        }
        if (!last)
            return m_text.size();
        return content_end(line_start(m_outline.headers[*last].span.begin), region_end(*last));
    }

    // ---- splices

    [[nodiscard]] std::string converted(std::string s) const {
        if (m_nl == "\n")
            return s;
        std::string out;
        out.reserve(s.size() + s.size() / 16);
        for (char c : s) {
            if (c == '\n')
                out += "\r\n";
            else
                out += c;
        }
        return out;
    }

    void add(std::size_t begin, std::size_t end, std::string text) {
        m_splices.push_back(Splice{begin, end, converted(std::move(text))});
    }

    void replace(Span span, std::string text) { add(span.begin, span.end, std::move(text)); }

    // One line at a line start, or after the last line of a text without a final newline.
    void insert_line(std::size_t at, const std::string& line) {
        if (at == m_text.size() && m_text.size() > m_start && !ends_with_newline()) {
            add(at, at, "\n" + line);
        } else {
            add(at, at, line + "\n");
        }
    }

    void insert_section(std::size_t at, std::string text) {
        std::string before;
        std::string after;
        if (at > m_start) {
            if (m_text[at - 1] != '\n')
                before = "\n\n";
            else if (!is_blank_line(line_start(at - 1)))
                before = "\n";
        }
        if (at < m_text.size() && !is_blank_line(at))
            after = "\n";
        add(at, at, before + text + after);
    }

    void remove_key_value_line(Span value) {
        add(line_start(value.begin), next_line(value.end), "");
    }

    void remove_region(std::size_t i) {
        std::size_t begin = attached_start(line_start(m_outline.headers[i].span.begin));
        const std::size_t end = region_end(i);
        if (end == m_text.size()) {
            // Nothing follows: the blank lines that set it apart go too.
            while (begin > m_start && is_blank_line(line_start(begin - 1)))
                begin = line_start(begin - 1);
        }
        add(begin, end, "");
    }

    std::string sections(const Item& item, const KeyPath& path) const {
        return unwrap(detail::write_sections(item, path, m_options));
    }
    std::string line_value(const Item& item) const {
        return unwrap(detail::write_line_value(item, m_options));
    }
    std::string inline_value(const Item& item) const {
        return unwrap(detail::write_inline_value(item, m_options));
    }

    const std::string& m_text;
    const Table& m_root;
    const detail::Outline& m_outline;
    WriteOptions m_options;
    std::string m_nl;
    // Where the first line starts: after a byte-order mark.
    std::size_t m_start = 0;
    std::vector<Splice> m_splices;
};

// Removes the entry at `path` and the tables above it that only it kept in being: an implicit
// or dotted table has no text of its own, so it goes with its last entry.
void erase_and_prune(Table& root, const KeyPath& path) {
    std::vector<Table*> chain{&root};
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        chain.push_back(&chain.back()->find(path[i])->as_table());
    }
    chain.back()->erase(path.back());
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
        const Table& t = *chain[i];
        if (!t.empty() || (t.kind() != TableKind::Implicit && t.kind() != TableKind::Dotted))
            break;
        chain[i - 1]->erase(path[i - 1]);
    }
}

Table* open_tables(Table& root, const KeyPath& path) {
    Table* t = &root;
    for (const std::string& k : path) {
        Item* e = t->find(k);
        if (!e)
            e = &t->set(k, Table());
        t = &e->as_table();
    }
    return t;
}

} // namespace

Editor::Editor(std::string text, Table root, detail::Outline outline, WriteOptions options)
    : m_text(std::move(text)), m_root(std::move(root)), m_outline(std::move(outline)),
      m_options(options) {}

tl::expected<Editor, Error> Editor::open(std::string text, WriteOptions options) {
    detail::Outline outline;
    auto root = detail::parse(text, &outline);
    if (!root)
        return tl::unexpected(std::move(root.error()));
    return Editor(std::move(text), std::move(*root), std::move(outline), options);
}

namespace {

// The new text is kept only when it reads back as the tree the edit asked for.
template <class Make, class Expect>
tl::expected<std::string, Error> attempt(Make&& make, Expect&& expected, detail::Outline& outline,
                                         Table& tree) {
    std::string text;
    try {
        text = make();
    } catch (const EditFailure& f) {
        return tl::unexpected(f.error);
    }
    auto parsed = detail::parse(text, &outline);
    if (!parsed) {
        std::string m = "the edit would make the document invalid: " + parsed.error().message;
        return tl::unexpected(Error{m, Span{}, m});
    }
    if (!(*parsed == expected)) {
        std::string m = "the edit would change more than asked";
        return tl::unexpected(Error{m, Span{}, m});
    }
    tree = std::move(*parsed);
    return text;
}

} // namespace

tl::expected<void, Error> Editor::set(const KeyPath& table_path, std::string_view key,
                                      const Item& value) {
    Table expected = m_root;
    const std::string k(key);
    detail::Outline outline;
    Table tree;
    auto text = attempt(
        [&] {
            Plan plan(m_text, m_root, m_outline, m_options);
            plan.set(table_path, k, value);
            open_tables(expected, table_path)->set(k, value);
            return plan.apply();
        },
        expected, outline, tree);
    if (!text)
        return tl::unexpected(std::move(text.error()));
    m_text = std::move(*text);
    m_root = std::move(tree);
    m_outline = std::move(outline);
    return {};
}

tl::expected<void, Error> Editor::set_table(const KeyPath& path, const Table& table) {
    if (path.empty()) {
        std::string m = "cannot replace the document root";
        return tl::unexpected(Error{m, Span{}, m});
    }
    Table section = table;
    if (section.is_inline())
        section.set_kind(TableKind::Standard);
    return set(KeyPath(path.begin(), path.end() - 1), path.back(), Item(std::move(section)));
}

tl::expected<bool, Error> Editor::remove(const KeyPath& path) {
    if (path.empty()) {
        std::string m = "cannot remove the document root";
        return tl::unexpected(Error{m, Span{}, m});
    }
    Table expected = m_root;
    bool removed = false;
    detail::Outline outline;
    Table tree;
    auto text = attempt(
        [&] {
            Plan plan(m_text, m_root, m_outline, m_options);
            removed = plan.remove(path);
            if (removed)
                erase_and_prune(expected, path);
            return plan.apply();
        },
        expected, outline, tree);
    if (!text)
        return tl::unexpected(std::move(text.error()));
    if (!removed)
        return false;
    m_text = std::move(*text);
    m_root = std::move(tree);
    m_outline = std::move(outline);
    return true;
}

} // namespace tavrel::codec::toml
