// The toml-test cases for TOML 1.0 (tests/fixtures/toml-test), and Python's tomllib as a second
// reader of what our writer and editor produce.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "codec/toml.hpp"
#include "codec/toml_edit.hpp"
#include "support/paths.hpp"

namespace toml_conformance_test {

namespace toml = tavrel::codec::toml;
namespace json = tavrel::codec::json;
namespace fs = std::filesystem;

namespace {

// Checks the TOML parser, writer and editor against the toml-test fixtures and against a second
// parser. list_cases picks the documents, toml::parse reads them, and mismatch walks the resulting
// tree beside a tagged JSON tree, in which a scalar is an object holding its type and its value as
// strings. The same walk serves the suite's own JSON files and the output of a small Python script
// that tags its values the same way. For the Python comparison all texts are first gathered as
// files in a TempDir, then read in two runs, so the directory has to outlive both.
const fs::path k_suite = tavrel::testing::fixtures_dir() / "toml-test";

// Binary mode keeps line breaks and other bytes as they are in the file. A file that can't be
// opened gives an empty string, not an error; an unreadable case list therefore shows up as too
// few cases in the count checks of the tests.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The suite's own list of the files that belong to TOML 1.0, split by what they hold.
struct Cases {
    std::vector<std::string> valid;   // "valid/x/y" without extension
    std::vector<std::string> invalid; // "invalid/x/y.toml"
};

// Entries with another extension or prefix are passed over. Valid names lose their last five
// characters because callers build two file names from one stem: "valid/x/y.toml" (14 characters)
// becomes "valid/x/y" (9), to which ".toml" and ".json" are added. Invalid names stay whole, as
// they have no JSON beside them to look up.
Cases list_cases() {
    Cases cases;
    std::istringstream list(read_file(k_suite / "files-toml-1.0.0"));
    for (std::string line; std::getline(list, line);) {
        if (line.size() > 5 && line.ends_with(".toml")) {
            if (line.starts_with("valid/"))
                cases.valid.push_back(line.substr(0, line.size() - 5));
            else if (line.starts_with("invalid/"))
                cases.invalid.push_back(line);
        }
    }
    return cases;
}

// The names have to equal those in the suite's JSON and in the Python script letter for letter,
// since mismatch compares them as strings. Tables and arrays fall through to "?", but mismatch has
// dealt with both before it asks for a tag.
std::string tag_of(const toml::Item& item) {
    switch (item.kind()) {
    case toml::ItemKind::String:
        return "string";
    case toml::ItemKind::Integer:
        return "integer";
    case toml::ItemKind::Float:
        return "float";
    case toml::ItemKind::Boolean:
        return "bool";
    case toml::ItemKind::Datetime:
        switch (item.as_datetime().kind) {
        case toml::DatetimeKind::OffsetDateTime:
            return "datetime";
        case toml::DatetimeKind::LocalDateTime:
            return "datetime-local";
        case toml::DatetimeKind::LocalDate:
            return "date-local";
        case toml::DatetimeKind::LocalTime:
            return "time-local";
        }
        break;
    default:
        break;
    }
    return "?";
}

// std::from_chars takes no leading plus, so "+1.5" is cut to "1.5" first. The whole string must be
// used up: "1.5x" stops at the x and gives nullopt instead of 1.5.
std::optional<double> read_double(std::string s) {
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    if (s == "nan" || s == "-nan")
        return std::nan("");
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size())
        return std::nullopt;
    return d;
}

// Compares by value, not by spelling, as one number can be written in several ways: "1e3" and
// "1000.0" both match a float item of 1000. mismatch has matched the tags by then, so the item's
// kind alone decides how the text is read.
bool same_scalar(const toml::Item& item, const std::string& value) {
    switch (item.kind()) {
    case toml::ItemKind::String:
        return item.as_string() == value;
    case toml::ItemKind::Integer: {
        std::int64_t v = 0;
        auto r = std::from_chars(value.data(), value.data() + value.size(), v);
        return r.ec == std::errc{} && v == item.as_integer();
    }
    case toml::ItemKind::Float: {
        auto d = read_double(value);
        // NaN is unequal even to itself, so two NaNs need a test of their own to count as the
        // same.
        return d && (*d == item.as_float() || (std::isnan(*d) && std::isnan(item.as_float())));
    }
    case toml::ItemKind::Boolean:
        return value == (item.as_boolean() ? "true" : "false");
    case toml::ItemKind::Datetime: {
        auto d = toml::Datetime::parse(value);
        return d && *d == item.as_datetime();
    }
    default:
        return false;
    }
}

// Empty when `item` holds what the tagged JSON of toml-test says (member order aside), else
// where and how they differ.
std::string mismatch(const toml::Item& item, const json::Value& expected, const std::string& at) {
    // The item's kind picks the branch, not the shape of the JSON. A TOML table that happens to
    // have the keys "type" and "value" is thus still compared as a table, and not mistaken for a
    // tagged scalar.
    if (item.is_table()) {
        if (!expected.is_object())
            return at + ": a table where the JSON has no object";
        const toml::Table& t = item.as_table();
        // Equal sizes plus finding every expected key are enough to show that the key sets agree,
        // without a second loop the other way. With {a, b} against {a, c} both sizes are 2, and
        // the lookup of c fails.
        if (t.size() != expected.as_object().size()) {
            return at + ": " + std::to_string(t.size()) + " keys, expected " +
                   std::to_string(expected.as_object().size());
        }
        for (const json::Member& m : expected.as_object()) {
            const toml::Item* v = t.find(m.key);
            if (!v)
                return at + ": no key `" + m.key + "`";
            std::string d = mismatch(*v, m.value, at + "." + m.key);
            if (!d.empty())
                return d;
        }
        return "";
    }
    if (item.is_array()) {
        if (!expected.is_array())
            return at + ": an array where the JSON has none";
        const toml::Array& a = item.as_array();
        if (a.size() != expected.as_array().size())
            return at + ": array length differs";
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::string d =
                mismatch(a[i], expected.as_array()[i], at + "[" + std::to_string(i) + "]");
            if (!d.empty())
                return d;
        }
        return "";
    }
    const json::Value* type = expected.find("type");
    const json::Value* value = expected.find("value");
    if (!type || !value || !type->is_string() || !value->is_string()) {
        return at + ": a value where the JSON has no tagged value";
    }
    if (type->as_string() != tag_of(item)) {
        return at + ": type " + tag_of(item) + ", expected " + type->as_string();
    }
    if (!same_scalar(item, value->as_string())) {
        return at + ": value differs from " + value->as_string();
    }
    return "";
}

// Wraps the root table in an Item so that the recursion can start on it. Places in messages grow
// from "root", as in root.servers[1].nested.
std::string mismatch(const toml::Table& root, const json::Value& expected) {
    return mismatch(toml::Item(root), expected, "root");
}

// ---- Python's tomllib

constexpr const char* k_python_reader = R"PY(
import datetime, json, sys, tomllib

def tag(v):
    if isinstance(v, dict):
        return {k: tag(x) for k, x in v.items()}
    if isinstance(v, list):
        return [tag(x) for x in v]
    if isinstance(v, bool):
        return {"type": "bool", "value": "true" if v else "false"}
    if isinstance(v, int):
        return {"type": "integer", "value": str(v)}
    if isinstance(v, float):
        return {"type": "float", "value": repr(v)}
    if isinstance(v, str):
        return {"type": "string", "value": v}
    if isinstance(v, datetime.datetime):
        return {"type": "datetime" if v.tzinfo else "datetime-local", "value": v.isoformat()}
    if isinstance(v, datetime.date):
        return {"type": "date-local", "value": v.isoformat()}
    if isinstance(v, datetime.time):
        return {"type": "time-local", "value": v.isoformat()}
    raise TypeError(type(v))

out = {}
for path in sys.argv[1:]:
    try:
        with open(path, "rb") as f:
            out[path] = {"ok": tag(tomllib.load(f))}
    except Exception as e:
        out[path] = {"error": str(e)}
print(json.dumps(out))
)PY";

// The exit status is 0 only if the import succeeds; a missing python3 makes the shell return a
// nonzero status, so both cases lead to a skipped test. The output is thrown away to keep the test
// log short.
bool have_tomllib() {
    return std::system("python3 -c 'import tomllib' >/dev/null 2>&1") == 0;
}

class TempDir {
  public:
    TempDir() {
        // The process id keeps test processes running side by side apart, and the object's address
        // does the same for two directories alive at once in one process.
        std::string name = "tavrel-toml-" + std::to_string(::getpid()) + "-" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(this));
        m_path = fs::temp_directory_path() / name;
        fs::create_directories(m_path);
    }
    ~TempDir() {
        // With an error_code, remove_all reports trouble through ec instead of throwing
        // filesystem_error, which would end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// Python's reading of every file, in the tagged form: {"ok": tree} or {"error": text}.
json::Object python_read(const TempDir& dir, const std::vector<fs::path>& files) {
    const fs::path script = dir.path() / "read.py";
    // The script tests bool before int and datetime before date, because in Python the first of
    // each pair is a subclass of the second and would get the wrong tag. It catches errors file by
    // file, so one refused document doesn't cost the results of the others.
    write_file(script, k_python_reader);
    std::string command = "python3 '" + script.string() + "'";
    // The script uses each path as given for the key of its result, so callers look results up
    // with the same path.string().
    for (const fs::path& f : files)
        command += " '" + f.string() + "'";
    std::string output;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        // Reads to the end of the output before pclose, as a child with more to print than the
        // pipe holds would otherwise not get to finish.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            output.append(buf, n);
        ::pclose(p);
    }
    auto parsed = json::parse(output);
    if (!parsed || !parsed->is_object()) {
        // ADD_FAILURE is used since the fatal gtest macros need a function returning void. The
        // empty object then makes the caller's lookups fail.
        ADD_FAILURE() << "python3 gave no JSON: " << output.substr(0, 200);
        return {};
    }
    return parsed->as_object();
}

} // namespace

TEST(TomlConformance, ValidDocumentsMatchTheirJson) {
    const Cases cases = list_cases();
    // Without this bound an empty or unreadable list would let the loop run zero times and the
    // test pass.
    ASSERT_GT(cases.valid.size(), 200u);
    for (const std::string& c : cases.valid) {
        const std::string text = read_file(k_suite / (c + ".toml"));
        auto doc = toml::parse(text);
        if (!doc) {
            // A refused document is recorded and the loop goes on, so one run shows all refusals.
            // A broken JSON fixture, below, ends the test instead.
            ADD_FAILURE() << c << " refused:\n" << doc.error().display;
            continue;
        }
        auto expected = json::parse(read_file(k_suite / (c + ".json")));
        ASSERT_TRUE(expected) << c << ": " << expected.error().to_string();
        std::string diff = mismatch(*doc, *expected);
        EXPECT_EQ(diff, "") << c;
    }
}

TEST(TomlConformance, InvalidDocumentsAreRefused) {
    const Cases cases = list_cases();
    ASSERT_GT(cases.invalid.size(), 400u);
    for (const std::string& c : cases.invalid) {
        // An empty text is valid TOML, so a listed file that can't be read is reported as accepted
        // instead of passing unnoticed.
        auto doc = toml::parse(read_file(k_suite / c));
        EXPECT_FALSE(doc) << c << " was accepted";
    }
}

// Each valid document written back (both layouts) reads as the same values.
TEST(TomlConformance, ValidDocumentsSurviveOurWriter) {
    // The range is a data member of a temporary, and binding it to the loop's reference keeps the
    // whole Cases alive until the loop ends. An accessor returning a reference would not do that.
    for (const std::string& c : list_cases().valid) {
        auto doc = toml::parse(read_file(k_suite / (c + ".toml")));
        ASSERT_TRUE(doc) << c;
        auto expected = json::parse(read_file(k_suite / (c + ".json")));
        ASSERT_TRUE(expected);
        for (bool sorted : {false, true}) {
            auto text = toml::write(*doc, toml::WriteOptions{sorted});
            ASSERT_TRUE(text) << c << ": " << text.error().display;
            auto again = toml::parse(*text);
            if (!again) {
                ADD_FAILURE() << c << " written is refused:\n" << again.error().display << *text;
                continue;
            }
            // The second reading is held against the suite's JSON, not against the first tree, so
            // the check doesn't rest on our own reading.
            EXPECT_EQ(mismatch(*again, *expected), "") << c << " written:\n" << *text;
        }
    }
}

// tomllib reads what we write (from the suite's valid documents and from edits) as we do.
TEST(TomlConformance, PythonReadsOurTextsAsWeDo) {
    if (!have_tomllib())
        GTEST_SKIP() << "python3 with tomllib is not installed";
    TempDir dir;
    std::vector<fs::path> originals;
    std::vector<fs::path> written;
    std::vector<std::string> texts;
    // Keeps originals, written and texts in step: index i means the same pair in all three, and i
    // is also in both file names. It is taken before the push, so the first pair is number 0.
    auto add = [&](const std::string& original, const std::string& text) {
        const std::size_t i = written.size();
        originals.push_back(dir.path() / ("original-" + std::to_string(i) + ".toml"));
        written.push_back(dir.path() / ("written-" + std::to_string(i) + ".toml"));
        write_file(originals.back(), original);
        write_file(written.back(), text);
        texts.push_back(text);
    };

    for (const std::string& c : list_cases().valid) {
        const std::string original = read_file(k_suite / (c + ".toml"));
        auto doc = toml::parse(original);
        ASSERT_TRUE(doc) << c;
        // Each document is added once per layout, so 200 documents make 400 pairs.
        for (bool sorted : {false, true})
            add(original, *toml::write(*doc, toml::WriteOptions{sorted}));
    }

    // Values made in code, with the characters that need escaping and the awkward keys.
    toml::Table made;
    made.set("plain", "tab\there \"quoted\" back\\slash \x01 \x7f é\n");
    made.set("key with blanks", 1);
    made.set("", "empty key");
    // 1.0 has to keep a mark of being a float in the text, or it would read back as an integer and
    // fail on its tag. 5e-324 is the smallest positive double.
    made.set("floats", toml::Array{0.1, 1.0, -0.0, 1e300, 5e-324, 1e16, 123456789.125});
    // The lowest 64-bit value is made by subtraction because 9223372036854775808 doesn't fit a
    // signed long long before the minus is applied.
    made.set("ints", toml::Array{std::int64_t{-9223372036854775807LL - 1}, 9223372036854775807LL});
    toml::Table inner;
    inner.set("x.y", toml::Array{});
    inner.set("nested", toml::Table(toml::TableKind::Inline));
    made.set("inner", inner);
    toml::Array servers(toml::ArrayKind::OfTables);
    // An element without keys still has to leave a trace in the text, or the array would read back
    // with one element instead of two.
    servers.push_back(toml::Table{});
    servers.push_back(inner);
    made.set("servers", servers);
    for (bool sorted : {false, true}) {
        auto text = toml::write(made, toml::WriteOptions{sorted});
        ASSERT_TRUE(text);
        add(*text, *text);
    }

    // Edits of a document full of comments and odd spacing.
    const std::string config =
        read_file(tavrel::testing::fixtures_dir() / "toml" / "codex-config.toml");
    auto editor = toml::Editor::open(config);
    ASSERT_TRUE(editor);
    toml::Table entry;
    entry.set("command", "tavrel");
    entry.set("args", toml::Array{"mcp"});
    // The four edits go through one editor, so the text added at the end carries all of them
    // together.
    ASSERT_TRUE(editor->set_table({"mcp_servers", "tavrel"}, entry));
    ASSERT_TRUE(editor->set({"profiles", "fast"}, "model", "o4-mini"));
    ASSERT_TRUE(editor->set({}, "approval_policy", toml::Array{"a", "b"}));
    ASSERT_TRUE(editor->remove({"mcp_servers", "docs"}));
    add(config, editor->text());

    const json::Object seen_originals = python_read(dir, originals);
    const json::Object seen_written = python_read(dir, written);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const json::Value* before = seen_originals.find(originals[i].string());
        const json::Value* after = seen_written.find(written[i].string());
        ASSERT_TRUE(before && after);
        // Documents tomllib cannot take in the first place (a leap second, say) prove nothing.
        if (before->find("error"))
            continue;
        const json::Value* tree = after->find("ok");
        ASSERT_TRUE(tree) << "tomllib refuses:\n" << texts[i] << "\n" << json::write(*after);
        auto ours = toml::parse(texts[i]);
        ASSERT_TRUE(ours);
        // Both sides are readings of the same written text, ours and Python's; the original only
        // decides whether the pair counts.
        EXPECT_EQ(mismatch(*ours, *tree), "") << texts[i];
        ++compared;
    }
    // Guards against a run in which nearly every pair was skipped and nothing was really compared.
    EXPECT_GT(compared, 400u);
}

} // namespace toml_conformance_test
