// Our TOON encoder against the npm reference encoder (@toon-format/toon, tests/peers) on
// generated values and on the encode fixtures. The npm package follows a later version of the
// format; where the two versions differ, the differences are listed in one table below, each
// case with both outputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "answer/toon.hpp"
#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

namespace tavrel::answer {
namespace toon_reference_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;

using tavrel::testing::shell_quoted;

// Needs both node on the path and the package installed, as either alone can't run the reference.
// The callers skip their test when this is false, so a machine without them doesn't fail.
bool reference_available() {
    return std::system("command -v node >/dev/null 2>&1") == 0 &&
           fs::exists(testing::source_dir() / "tests" / "peers" / "node_modules" / "@toon-format" /
                      "toon");
}

// The reference encoder's texts for `values`, in order; a failure names its cause.
std::vector<std::string> reference_encode(const std::vector<json::Value>& values) {
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's input.
    const fs::path input =
        fs::temp_directory_path() / ("tavrel-toon-ref-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // child started below must find the complete file.
    std::ofstream(input, std::ios::binary) << json::write(json::Value(json::Array(values)));
    const fs::path script = testing::source_dir() / "tests" / "peers" / "toon_encode.mjs";
    // popen opens a pipe in one direction, used here for the output, so the input comes from a
    // file through a shell redirection. Both paths are quoted because the shell would split one
    // that contains blanks.
    const std::string command =
        "node " + shell_quoted(script.string()) + " <" + shell_quoted(input.string());
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    // If the child can't be started, the text stays empty, and the check for a JSON array below
    // reports that as well as a script that printed something else.
    if (pipe != nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    fs::remove(input);
    auto parsed = json::parse(text);
    std::vector<std::string> out;
    // Returns an empty list after recording the failure. Callers must compare the sizes with
    // ASSERT before they index into the result, or they would read past its end.
    if (!parsed || !parsed->is_array()) {
        ADD_FAILURE() << "the reference encoder printed no JSON array: " << text;
        return out;
    }
    for (const auto& t : parsed->as_array())
        out.push_back(t.as_string());
    return out;
}

// Random JSON values on which the two format versions agree: strings without "#", "+" or
// Unicode spaces, numbers that both write the same way, objects of two members
// or more always holding a scalar, and lists of objects that share their names only when every
// value is a scalar (later versions turn the other cases into tables of their own).
class ValueMaker {
  public:
    // The seed alone determines the whole sequence, so a failing value comes back on the next run.
    explicit ValueMaker(std::uint64_t seed) : m_state(seed) {}

    // At depth 0 just the first four choices are open, all of them scalars, which ends the
    // recursion. Above that, strings, objects and object lists each take two of the ten choices,
    // and nested containers get a depth one lower.
    json::Value value(int depth) {
        const int pick = static_cast<int>(next(depth > 0 ? 10 : 4));
        switch (pick) {
        case 0:
            return text();
        case 1:
            return number();
        case 2:
            // One draw in three gives null, the rest a boolean. This is the one place that can
            // produce false.
            return next(3) == 0 ? json::Value(nullptr) : json::Value(next(2) == 0);
        case 3:
            return text();
        case 4:
        case 5:
            return object(depth - 1);
        case 6:
            return primitive_list();
        case 7:
        case 8:
            return object_list(depth - 1);
        default:
            return mixed_list(depth - 1);
        }
    }

    // Makes one to five members, the first always drawn as a scalar. The others get the depth
    // unchanged, because value() lowers it itself on going into a container.
    json::Value object(int depth) {
        json::Object out;
        const std::size_t n = 1 + next(5);
        out.append(key(0), scalar());
        for (std::size_t i = 1; i < n; ++i)
            out.set(key(i), depth > 0 ? value(depth) : scalar());
        return out;
    }

  private:
    std::uint64_t next(std::uint64_t bound) {
        // A linear congruential step that relies on unsigned overflow wrapping modulo 2^64. The
        // low bits of such a generator repeat quickly, so the top 31 are used. The bound must
        // therefore not be zero and should stay below 2^31; the largest one used here is 2^30.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (m_state >> 33) % bound;
    }

    std::string key(std::size_t i) {
        static const char* keys[] = {"id",  "name", "state",  "title", "url",  "x_y",
                                     "a.b", "n2",   "my key", "1st",   "type", "é"};
        // The draw is fresh on each call, so different values of i can still give the same name. A
        // caller that needs distinct names has to check for repeats, as object_list does.
        return keys[(next(12) + i * 5) % 12];
    }

    json::Value text() {
        // The pieces sit around the quoting rules: text that looks like a number, a literal or a
        // list item, the delimiters, outer blanks, escapes and non-ASCII letters. The characters
        // on which the versions differ are left out.
        static const char* pieces[] = {"open",
                                       "closed",
                                       "a,b",
                                       "a:b",
                                       "x y",
                                       "-",
                                       "-x",
                                       "[1]",
                                       "{a}",
                                       "true",
                                       "null",
                                       "42",
                                       "3.5",
                                       "05",
                                       "1e5",
                                       "",
                                       " pad",
                                       "pad ",
                                       "tab\there",
                                       "line\nbreak",
                                       "quote\"d",
                                       "back\\slash",
                                       "é",
                                       "中文",
                                       "https://x.test/a?b=c",
                                       "under_score",
                                       "dot.ted",
                                       "|",
                                       "a|b",
                                       "!",
                                       "?",
                                       "@user",
                                       "$5",
                                       "%",
                                       "&",
                                       "*",
                                       "="};
        // One time in three a second piece is joined on, which moves special characters inside a
        // text or makes new number-like ones, such as "42" and "05" giving "4205".
        std::string out = pieces[next(std::size(pieces))];
        if (next(3) == 0)
            out += pieces[next(std::size(pieces))];
        return out;
    }

    json::Value number() {
        switch (next(4)) {
        case 0:
            // Covers -1000 to 999; the cast to a signed type comes before the subtraction, so
            // small draws go negative instead of wrapping.
            return static_cast<std::int64_t>(next(2000)) - 1000;
        case 1:
            // The largest result is (2^30 - 1) * 4096, just under 2^42. That is below 2^53, so the
            // reference, whose numbers are doubles, holds each of them exactly.
            return static_cast<std::uint64_t>(next(1u << 30)) * 4096;
        case 2:
            // Eighths from -250 to 249.875 are exact in binary, so both sides start from the same
            // short decimal.
            return static_cast<double>(static_cast<std::int64_t>(next(4000)) - 2000) / 8.0;
        default:
            // Thousandths from 0 to 99.999 are mostly not exact in binary, so both sides must
            // choose the same shortest decimal text.
            return static_cast<double>(next(100000)) / 1000.0;
        }
    }

    json::Value scalar() {
        switch (next(3)) {
        case 0:
            return text();
        case 1:
            return number();
        default:
            return next(2) == 0 ? json::Value(nullptr) : json::Value(true);
        }
    }

    json::Value primitive_list() {
        json::Array out;
        // Zero to four elements, so the empty list is covered too.
        const std::size_t n = next(5);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(scalar());
        return out;
    }

    json::Value object_list(int depth) {
        json::Array out;
        const std::size_t n = 2 + next(4);
        // At the lowest depth the rows must be flat, so no draw is made; otherwise half the lists
        // become tables.
        const bool tabular = depth <= 0 || next(2) == 0;
        if (tabular) {
            std::vector<std::string> names;
            const std::size_t width = 1 + next(4);
            for (std::size_t i = 0; i < width; ++i) {
                std::string k = key(i);
                // Repeated names are dropped, so a row can be narrower than width but never holds
                // a name twice, which lets the rows be built with append.
                if (std::find(names.begin(), names.end(), k) == names.end())
                    names.push_back(k);
            }
            for (std::size_t i = 0; i < n; ++i) {
                // Each row has the same names in the same order and just scalars, which is what
                // the encoder needs to put the names in a header.
                json::Object row;
                for (const auto& k : names)
                    row.append(k, scalar());
                out.push_back(std::move(row));
            }
            return out;
        }
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(object(depth));
        // The last one has a name of its own, so the names are never all shared.
        out.back().as_object().set("only_last", scalar());
        return out;
    }

    // The first element is always a scalar, so whatever follows, the list is never one of objects
    // alone and can't turn into a table.
    json::Value mixed_list(int depth) {
        json::Array out;
        const std::size_t n = 2 + next(3);
        out.push_back(scalar());
        for (std::size_t i = 1; i < n; ++i)
            out.push_back(next(2) == 0 ? scalar() : value(depth));
        return out;
    }

    // Each draw advances this one state, so adding, removing or reordering a draw anywhere in the
    // class changes all values generated after it.
    std::uint64_t m_state;
};

TEST(ToonReference, GeneratedValuesEncodeAsTheReferenceDoes) {
    if (!reference_available())
        GTEST_SKIP() << "needs node and @toon-format/toon (npm ci in tests/peers)";
    std::vector<json::Value> values;
    ValueMaker maker(20261215);
    // Even indexes are always objects, the usual top level of a record; odd ones can be anything,
    // bare scalars included.
    for (int i = 0; i < 1000; ++i)
        values.push_back(i % 2 == 0 ? maker.object(3) : maker.value(3));
    // All thousand values go through a single node process, since starting one for each would be
    // far slower.
    const std::vector<std::string> theirs = reference_encode(values);
    ASSERT_EQ(theirs.size(), values.size());
    int differing = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string ours = encode_toon(values[i]);
        // The counter goes up just when the texts differ, and the first five differences are
        // printed in full. Later ones are still counted, so the check after the loop reports the
        // true total without flooding the log.
        if (ours != theirs[i] && ++differing <= 5)
            ADD_FAILURE() << "value " << i << ": " << json::write(values[i]) << "\nours:\n"
                          << ours << "\nreference:\n"
                          << theirs[i];
    }
    EXPECT_EQ(differing, 0);
}

// Where the format versions differ: the input, what this program writes, what the reference
// writes. Fixture cases that show the same differences are named here too.
struct Difference {
    const char* what;
    const char* input;
    const char* ours;
    const char* reference;
};

const Difference k_differences[] = {
    {"'#' quoted by the later version", R"({"a":"#x"})", "a: #x", "a: \"#x\""},
    {"a leading '+' before a digit quoted by the later version", R"({"a":"+1"})", "a: +1",
     "a: \"+1\""},
    {"outer Unicode spaces quoted only by this version", R"({"a":"\u00a0x"})", "a: \"\u00a0x\"",
     "a: \u00a0x"},
    {"objects in a shared list become columns in the later version",
     R"([{"id":1,"author":{"name":"x"}},{"id":2,"author":{"name":"y"}}])",
     "[2]:\n  - id: 1\n    author:\n      name: x\n  - id: 2\n    author:\n      name: y",
     "[2]{id,author{name}}:\n  1,x\n  2,y"},
    {"an object of same-named objects becomes a keyed table in the later version",
     R"({"x":{"a":1},"y":{"a":2}})", "x:\n  a: 1\ny:\n  a: 2", "[2:]{a}:\n  x: 1\n  y: 2"},
};

TEST(ToonReference, TheDifferencesBetweenTheVersions) {
    if (!reference_available())
        GTEST_SKIP() << "needs node and @toon-format/toon (npm ci in tests/peers)";
    std::vector<json::Value> values;
    for (const Difference& d : k_differences)
        values.push_back(*json::parse(d.input));
    const std::vector<std::string> theirs = reference_encode(values);
    ASSERT_EQ(theirs.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Both columns are checked. A change in this encoder fails here, and so does an update of
        // the package that changes the reference, so an entry can't quietly go out of date.
        EXPECT_EQ(encode_toon(values[i]), k_differences[i].ours) << k_differences[i].what;
        EXPECT_EQ(theirs[i], k_differences[i].reference) << k_differences[i].what;
    }
}

// The encode fixtures that show one of the differences above.
const char* const k_fixture_differences[] = {
    // Objects in a shared list become columns in the later version.
    "arrays-objects: uses list format for objects with nested values",
};

// Every default-options encode fixture: the same text from both encoders, except the fixtures
// that show one of the differences above (which must still differ).
TEST(ToonReference, FixturesEncodeAsTheReferenceDoes) {
    if (!reference_available())
        GTEST_SKIP() << "needs node and @toon-format/toon (npm ci in tests/peers)";
    struct Case {
        std::string name;
        json::Value input;
    };
    std::vector<Case> cases;
    // The order in which a directory is listed is unspecified, and the cases follow it. The list
    // of differing names is compared in order, so entries from several files would need sorting
    // first.
    for (const auto& entry : fs::directory_iterator(testing::fixtures_dir() / "toon")) {
        if (entry.path().extension() != ".json")
            continue;
        // Kept in a named variable because the loop below walks references into it. Each case
        // copies its name and input, so the cases outlive the file's value.
        const json::Value file = testing::parse_json(testing::read_file(entry.path()));
        for (const json::Value& test : file.find("tests")->as_array())
            if (test.find("options") == nullptr)
                cases.push_back(
                    {entry.path().stem().string() + ": " + test.find("name")->as_string(),
                     *test.find("input")});
    }
    std::vector<json::Value> values;
    for (const Case& c : cases)
        values.push_back(c.input);
    const std::vector<std::string> theirs = reference_encode(values);
    ASSERT_EQ(theirs.size(), cases.size());
    std::vector<std::string> differing;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (encode_toon(cases[i].input) != theirs[i])
            differing.push_back(cases[i].name);
    // Compared as a whole, so the test fails for a fixture that newly differs and also for a
    // listed one that no longer does.
    const std::vector<std::string> expected(std::begin(k_fixture_differences),
                                            std::end(k_fixture_differences));
    // The message is streamed only when the comparison fails, so this second round of encoding
    // costs nothing on a passing run. It prints each differing fixture, including those that are
    // expected to differ.
    EXPECT_EQ(differing, expected) << [&] {
        std::string all;
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (encode_toon(cases[i].input) != theirs[i])
                all += cases[i].name + "\nours:\n" + encode_toon(cases[i].input) +
                       "\nreference:\n" + theirs[i] + "\n\n";
        return all;
    }();
}

} // namespace
} // namespace toon_reference_test
} // namespace tavrel::answer
