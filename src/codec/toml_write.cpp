// The TOML writer. Layout: a table's plain values as `key = value` right under its header, then
// its sub-tables as `[a.b]` sections and its arrays of tables as `[[a]]` sections; a table that
// holds only sub-tables gets no header of its own, an empty one a bare header; a blank line
// before every header but the first line of the text; arrays of two or more values one element
// per line, indented by four spaces, each followed by a comma.
#include <algorithm>
#include <cmath>

#include "codec/json.hpp"
#include "codec/toml.hpp"
#include "codec/toml_detail.hpp"

namespace tavrel::codec::toml {
namespace {

struct WriteFailure {
    std::string message;
};

bool is_array_of_tables(const Item& item) {
    if (!item.is_array() || item.as_array().kind() != ArrayKind::OfTables)
        return false;
    const Array& a = item.as_array();
    // An empty one has no `[[x]]` form; it is written as `x = []`.
    return !a.empty() &&
           std::all_of(a.begin(), a.end(), [](const Item& e) { return e.is_table(); });
}

class Writer {
  public:
    Writer(WriteOptions options, std::vector<std::string> path)
        : m_options(options), m_path(std::move(path)) {}

    std::string take() { return std::move(m_out); }
    [[nodiscard]] const std::vector<std::string>& path() const { return m_path; }

    void section(const Table& t, bool array_element) {
        std::vector<const Entry*> values;
        std::vector<const Entry*> sections;
        for (const Entry& e : t) {
            (detail::written_as_value(e.value) ? values : sections).push_back(&e);
        }
        if (m_options.sorted_keys) {
            auto by_key = [](const Entry* a, const Entry* b) { return a->key < b->key; };
            std::sort(values.begin(), values.end(), by_key);
            // Arrays of tables before sub-tables, each group by key.
            std::sort(sections.begin(), sections.end(), [&](const Entry* a, const Entry* b) {
                bool aa = a->value.is_array();
                bool ba = b->value.is_array();
                return aa != ba ? aa : by_key(a, b);
            });
        }
        if (!m_path.empty() && (array_element || !values.empty() || t.empty())) {
            if (!m_out.empty())
                m_out += '\n';
            m_out += array_element ? "[[" : "[";
            for (const std::string& k : m_path)
                check_utf8(k, "key");
            m_out += join_keys(m_path);
            m_out += array_element ? "]]\n" : "]\n";
        }
        for (const Entry* e : values) {
            m_path.push_back(e->key);
            key(e->key);
            m_out += " = ";
            line_value(e->value);
            m_out += '\n';
            m_path.pop_back();
        }
        for (const Entry* e : sections) {
            m_path.push_back(e->key);
            if (e->value.is_table()) {
                section(e->value.as_table(), false);
            } else {
                for (const Item& element : e->value.as_array())
                    section(element.as_table(), true);
            }
            m_path.pop_back();
        }
    }

    void line_value(const Item& item) {
        if (item.is_array() && item.as_array().size() >= 2) {
            m_out += "[\n";
            for (const Item& e : item.as_array()) {
                m_out += "    ";
                inline_value(e);
                m_out += ",\n";
            }
            m_out += ']';
            return;
        }
        inline_value(item);
    }

    void inline_value(const Item& item) {
        switch (item.kind()) {
        case ItemKind::String:
            check_utf8(item.as_string(), "string");
            detail::write_basic_string(m_out, item.as_string());
            return;
        case ItemKind::Integer:
            m_out += std::to_string(item.as_integer());
            return;
        case ItemKind::Float:
            write_float(item.as_float());
            return;
        case ItemKind::Boolean:
            m_out += item.as_boolean() ? "true" : "false";
            return;
        case ItemKind::Datetime: {
            const Datetime& d = item.as_datetime();
            // The text as read keeps its spelling; one that no longer matches the fields (or a
            // value made in code) is written from the fields.
            auto read = d.text.empty() ? std::nullopt : Datetime::parse(d.text);
            m_out += read && *read == d ? d.text : d.to_string();
            return;
        }
        case ItemKind::Array: {
            m_out += '[';
            bool first = true;
            for (const Item& e : item.as_array()) {
                if (!first)
                    m_out += ", ";
                first = false;
                inline_value(e);
            }
            m_out += ']';
            return;
        }
        case ItemKind::Table: {
            const Table& t = item.as_table();
            if (t.empty()) {
                m_out += "{}";
                return;
            }
            std::vector<const Entry*> entries;
            for (const Entry& e : t)
                entries.push_back(&e);
            if (m_options.sorted_keys) {
                std::sort(entries.begin(), entries.end(),
                          [](const Entry* a, const Entry* b) { return a->key < b->key; });
            }
            m_out += "{ ";
            bool first = true;
            for (const Entry* e : entries) {
                if (!first)
                    m_out += ", ";
                first = false;
                m_path.push_back(e->key);
                key(e->key);
                m_out += " = ";
                inline_value(e->value);
                m_path.pop_back();
            }
            m_out += " }";
            return;
        }
        }
    }

  private:
    void key(const std::string& k) {
        check_utf8(k, "key");
        m_out += quote_key(k);
    }

    void write_float(double d) {
        // The sign of a NaN is not kept: "-nan" reads back as the same NaN for every reader.
        if (std::isnan(d))
            m_out += "nan";
        else if (std::isinf(d))
            m_out += d < 0 ? "-inf" : "inf";
        else
            json::write_double(m_out, d);
    }

    static void check_utf8(std::string_view s, std::string_view what) {
        if (!detail::is_valid_utf8(s)) {
            throw WriteFailure{"invalid UTF-8 in " + std::string(what)};
        }
    }

    WriteOptions m_options;
    std::vector<std::string> m_path;
    std::string m_out;
};

template <class F> tl::expected<std::string, Error> run(Writer& w, F&& f) {
    try {
        f();
        return w.take();
    } catch (const WriteFailure& failure) {
        return tl::unexpected(Error{failure.message, Span{},
                                    display_error_at_path(failure.message, join_keys(w.path()))});
    }
}

} // namespace

namespace detail {

bool written_as_value(const Item& item) {
    if (item.is_table())
        return item.as_table().is_inline();
    return !is_array_of_tables(item);
}

tl::expected<std::string, Error>
write_sections(const Item& item, const std::vector<std::string>& path, WriteOptions options) {
    Writer w(options, path);
    return run(w, [&] {
        if (item.is_table()) {
            w.section(item.as_table(), false);
        } else {
            for (const Item& element : item.as_array())
                w.section(element.as_table(), true);
        }
    });
}

tl::expected<std::string, Error> write_line_value(const Item& item, WriteOptions options) {
    Writer w(options, {});
    return run(w, [&] { w.line_value(item); });
}

tl::expected<std::string, Error> write_inline_value(const Item& item, WriteOptions options) {
    Writer w(options, {});
    return run(w, [&] { w.inline_value(item); });
}

} // namespace detail

tl::expected<std::string, Error> write(const Table& root, WriteOptions options) {
    Writer w(options, {});
    return run(w, [&] { w.section(root, false); });
}

} // namespace tavrel::codec::toml
