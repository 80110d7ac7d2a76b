// The JSON writers: compact and pretty layouts, escapes, float spellings, and round trips through
// our parser and through Python's json.
#include "codec/json.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/paths.hpp"

namespace json_write_test {

using namespace tavrel::codec::json;
namespace fs = std::filesystem;

namespace {

using tavrel::testing::read_file;

// Checks the JSON writers against fixed expected strings, then against two readers: the library's
// own parser and a Python script run as a child process. The table tests measure each value with
// the size functions too, so a counted length has to follow the writer byte for byte. Both round
// trips start from the same fixture list, and the Python one adds random documents to it. That
// test runs the script twice, first to generate documents and then to compare, passing files
// through one temporary directory that must outlive both runs.
void write_file(const fs::path& path, std::string_view text) {
    // Binary mode keeps the bytes as given on platforms that would otherwise translate newlines.
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Documents every round trip starts from: the hand-written API-shaped ones and every text the
// test suite says must parse.
std::vector<fs::path> fixture_documents() {
    const fs::path root = tavrel::testing::fixtures_dir() / "json";
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(root / "documents"))
        paths.push_back(e.path());
    // The callers assert that each returned path parses, so only names starting with y_ may join
    // the list.
    for (const auto& e : fs::directory_iterator(root / "test_parsing")) {
        if (e.path().filename().string().starts_with("y_"))
            paths.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting makes the fixtures come out the same way
    // on each run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Owns a directory for the length of a scope: the constructor creates it and the destructor
// removes it with its contents, also when a failed ASSERT returns early. Don't copy an instance,
// since each copy would remove the same tree. The process id in the name keeps test processes
// running side by side apart, which std::rand alone would not do, as it yields the same sequence
// in each process until seeded.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("tavrel-json-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // With an error_code, a failed removal is reported there instead of thrown; an exception
        // leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs a command and returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that can't be opened gives -1, so callers testing for 0 see it as a failure.
    if (pipe == nullptr)
        return {out, -1};
    char buf[4096];
    // fread returns 0 at end of output, which ends the loop; a short last block is appended by its
    // real length.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    // pclose waits for the child and returns a wait status, not the bare exit code: on Linux, exit
    // code 1 arrives as 256. Comparing with 0 is sound, comparing with other codes is not.
    int status = ::pclose(pipe);
    return {out, status};
}

// Single quotes make the shell take spaces and dollar signs literally. The path must not contain a
// single quote itself, as that would end the quoting.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Python's json as an independent reader and writer. `generate` writes random documents in
// varied spellings (escapes, number forms, white space, repeated keys); `check` reads each
// original and our compact and pretty forms of it and compares what Python sees, with integers
// beyond 64 bits read as floats and "-0" as -0.0 the way our parser keeps them.
constexpr const char* k_python_peer = R"PY(
import json, random, struct, sys

class Obj:
    def __init__(self, pairs):
        self.pairs = pairs

def parse_int(s):
    if s == '-0':
        return -0.0
    i = int(s)
    return i if -2**63 <= i < 2**64 else float(s)

def refuse(name):
    raise ValueError('not JSON: ' + name)

def load(path):
    with open(path, 'rb') as f:
        text = f.read().decode('utf-8')
    return json.loads(text, object_pairs_hook=Obj, parse_int=parse_int, parse_constant=refuse)

def canon(v):
    if v is None: return ('null',)
    if isinstance(v, bool): return ('bool', v)
    if isinstance(v, int): return ('int', v)
    if isinstance(v, float): return ('float', v.hex())
    if isinstance(v, str): return ('str', v)
    if isinstance(v, list): return ('array', tuple(canon(x) for x in v))
    return ('object', tuple((k, canon(x)) for k, x in v.pairs))

def space(r):
    return r.choice(['', '', '', ' ', '\n', '\t', '\r\n  '])

def gen_char(r):
    k = r.random()
    if k < 0.6: return chr(r.randint(0x20, 0x7e))
    if k < 0.7: return chr(r.randint(0, 0x1f))
    if k < 0.8: return chr(r.choice([0x7f, 0xe9, 0x20ac, 0xfeff, 0xffff, r.randint(0x80, 0x7ff)]))
    if k < 0.9: return chr(r.choice([r.randint(0x800, 0xd7ff), r.randint(0xe000, 0xfffd)]))
    return chr(r.randint(0x10000, 0x10ffff))

def gen_string(r):
    n = r.choice([0, 1, 3, 8, 15, 16, 17, 40, 100])
    out = ['"']
    for _ in range(n):
        c = gen_char(r)
        o = ord(c)
        k = r.random()
        short = {'"': '\\"', '\\': '\\\\', '/': '\\/', '\b': '\\b', '\f': '\\f',
                 '\n': '\\n', '\r': '\\r', '\t': '\\t'}
        if c in short and (k < 0.5 or c in '"\\' or o < 0x20):
            out.append(short[c])
        elif o < 0x20 or k < 0.15:
            if o >= 0x10000:
                o -= 0x10000
                units = [0xd800 + (o >> 10), 0xdc00 + (o & 0x3ff)]
            else:
                units = [o]
            for u in units:
                h = '%04x' % u
                out.append('\\u' + (h.upper() if r.random() < 0.5 else h))
        else:
            out.append(c)
    out.append('"')
    return ''.join(out)

def gen_number(r):
    k = r.random()
    if k < 0.3:
        return str(r.randint(-2**r.randint(1, 70), 2**r.randint(1, 70)))
    if k < 0.6:
        while True:
            f = struct.unpack('<d', struct.pack('<Q', r.getrandbits(64)))[0]
            if f == f and abs(f) != float('inf'):
                break
        s = r.choice([repr(f), '%.17g' % f, '%.25e' % f])
        if 'e' not in s and '.' not in s:
            s += '.0'
        return s.replace('e', r.choice(['e', 'E']))
    if k < 0.7:
        return r.choice(['0', '-0', '0.0', '-0.0', '1e0', '10E-1', '1E+2', '0.1', '1e16',
                         '1.5e-7', '5e-324', '1e-400', '-1e-400', '9007199254740993'])
    digits = ''.join(r.choice('0123456789') for _ in range(r.randint(1, 30)))
    digits = digits.lstrip('0') or '0'
    s = r.choice(['', '-']) + digits
    if r.random() < 0.5:
        s += '.' + ''.join(r.choice('0123456789') for _ in range(r.randint(1, 30)))
    if r.random() < 0.5:
        s += r.choice('eE') + r.choice(['', '+', '-']) + str(r.randint(0, 250))
    return s

def gen_value(r, depth):
    k = r.random()
    if depth < 6 and k < 0.2:
        items = [gen_value(r, depth + 1) for _ in range(r.randint(0, 6))]
        return '[' + space(r) + (',' + space(r)).join(items) + space(r) + ']'
    if depth < 6 and k < 0.4:
        keys = ['id', 'name', 'a', 'a', '']
        members = []
        for _ in range(r.randint(0, 6)):
            key = json.dumps(r.choice(keys)) if r.random() < 0.5 else gen_string(r)
            members.append(key + space(r) + ':' + space(r) + gen_value(r, depth + 1))
        return '{' + space(r) + (',' + space(r)).join(members) + space(r) + '}'
    if k < 0.65: return gen_string(r)
    if k < 0.9: return gen_number(r)
    return r.choice(['true', 'false', 'null'])

if sys.argv[1] == 'generate':
    r = random.Random(20240501)
    for i in range(int(sys.argv[3])):
        with open('%s/gen_%03d.json' % (sys.argv[2], i), 'wb') as f:
            f.write((space(r) + gen_value(r, 0) + space(r)).encode('utf-8'))
else:
    n = 0
    wrong = []
    for line in open(sys.argv[2], encoding='utf-8'):
        original, compact, pretty = line.rstrip('\n').split('\t')
        want = canon(load(original))
        for form in (compact, pretty):
            if canon(load(form)) != want:
                wrong.append(original + ' differs from ' + form)
        n += 1
    for w in wrong[:10]:
        print(w)
    print('checked', n)
)PY";

} // namespace

TEST(JsonWrite, CompactAndPrettyForms) {
    struct Case {
        Value value;
        std::string compact;
        std::string pretty;
    };
    // The pretty form indents by two spaces per level and puts one space after a colon, while
    // empty arrays and objects stay on one line even when nested. The two numeric limits pin the
    // ends of the integer range, the largest unsigned and the smallest signed 64-bit value.
    const Case cases[] = {
        {nullptr, "null", "null"},
        {true, "true", "true"},
        {false, "false", "false"},
        {0, "0", "0"},
        {-1, "-1", "-1"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", "18446744073709551615"},
        {std::numeric_limits<long long>::min(), "-9223372036854775808", "-9223372036854775808"},
        {"a/b", "\"a/b\"", "\"a/b\""},
        {Array{}, "[]", "[]"},
        {Object{}, "{}", "{}"},
        {Array{Value(Array{}), Value(Object{})}, "[[],{}]", "[\n  [],\n  {}\n]"},
        {Array{1, "two", nullptr}, "[1,\"two\",null]", "[\n  1,\n  \"two\",\n  null\n]"},
        {Object{{"a", Value(Array{1, Value(Object{{"b", nullptr}})})}, {"c", Value(Object{})}},
         "{\"a\":[1,{\"b\":null}],\"c\":{}}",
         "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {}\n}"},
        // Repeated members are written as they stand.
        {Object{{"k", 1}, {"k", 2}}, "{\"k\":1,\"k\":2}", "{\n  \"k\": 1,\n  \"k\": 2\n}"},
        {Object{{"x\ny", Value(Array{Value(Array{Value(Array{})})})}}, "{\"x\\ny\":[[[]]]}",
         "{\n  \"x\\ny\": [\n    [\n      []\n    ]\n  ]\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(c.value), c.compact);
        EXPECT_EQ(write_pretty(c.value), c.pretty);
        // Counted without writing, to the byte.
        EXPECT_EQ(written_size(c.value), c.compact.size()) << c.compact;
        // An object held apart from a value is written and counted the same.
        if (c.value.is_object()) {
            std::string out;
            write_to(out, c.value.as_object());
            EXPECT_EQ(out, c.compact);
            EXPECT_EQ(written_size(c.value.as_object()), c.compact.size()) << c.compact;
        }
    }
}

TEST(JsonWrite, Escapes) {
    struct Case {
        std::string raw;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\" \\ /", "\\\" \\\\ /"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("\0\x01\x1f\x1b", 4), "\\u0000\\u0001\\u001f\\u001b"},
        {"\x7f", "\x7f"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"abcdefghijklmnopqrstuvwxyz\"0123456789abcdefghij\x01z",
         "abcdefghijklmnopqrstuvwxyz\\\"0123456789abcdefghij\\u0001z"},
        {"0123456789abcdef\xC3\xA9\n", "0123456789abcdef\xC3\xA9\\n"},
    };
    for (const Case& c : cases) {
        // The prefix shows that write_escaped appends to what is there, and that it adds no quotes
        // of its own.
        std::string out = "prefix:";
        write_escaped(out, c.raw);
        EXPECT_EQ(out, "prefix:" + c.written);
        EXPECT_EQ(escaped_size(c.raw), c.written.size()) << c.written;
        // A whole string value adds its two quotes to the escaped length: plain counts 5 bytes
        // escaped and 7 as a value.
        EXPECT_EQ(written_size(Value(c.raw)), c.written.size() + 2) << c.written;
    }
}

TEST(JsonWrite, FloatSpellings) {
    struct Case {
        double value;
        const char* written;
    };
    // The rows fix where the layout changes: 1e15 is written out in full and 1e16 takes an
    // exponent, while 0.00001 is written out and 1e-6 is not. Whole numbers below that limit end
    // in .0, which marks them as floats. Some literals are rounded before the writer sees them:
    // 1234567890123456.7 is stored as 1234567890123456.75, and .8 is enough to identify it.
    // Infinities and NaN have no JSON spelling and become null.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.5, "-1.5"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {1e21, "1e21"},
        {1e300, "1e300"},
        {1.234e33, "1.234e33"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {12.34, "12.34"},
        {123.456, "123.456"},
        {1234567890123456.7, "1234567890123456.8"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {0.001234, "0.001234"},
        {2.5e-5, "0.000025"},
        {0.00001, "0.00001"},
        {-0.00001, "-0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) {
        std::string out;
        write_double(out, c.value);
        EXPECT_EQ(out, c.written) << c.written;
        // The same spelling must come out when the double is wrapped in a value, which has no
        // source text to keep here.
        EXPECT_EQ(write(Value(c.value)), c.written);
        EXPECT_EQ(written_size(Value(c.value)), std::string_view(c.written).size()) << c.written;
    }
}

// A number read from text is written back as it was written, whatever the writer would make of
// it; the value is still the number, equal to the same number spelled otherwise.
TEST(JsonWrite, NumbersReadKeepTheirText) {
    struct Case {
        const char* text;
        double value;
    };
    // Each text is read as a float, even those that look like integers: the first has 23 digits,
    // -9223372036854775809 is one below the signed 64-bit minimum, and -0 would lose its sign as
    // an integer. Most rows differ from what the writer would choose, such as 1e2 against 100.0,
    // so a lost spelling shows up.
    const Case cases[] = {
        {"12345678901234567890123", 1.2345678901234568e22},
        {"1.50E+3", 1500.0},
        {"1e2", 100.0},
        {"-0", -0.0},
        {"0.10", 0.1},
        {"-9223372036854775809", -9223372036854775809.0},
        {"1E-7", 1e-7},
        {"1.5", 1.5},
        {"1e16", 1e16},
    };
    for (const Case& c : cases) {
        auto read = parse(std::string("[") + c.text + "]");
        // Stops before the result is dereferenced when parsing failed.
        ASSERT_TRUE(read) << c.text;
        const Value& number = read->as_array().front();
        ASSERT_TRUE(number.is_float()) << c.text;
        EXPECT_EQ(number.as_float(), c.value) << c.text;
        // The kept text takes no part in equality: 1.50E+3 read from text equals 1500.0 made in
        // code.
        EXPECT_EQ(number, Value(c.value)) << c.text;
        EXPECT_EQ(write(*read), std::string("[") + c.text + "]");
        // The brackets add two bytes, so 1.50E+3 counts 7 on its own and 9 here.
        EXPECT_EQ(written_size(*read), std::string_view(c.text).size() + 2) << c.text;
        EXPECT_EQ(write_pretty(*read), std::string("[\n  ") + c.text + "\n]");
        const Value copy = number;
        EXPECT_EQ(write(copy), c.text) << "a copy keeps the text";
    }
    // Integers are written as they read, and a number made in code is spelled by the writer.
    auto integers = parse("[0, -1, 18446744073709551615, -9223372036854775808]");
    ASSERT_TRUE(integers);
    // The spaces after the commas are gone: spelling is kept for a number, not for the layout
    // around it.
    EXPECT_EQ(write(*integers), "[0,-1,18446744073709551615,-9223372036854775808]");
    EXPECT_EQ(write(Value(1500.0)), "1500.0");
}

TEST(JsonWrite, WriteToAppends) {
    // The bracket is never closed, as the result need not be valid JSON; it only has to survive
    // both calls.
    std::string out = "[";
    write_to(out, Value(Array{1}));
    // The pretty form starts right after the existing text, with no newline before or after it and
    // its indentation counted from zero.
    write_pretty_to(out, Value(Object{{"a", 1}}));
    EXPECT_EQ(out, "[[1]{\n  \"a\": 1\n}");
}

TEST(JsonWrite, ParseReadsBackWhatWasWritten) {
    for (const fs::path& path : fixture_documents()) {
        auto original = parse(read_file(path));
        ASSERT_TRUE(original) << path << ": " << original.error().to_string();
        for (const std::string& text : {write(*original), write_pretty(*original)}) {
            auto again = parse(text);
            ASSERT_TRUE(again) << path << ": " << again.error().to_string();
            EXPECT_EQ(*again, *original) << path;
            // Equality can't see a changed number spelling, so the compact texts are compared as
            // well: 1.50E+3 turning into 1500.0 would pass the check above and fail here.
            EXPECT_EQ(write(*again), write(*original)) << path;
        }
    }
}

TEST(JsonWrite, PythonReadsWhatWeWrite) {
    // Any nonzero result, including a missing interpreter, skips the test before files are
    // created.
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is absent";
    TempDir dir;
    const fs::path peer = dir.path / "peer.py";
    write_file(peer, k_python_peer);
    // Asks for 400 documents, named gen_000.json to gen_399.json. The script's random seed is
    // fixed, so a failure can be repeated, and 2>&1 brings a Python traceback into the message
    // below.
    auto [generated, status] =
        run("python3 " + quoted(peer) + " generate " + quoted(dir.path) + " 400 2>&1");
    ASSERT_EQ(status, 0) << generated;

    std::vector<fs::path> originals = fixture_documents();
    // The prefix leaves out peer.py, which lies in the same directory. This scan has to come
    // before the loop that writes the out_ files there.
    for (const auto& e : fs::directory_iterator(dir.path)) {
        if (e.path().filename().string().starts_with("gen_"))
            originals.push_back(e.path());
    }
    std::string list;
    std::size_t i = 0;
    for (const fs::path& path : originals) {
        auto value = parse(read_file(path));
        // The message carries the document's text because a generated file is gone once the
        // directory is removed.
        ASSERT_TRUE(value) << path << ": " << value.error().to_string() << "\n" << read_file(path);
        // Numbering the outputs avoids clashes between originals from different directories that
        // share a file name.
        fs::path compact = dir.path / ("out_" + std::to_string(i) + ".compact.json");
        fs::path pretty = dir.path / ("out_" + std::to_string(i) + ".pretty.json");
        write_file(compact, write(*value));
        write_file(pretty, write_pretty(*value));
        // The script splits each line at tabs into exactly three paths, so the order original,
        // compact, pretty matters and no path may contain a tab or newline.
        list += path.string() + "\t" + compact.string() + "\t" + pretty.string() + "\n";
        ++i;
    }
    write_file(dir.path / "list.txt", list);
    // The script compares objects as ordered lists of pairs, so member order and repeated keys
    // count, and floats by their hexadecimal form, so the last bit and the sign of zero count too.
    auto [checked, check_status] =
        run("python3 " + quoted(peer) + " check " + quoted(dir.path / "list.txt") + " 2>&1");
    EXPECT_EQ(check_status, 0) << checked;
    // The script prints differences but still exits with 0, so this comparison is what catches
    // them: up to ten lines would stand before the count. The count itself proves that the whole
    // list was read.
    EXPECT_EQ(checked, "checked " + std::to_string(originals.size()) + "\n");
}

} // namespace json_write_test
