// JSON text to Value and back: one pass over the bytes, the system's error texts with line and
// column, shortest round-trip floats.
#include "codec/json.hpp"
#include "codec/ascii.hpp"
#include "codec/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel::codec::json {

Object::Object(std::vector<Member> members) : m_members(std::move(members)) {}

std::string ParseError::to_string() const {
    std::string s = message;
    s += " at line ";
    s += std::to_string(line);
    s += " column ";
    s += std::to_string(column);
    return s;
}

namespace {

// Depth 128 is fine; the opening bracket of a 129th level is refused before anything below it
// is read, so hostile input cannot take the stack with it.
constexpr std::size_t k_max_depth = 128;

constexpr std::uint64_t k_bit = 1;

constexpr std::uint32_t k_replacement = 0xFFFD;

// Room for any double as write_double spells it ("-1.2345678901234567e-308" and the like).
constexpr std::size_t k_spelled_double_size = 40;
// A string this long is measured before it is written.
constexpr std::size_t k_long_escaped_text = 64 * 1024;
// Writes d as write_double does into `buf` and gives the length.
std::size_t spell_double(char* buf, double d);

#if defined(__GNUC__)
#define TAVREL_LIKELY(x) __builtin_expect(!!(x), 1)
#define TAVREL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define TAVREL_LIKELY(x) (x)
#define TAVREL_UNLIKELY(x) (x)
#endif

using ascii::is_digit;

// The escapes with a letter of their own, both ways: the byte each letter stands for, and the
// letter each such byte is written with. The reader takes "\/" too; writers leave '/' alone.
struct ShortEscapes {
    char byte_of[128] = {};
    char letter_of[128] = {};
};

constexpr ShortEscapes make_short_escapes() {
    ShortEscapes t;
    constexpr char k_pairs[][2] = {{'"', '"'},  {'\\', '\\'}, {'b', '\b'}, {'f', '\f'},
                                   {'n', '\n'}, {'r', '\r'},  {'t', '\t'}};
    for (const auto& [letter, byte] : k_pairs) {
        t.byte_of[static_cast<unsigned char>(letter)] = byte;
        t.letter_of[static_cast<unsigned char>(byte)] = letter;
    }
    t.byte_of[static_cast<unsigned char>('/')] = '/';
    return t;
}

constexpr ShortEscapes k_short_escapes = make_short_escapes();

inline bool is_space(char c) {
    // Only the four bytes JSON allows; a single range test plus a bit mask.
    auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((k_bit << u) & ((k_bit << ' ') | (k_bit << '\n') | (k_bit << '\r') |
                                        (k_bit << '\t'))) != 0;
}

// First byte at or after p that ends the plain run of a string body: '"', '\\', a control byte
// or any non-ASCII byte (which must be checked as UTF-8).
inline const char* scan_string_body(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Signed compare: bytes 0x80..0xff are negative, so "below 0x20" catches them too.
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmplt_epi8(v, space));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end) {
        auto u = static_cast<unsigned char>(*p);
        if (u == '"' || u == '\\' || u < 0x20 || u >= 0x80)
            return p;
        ++p;
    }
    return p;
}

class Parser {
  public:
    Parser(std::string_view text, const ParseOptions& options)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()),
          m_options(options), m_max_depth(std::min(options.max_nesting, k_max_depth)) {}

    tl::expected<Value, ParseError> run() {
        skip_space();
        if (!parse_value(0, shaped(m_options.shape)))
            return tl::unexpected(error());
        skip_space();
        if (m_p != m_end) {
            fail("trailing characters", m_p);
            return tl::unexpected(error());
        }
        return std::move(m_values.back());
    }

    // The array at the start of the text, each element built, handed to `each` and let go.
    tl::expected<bool, ParseError> run_elements(const std::function<bool(Value&&)>& each) {
        skip_space();
        if (m_p == m_end || *m_p != '[') {
            fail(m_p == m_end ? "EOF while parsing a value" : "expected `[`", m_p);
            return tl::unexpected(error());
        }
        const ReadShape* shape = shaped(m_options.shape);
        ++m_p;
        skip_space();
        if (m_p == m_end) {
            fail("EOF while parsing a list", m_end);
            return tl::unexpected(error());
        }
        bool whole = true;
        if (*m_p == ']') {
            ++m_p;
        } else {
            for (;;) {
                if (!parse_value(1, shape))
                    return tl::unexpected(error());
                Value element = std::move(m_values.back());
                m_values.pop_back();
                if (!each(std::move(element))) {
                    whole = false;
                    break;
                }
                const ListStep step = after_element();
                if (step == ListStep::Failed)
                    return tl::unexpected(error());
                if (step == ListStep::End)
                    break;
            }
        }
        if (whole) {
            skip_space();
            if (m_p != m_end) {
                fail("trailing characters", m_p);
                return tl::unexpected(error());
            }
        }
        return whole;
    }

    // The text as a record's array form reads it (parse_by_place).
    tl::expected<ReadByPlace, ParseError> run_by_place() {
        skip_space();
        const ReadShape* shape = shaped(m_options.shape);
        if (m_p == m_end || *m_p != '[' || shape == nullptr ||
            shape->form != ReadShape::Form::Record) {
            auto value = run();
            if (!value)
                return tl::unexpected(std::move(value).error());
            const std::size_t elements = value->is_array() ? value->as_array().size() : 0;
            return ReadByPlace{std::move(*value), elements};
        }
        if (TAVREL_UNLIKELY(m_max_depth == 0)) {
            fail("recursion limit exceeded", m_p);
            return tl::unexpected(error());
        }
        ++m_p;
        skip_space();
        if (m_p == m_end) {
            fail("EOF while parsing a list", m_end);
            return tl::unexpected(error());
        }
        Array built;
        std::size_t elements = 0;
        if (*m_p == ']') {
            ++m_p;
        } else {
            for (;; ++elements) {
                // Past the members no reader takes an element but by the count: each is read
                // over, checked and its nesting counted as a built one's would be.
                if (elements < places_of(*shape)) {
                    if (!parse_value(1, element_shape(shape, elements)))
                        return tl::unexpected(error());
                    built.push_back(std::move(m_values.back()));
                    m_values.pop_back();
                } else if (!skip_value(m_max_depth - 1)) {
                    return tl::unexpected(error());
                }
                const ListStep step = after_element();
                if (step == ListStep::Failed)
                    return tl::unexpected(error());
                if (step == ListStep::End) {
                    ++elements;
                    break;
                }
            }
        }
        skip_space();
        if (m_p != m_end) {
            fail("trailing characters", m_p);
            return tl::unexpected(error());
        }
        return ReadByPlace{Value(std::move(built)), elements};
    }

  private:
    // What follows an element of a list read one element at a time: a comma and another
    // element, or the list's end; each refused as the built lists refuse it.
    enum class ListStep : std::uint8_t { More, End, Failed };
    ListStep after_element() {
        skip_space();
        if (m_p == m_end) {
            fail("EOF while parsing a list", m_end);
            return ListStep::Failed;
        }
        if (*m_p == ',') {
            ++m_p;
            skip_space();
            if (m_p == m_end || *m_p == ']') {
                fail(m_p == m_end ? "EOF while parsing a value" : "trailing comma", m_p);
                return ListStep::Failed;
            }
            return ListStep::More;
        }
        if (*m_p == ']') {
            ++m_p;
            return ListStep::End;
        }
        fail("expected `,` or `]`", m_p);
        return ListStep::Failed;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    const char* m_message = nullptr;
    const char* m_at = nullptr;
    ParseOptions m_options;
    std::size_t m_max_depth;
    // Values taken until the stop flag is read again.
    std::uint32_t m_until_stop_check = k_values_per_stop_check;
    bool m_stopped = false;
    static constexpr std::uint32_t k_values_per_stop_check = 4096;
    // Every value parsed so far whose container is still open, innermost last, and the keys of
    // the open objects' members; a container takes its own slice when it closes, so each one
    // is allocated once at its final size and every value is moved once.
    std::vector<Value> m_values;
    std::vector<std::string> m_keys;
    // What skip_value() reads over with, kept from one skipped member to the next.
    std::vector<char> m_skip_open;
    std::string m_skip_scratch;

    // Records the first failure at the byte where it was found (m_end for end of input).
    [[gnu::cold]] [[gnu::noinline]] bool fail(const char* message, const char* at) {
        m_message = message;
        m_at = at;
        return false;
    }

    [[nodiscard]] ParseError error() const {
        // The reported column is that of the offending byte, 1-based; at end of input it is the
        // length of the last line. A control byte that is itself a line feed so counts as
        // column 0 of the next line.
        std::size_t size = static_cast<std::size_t>(m_end - m_begin);
        std::size_t index = std::min(static_cast<std::size_t>(m_at - m_begin) + 1, size);
        // Line feeds found by memchr: a text of megabytes is counted in a few milliseconds, where
        // a look at every byte took tens (a stopped parse waits for it too).
        std::size_t line_start = 0;
        std::size_t line = 1;
        const char* at = m_begin;
        const char* const until = m_begin + index;
        while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(until - at))) {
            at = static_cast<const char*>(found) + 1;
            ++line;
            line_start = static_cast<std::size_t>(at - m_begin);
        }
        return ParseError{m_message, line, index - line_start, m_stopped};
    }

    // One more value to build, starting at `at`, unless the parse was told to stop.
    bool take_value(const char* at) {
        if (TAVREL_UNLIKELY(--m_until_stop_check == 0)) {
            m_until_stop_check = k_values_per_stop_check;
            if (m_options.stop != nullptr && m_options.stop->load(std::memory_order_relaxed)) {
                m_stopped = true;
                return fail("stopped", at);
            }
        }
        // The stacks grow by half: doubled, a long array of small values would hold as much
        // again unused while it closes into its own slice.
        if (TAVREL_UNLIKELY(m_values.size() == m_values.capacity()))
            grow(m_values);
        if (TAVREL_UNLIKELY(m_keys.size() == m_keys.capacity()))
            grow(m_keys);
        return true;
    }

    template <class V> static void grow(V& stack) {
        stack.reserve(std::max<std::size_t>(stack.capacity() + stack.capacity() / 2, 64));
    }

    void skip_space() {
        while (m_p < m_end && is_space(*m_p))
            ++m_p;
    }

    // A shape that keeps everything is no shape: the plain parse below it.
    static const ReadShape* shaped(const ReadShape* shape) {
        return shape != nullptr && shape->form != ReadShape::Form::Whole ? shape : nullptr;
    }
    static const ReadShape* shaped(ShapeOf shape) { return shape ? shaped(&shape()) : nullptr; }

    // The shape of an array's element `index`, or of an object's member `key` (absent: skip it).
    static const ReadShape* element_shape(const ReadShape* shape, std::size_t index) {
        if (shape == nullptr)
            return nullptr;
        if (shape->form == ReadShape::Form::Sequence)
            return shaped(shape->element);
        if (shape->form == ReadShape::Form::Record) {
            if (index >= places_of(*shape))
                return &text_shape();
            if (!shape->places.empty())
                return shaped(shape->places[index]);
            return shaped(shape->element ? shape->element : shape->members[index].shape);
        }
        return nullptr;
    }
    // How many elements of a Record's array form have a shape of their own.
    static std::size_t places_of(const ReadShape& shape) {
        return shape.places.empty() ? shape.members.size() : shape.places.size();
    }
    static const ReadShape& text_shape() {
        static const ReadShape shape{ReadShape::Form::Text, {}, nullptr};
        return shape;
    }
    static bool member_shape(const ReadShape* shape, std::string_view key, const ReadShape*& out) {
        out = nullptr;
        if (shape == nullptr)
            return true;
        if (shape->form == ReadShape::Form::Map) {
            out = shaped(shape->element);
            return true;
        }
        if (shape->form != ReadShape::Form::Record && shape->form != ReadShape::Form::Members)
            return true;
        for (const ShapeMember& member : shape->members) {
            if (member.name == key) {
                out = shaped(member.shape);
                return true;
            }
        }
        return shape->form == ReadShape::Form::Members;
    }

    // Parses the value at m_p (white space already skipped) and pushes it onto m_values; a shape
    // (null for none) says what of it to build.
    bool parse_value(std::size_t depth, const ReadShape* shape = nullptr) {
        if (TAVREL_UNLIKELY(m_p == m_end))
            return fail("EOF while parsing a value", m_end);
        if (!take_value(m_p))
            return false;
        if (shape != nullptr && shape->form == ReadShape::Form::Text)
            return keep_text(m_max_depth - depth);
        if (shape != nullptr && shape->form == ReadShape::Form::Scalar &&
            (*m_p == '[' || *m_p == '{'))
            return keep_kind(depth);
        if (shape != nullptr && shape->form == ReadShape::Form::Elements) {
            if (*m_p == '{')
                return read_over_as(std::string("{}"));
            return keep_text(static_cast<std::size_t>(-1));
        }
        switch (*m_p) {
        case '"':
            ++m_p;
            return parse_string(m_values.emplace_back(std::string()).as_string());
        case '{':
            if (shape != nullptr && shape->form == ReadShape::Form::Sequence)
                return read_over_as(Object{});
            return parse_object(depth, shape);
        case '[':
            if (shape != nullptr && shape->form == ReadShape::Form::Map)
                return read_over_as(Array{});
            return parse_array(depth, shape);
        case 't':
            if (!parse_literal("true"))
                return false;
            m_values.emplace_back(true);
            return true;
        case 'f':
            if (!parse_literal("false"))
                return false;
            m_values.emplace_back(false);
            return true;
        case 'n':
            if (!parse_literal("null"))
                return false;
            m_values.emplace_back(nullptr);
            return true;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return parse_number();
        default:
            return fail("expected value", m_p);
        }
    }

    bool parse_literal(std::string_view word) {
        ++m_p;
        for (std::size_t i = 1; i < word.size(); ++i, ++m_p) {
            if (m_p == m_end)
                return fail("EOF while parsing a value", m_end);
            if (*m_p != word[i])
                return fail("expected ident", m_p);
        }
        return true;
    }

    bool parse_array(std::size_t depth, const ReadShape* shape) {
        if (TAVREL_UNLIKELY(depth == m_max_depth))
            return fail("recursion limit exceeded", m_p);
        ++m_p;
        skip_space();
        if (m_p == m_end)
            return fail("EOF while parsing a list", m_end);
        if (*m_p == ']') {
            ++m_p;
            m_values.emplace_back(Array{});
            return true;
        }
        const std::size_t mark = m_values.size();
        for (std::size_t index = 0;; ++index) {
            if (!parse_value(depth + 1, element_shape(shape, index)))
                return false;
            skip_space();
            if (TAVREL_UNLIKELY(m_p == m_end))
                return fail("EOF while parsing a list", m_end);
            if (*m_p == ',') {
                ++m_p;
                skip_space();
                if (m_p == m_end)
                    return fail("EOF while parsing a value", m_end);
                if (*m_p == ']')
                    return fail("trailing comma", m_p);
                continue;
            }
            if (*m_p == ']') {
                ++m_p;
                break;
            }
            return fail("expected `,` or `]`", m_p);
        }
        auto first = m_values.begin() + static_cast<std::ptrdiff_t>(mark);
        Array elements(std::make_move_iterator(first), std::make_move_iterator(m_values.end()));
        m_values.erase(first, m_values.end());
        m_values.emplace_back(std::move(elements));
        return true;
    }

    bool parse_object(std::size_t depth, const ReadShape* shape) {
        if (TAVREL_UNLIKELY(depth == m_max_depth))
            return fail("recursion limit exceeded", m_p);
        ++m_p;
        skip_space();
        if (m_p == m_end)
            return fail("EOF while parsing an object", m_end);
        if (*m_p == '}') {
            ++m_p;
            m_values.emplace_back(Object{});
            return true;
        }
        if (*m_p != '"')
            return fail("key must be a string", m_p);
        const std::size_t mark = m_values.size();
        const std::size_t key_mark = m_keys.size();
        for (;;) {
            const char* key_at = m_p;
            if (!parse_key(m_keys.emplace_back()))
                return false;
            const ReadShape* value_shape = nullptr;
            if (!member_shape(shape, m_keys.back(), value_shape)) {
                m_keys.pop_back();
                if (!skip_value())
                    return false;
            } else if (!take_value(key_at) || !parse_value(depth + 1, value_shape)) {
                return false;
            }
            skip_space();
            if (TAVREL_UNLIKELY(m_p == m_end))
                return fail("EOF while parsing an object", m_end);
            if (*m_p == ',') {
                ++m_p;
                skip_space();
                if (m_p == m_end)
                    return fail("EOF while parsing a value", m_end);
                if (*m_p == '"')
                    continue;
                if (*m_p == '}')
                    return fail("trailing comma", m_p);
                return fail("key must be a string", m_p);
            }
            if (*m_p == '}') {
                ++m_p;
                break;
            }
            return fail("expected `,` or `}`", m_p);
        }
        std::vector<Member> members;
        members.reserve(m_values.size() - mark);
        for (std::size_t v = mark, k = key_mark; v < m_values.size(); ++v, ++k) {
            members.push_back(Member{std::move(m_keys[k]), std::move(m_values[v])});
        }
        m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(mark), m_values.end());
        m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(key_mark), m_keys.end());
        m_values.emplace_back(Object(std::move(members)));
        return true;
    }

    // An object where a list is read, or a list where a map is: its reader refuses it for its
    // kind alone, so it is checked and read over, an empty one of its kind in its place (a reply
    // of megabytes in the shape of another is not built only to be refused).
    bool read_over_as(Value empty) {
        if (!skip_value())
            return false;
        m_values.emplace_back(std::move(empty));
        return true;
    }

    // The value at m_p as its own text, checked, nested at most `levels` deep.
    bool keep_text(std::size_t levels) {
        const char* start = m_p;
        if (!skip_value(levels))
            return false;
        // The strings read over were decoded into the scratch, which holds the longest of them:
        // a tool call's argument of megabytes is let go before the params' text is kept.
        std::string().swap(m_skip_scratch);
        m_values.emplace_back(std::string(start, m_p));
        return true;
    }

    // The array or object at m_p read over, checked and its nesting counted from `depth`, and
    // built empty.
    bool keep_kind(std::size_t depth) {
        const bool list = *m_p == '[';
        if (!skip_value(m_max_depth - depth))
            return false;
        std::string().swap(m_skip_scratch);
        if (list)
            m_values.emplace_back(Array{});
        else
            m_values.emplace_back(Object{});
        return true;
    }

  public:
    // The value's compact text, as write() would make it of the value parse() builds, made as
    // the value is read over: nothing of it is built.
    tl::expected<std::string, ParseError> compact() {
        std::string out;
        out.reserve(static_cast<std::size_t>(m_end - m_p));
        m_compact = &out;
        skip_space();
        if (!skip_value(m_max_depth))
            return tl::unexpected(error());
        skip_space();
        if (m_p != m_end) {
            fail("trailing characters", m_p);
            return tl::unexpected(error());
        }
        return out;
    }

  private:
    // Where skip_value writes the compact text of what it reads over; null: nowhere.
    std::string* m_compact = nullptr;
    // parse_string checks a string without keeping it (skip_value).
    bool m_discard_strings = false;
    // Values read over until the stop flag is read again.
    std::uint32_t m_until_skip_stop_check = k_values_per_stop_check;

    // Once in a while, whether the parse is told to stop.
    bool skip_goes_on(const char* at) {
        if (TAVREL_LIKELY(--m_until_skip_stop_check != 0))
            return true;
        m_until_skip_stop_check = k_values_per_stop_check;
        if (m_options.stop != nullptr && m_options.stop->load(std::memory_order_relaxed)) {
            m_stopped = true;
            return fail("stopped", at);
        }
        return true;
    }

    void emit(char c) {
        if (m_compact != nullptr)
            *m_compact += c;
    }
    void emit_string(const std::string& decoded) {
        if (m_compact == nullptr)
            return;
        *m_compact += '"';
        write_escaped(*m_compact, decoded);
        *m_compact += '"';
    }

    // Reads over the value at m_p (white space skipped) without building it, checked as strictly
    // as a built one; arrays and objects may nest `levels` deep. The open arrays and objects are a
    // stack of bytes, not of calls: a member nested a million levels deep is read over in one
    // pass and a megabyte of memory.
    bool skip_value(std::size_t levels = static_cast<std::size_t>(-1)) {
        // What is read over is checked, not kept: a string of megabytes costs no copy of it,
        // unless its compact text is written.
        struct Discarding {
            bool& flag;
            ~Discarding() { flag = false; }
        } discarding{m_discard_strings};
        m_discard_strings = m_compact == nullptr;
        return skip_value_checked(levels);
    }

    bool skip_value_checked(std::size_t levels) {
        std::vector<char>& open = m_skip_open;
        std::string& scratch = m_skip_scratch;
        open.clear();
        for (;;) {
            if (m_p == m_end)
                return fail("EOF while parsing a value", m_end);
            if (!skip_goes_on(m_p))
                return false;
            const char c = *m_p;
            if (c == '[' || c == '{') {
                const bool list = c == '[';
                if (TAVREL_UNLIKELY(open.size() == levels))
                    return fail("recursion limit exceeded", m_p);
                ++m_p;
                emit(c);
                skip_space();
                if (m_p == m_end)
                    return fail(list ? "EOF while parsing a list" : "EOF while parsing an object",
                                m_end);
                if (*m_p != (list ? ']' : '}')) {
                    open.push_back(c);
                    if (!list && !skip_key(scratch))
                        return false;
                    continue;
                }
                emit(*m_p);
                ++m_p;
            } else if (!skip_scalar(scratch)) {
                return false;
            }
            // A value ended: close what ends with it, then on to the next value.
            for (;;) {
                if (open.empty())
                    return true;
                skip_space();
                const bool list = open.back() == '[';
                if (m_p == m_end)
                    return fail(list ? "EOF while parsing a list" : "EOF while parsing an object",
                                m_end);
                if (*m_p == (list ? ']' : '}')) {
                    emit(*m_p);
                    ++m_p;
                    open.pop_back();
                    continue;
                }
                if (*m_p != ',')
                    return fail(list ? "expected `,` or `]`" : "expected `,` or `}`", m_p);
                emit(',');
                ++m_p;
                skip_space();
                if (m_p == m_end)
                    return fail("EOF while parsing a value", m_end);
                if (*m_p == (list ? ']' : '}'))
                    return fail("trailing comma", m_p);
                if (!list && !skip_key(scratch))
                    return false;
                break;
            }
        }
    }

    // m_p is at the opening quote of a member's key: the key into `out`, then its colon; m_p is
    // then at the member's value.
    bool parse_key(std::string& out) {
        ++m_p;
        if (!parse_string(out))
            return false;
        skip_space();
        if (m_p == m_end)
            return fail("EOF while parsing an object", m_end);
        if (*m_p != ':')
            return fail("expected `:`", m_p);
        ++m_p;
        skip_space();
        return true;
    }

    // A member's key and colon read over, m_p then at its value.
    bool skip_key(std::string& scratch) {
        if (*m_p != '"')
            return fail("key must be a string", m_p);
        scratch.clear();
        if (!parse_key(scratch))
            return false;
        if (m_compact != nullptr) {
            emit_string(scratch);
            *m_compact += ':';
        }
        return true;
    }

    bool skip_scalar(std::string& scratch) {
        const char* start = m_p;
        switch (*m_p) {
        case '"':
            ++m_p;
            scratch.clear();
            if (!parse_string(scratch))
                return false;
            emit_string(scratch);
            return true;
        case 't':
            if (!parse_literal("true"))
                return false;
            break;
        case 'f':
            if (!parse_literal("false"))
                return false;
            break;
        case 'n':
            if (!parse_literal("null"))
                return false;
            break;
        default:
            if (*m_p != '-' && !is_digit(*m_p))
                return fail("expected value", m_p);
            if (!parse_number())
                return false;
            m_values.pop_back();
            break;
        }
        // A number is written as it was read, and so is a literal.
        if (m_compact != nullptr)
            m_compact->append(start, m_p);
        return true;
    }

    // A string of megabytes is read a piece at a time, and the stop is read between them: its
    // copy into new memory alone can take tens of milliseconds.
    static constexpr std::size_t k_string_bytes_per_stop_check = std::size_t{1} << 20;

    bool string_goes_on(const char* at) {
        if (m_options.stop != nullptr && m_options.stop->load(std::memory_order_relaxed)) {
            m_stopped = true;
            return fail("stopped", at);
        }
        return true;
    }

    // `run` to `end` appended to `out`, a piece at a time when it is long.
    bool append_run(std::string& out, const char* run, const char* end) {
        while (
            TAVREL_UNLIKELY(static_cast<std::size_t>(end - run) > k_string_bytes_per_stop_check)) {
            if (out.empty())
                out.reserve(static_cast<std::size_t>(end - run));
            out.append(run, k_string_bytes_per_stop_check);
            run += k_string_bytes_per_stop_check;
            if (!string_goes_on(run))
                return false;
        }
        out.append(run, end);
        return true;
    }

    // m_p is just past the opening quote; on success it is just past the closing one.
    bool parse_string(std::string& out) {
        const char* run = m_p;
        const char* p = m_p;
        const char* next_check = m_p + std::min<std::size_t>(k_string_bytes_per_stop_check,
                                                             static_cast<std::size_t>(m_end - m_p));
        for (;;) {
            p = scan_string_body(p, m_end);
            if (TAVREL_UNLIKELY(p == m_end))
                return fail("EOF while parsing a string", m_end);
            if (TAVREL_UNLIKELY(p >= next_check)) {
                if (!string_goes_on(p))
                    return false;
                next_check = p + std::min<std::size_t>(k_string_bytes_per_stop_check,
                                                       static_cast<std::size_t>(m_end - p));
            }
            char c = *p;
            if (TAVREL_LIKELY(c == '"')) {
                if (!m_discard_strings && !append_run(out, run, p))
                    return false;
                m_p = p + 1;
                return true;
            }
            if (c == '\\') {
                if (m_discard_strings) {
                    // Read over: only the escapes are decoded, each on its own.
                    out.clear();
                } else {
                    if (out.empty())
                        reserve_for_escaped(out, p);
                    if (!append_run(out, run, p))
                        return false;
                }
                m_p = p + 1;
                if (!parse_escape(out))
                    return false;
                p = run = m_p;
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character (\\u0000-\\u001F) found while parsing a string", p);
            }
            // Input may hold any bytes (stdin); only well-formed UTF-8 becomes a string.
            std::size_t n = utf8::sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                  reinterpret_cast<const unsigned char*>(m_end));
            if (n == 0)
                return fail("invalid unicode code point", p);
            p += n;
        }
    }

    // A string with an escape is built in pieces; the text it decodes to is no longer than its
    // raw form, which is measured up to its closing quote so that the string is allocated once
    // (growing by doubling costs a copy and an allocation per step, for every such string).
    void reserve_for_escaped(std::string& out, const char* escape) const {
        const char* at = escape;
        for (;;) {
            const void* quote = std::memchr(at, '"', static_cast<std::size_t>(m_end - at));
            if (quote == nullptr)
                return;
            const char* q = static_cast<const char*>(quote);
            std::size_t backslashes = 0;
            while (q - backslashes > escape &&
                   q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\')
                ++backslashes;
            if (backslashes % 2 == 0) {
                out.reserve(static_cast<std::size_t>(q - m_p));
                return;
            }
            at = q + 1;
        }
    }

    // m_p is just past the backslash.
    bool parse_escape(std::string& out) {
        if (m_p == m_end)
            return fail("EOF while parsing a string", m_end);
        char c = *m_p++;
        auto u = static_cast<unsigned char>(c);
        if (u < 128 && k_short_escapes.byte_of[u] != 0) {
            out += k_short_escapes.byte_of[u];
            return true;
        }
        if (c != 'u')
            return fail("invalid escape", m_p - 1);
        std::uint32_t high = 0;
        if (!parse_hex4(high))
            return false;
        // A trailing surrogate on its own gets the same text as a lone leading one.
        if (high >= 0xDC00 && high <= 0xDFFF) {
            if (m_options.lone_surrogates_as_replacement) {
                utf8::append(out, k_replacement);
                return true;
            }
            return fail("lone leading surrogate in hex escape", m_p - 1);
        }
        if (high < 0xD800 || high > 0xDBFF) {
            utf8::append(out, high);
            return true;
        }
        if (m_options.lone_surrogates_as_replacement) {
            // Paired only with the escape of a trailing surrogate right after it; whatever else
            // follows is read as it stands.
            std::uint32_t low = 0;
            if (m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u' && hex4_at(m_p + 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                m_p += 6;
                utf8::append(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
            } else {
                utf8::append(out, k_replacement);
            }
            return true;
        }
        // A leading surrogate must be followed at once by the escape of a trailing one.
        for (char expected : {'\\', 'u'}) {
            if (m_p == m_end)
                return fail("EOF while parsing a string", m_end);
            if (*m_p != expected)
                return fail("unexpected end of hex escape", m_p);
            ++m_p;
        }
        std::uint32_t low = 0;
        if (!parse_hex4(low))
            return false;
        if (low < 0xDC00 || low > 0xDFFF) {
            return fail("lone leading surrogate in hex escape", m_p - 1);
        }
        utf8::append(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
        return true;
    }

    static bool hex4_at(const char* p, std::uint32_t& out) {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) {
            int v = utf8::hex_value(p[i]);
            if (v < 0)
                return false;
            n = (n << 4) | static_cast<std::uint32_t>(v);
        }
        out = n;
        return true;
    }

    bool parse_hex4(std::uint32_t& out) {
        // Too few bytes left for four digits is the end of the string, whatever they are.
        if (m_end - m_p < 4)
            return fail("EOF while parsing a string", m_end);
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i, ++m_p) {
            int v = utf8::hex_value(*m_p);
            if (v < 0)
                return fail("invalid escape", m_p);
            n = (n << 4) | static_cast<std::uint32_t>(v);
        }
        out = n;
        return true;
    }

    bool parse_number() {
        const char* start = m_p;
        const char* p = m_p;
        const bool negative = *p == '-';
        if (negative) {
            ++p;
            if (p == m_end)
                return fail("EOF while parsing a value", m_end);
        }
        std::uint64_t magnitude = 0;
        bool too_long = false;
        if (*p == '0') {
            ++p;
            // Only one leading zero.
            if (p < m_end && is_digit(*p))
                return fail("invalid number", p);
        } else if (is_digit(*p)) {
            for (; p < m_end && is_digit(*p); ++p) {
                auto d = static_cast<std::uint64_t>(*p - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                    too_long = true;
                } else {
                    magnitude = magnitude * 10 + d;
                }
            }
        } else {
            return fail("invalid number", p);
        }
        bool is_float = too_long;
        if (p < m_end && *p == '.') {
            ++p;
            if (!digit_run(p))
                return false;
            is_float = true;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (!digit_run(p))
                return false;
            is_float = true;
        }
        m_p = p;
        if (!is_float) {
            if (!negative) {
                m_values.emplace_back(magnitude);
            } else if (magnitude == 0) {
                // "-0" is the float -0.0: an Int is always below zero, and the sign is kept.
                push_float(-0.0, start, p);
            } else if (magnitude <= k_bit << 63) {
                m_values.emplace_back(static_cast<long long>(0 - magnitude));
            } else {
                push_float(-static_cast<double>(magnitude), start, p);
            }
            return true;
        }
        double d = 0;
        auto [end, ec] = std::from_chars(start, p, d);
        if (ec == std::errc::result_out_of_range) {
            if (overflows(start, p))
                return fail("number out of range", p - 1);
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc{} || end != p) {
            return fail("invalid number", start);
        }
        push_float(d, start, p);
        return true;
    }

    // The number, with its text when the writer would spell it otherwise.
    void push_float(double d, const char* start, const char* end) {
        const std::string_view text(start, static_cast<std::size_t>(end - start));
        char spelled[k_spelled_double_size];
        if (std::string_view(spelled, spell_double(spelled, d)) == text)
            m_values.emplace_back(FloatNumber(d));
        else
            m_values.emplace_back(FloatNumber(d, text));
    }

    // The digits of a fraction or an exponent, at least one; p moves past them.
    bool digit_run(const char*& p) {
        if (p == m_end)
            return fail("EOF while parsing a value", m_end);
        if (!is_digit(*p))
            return fail("invalid number", p);
        while (p < m_end && is_digit(*p))
            ++p;
        return true;
    }

    // For a number std::from_chars found out of range: true when it is too large (an error),
    // false when it is too small (it reads as zero).
    static bool overflows(const char* p, const char* end) {
        if (*p == '-')
            ++p;
        // Decimal exponent of the first significant digit, counted from the point.
        long long position = 0;
        bool seen = false;
        for (; p < end && is_digit(*p); ++p) {
            if (seen || *p != '0') {
                seen = true;
                ++position;
            }
        }
        if (p < end && *p == '.') {
            for (++p; p < end && is_digit(*p); ++p) {
                if (seen)
                    continue;
                if (*p != '0')
                    seen = true;
                else
                    --position;
            }
        }
        long long exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool minus = false;
            if (*p == '+' || *p == '-')
                minus = *p++ == '-';
            for (; p < end; ++p) {
                exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000'000LL);
            }
            if (minus)
                exponent = -exponent;
        }
        return seen && position + exponent > 0;
    }
};

// Bytes a string body can hold as they are: everything but '"', '\\' and the controls.
inline const char* scan_plain(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end) {
        auto u = static_cast<unsigned char>(*p);
        if (u == '"' || u == '\\' || u < 0x20)
            return p;
        ++p;
    }
    return p;
}

template <typename Int> void write_integer(std::string& out, Int i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    write_escaped(out, s);
    out += '"';
}

void write_compact_object(std::string& out, const Object& object);

void write_compact(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        out.append("null", 4);
        return;
    case Kind::Bool:
        if (v.as_bool())
            out.append("true", 4);
        else
            out.append("false", 5);
        return;
    case Kind::Int:
        write_integer(out, v.as_int());
        return;
    case Kind::UInt:
        write_integer(out, v.as_uint());
        return;
    case Kind::Float:
        if (const std::string* text = v.as_float_number().text())
            out += *text;
        else
            write_double(out, v.as_float());
        return;
    case Kind::String:
        write_string(out, v.as_string());
        return;
    case Kind::Array: {
        out += '[';
        bool first = true;
        for (const Value& e : v.as_array()) {
            if (!first)
                out += ',';
            first = false;
            write_compact(out, e);
        }
        out += ']';
        return;
    }
    case Kind::Object:
        write_compact_object(out, v.as_object());
        return;
    }
}

void write_compact_object(std::string& out, const Object& object) {
    out += '{';
    bool first = true;
    for (const Member& m : object) {
        if (!first)
            out += ',';
        first = false;
        write_string(out, m.key);
        out += ':';
        write_compact(out, m.value);
    }
    out += '}';
}

void new_line(std::string& out, std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
}

void write_pretty_value(std::string& out, const Value& v, std::size_t level) {
    switch (v.kind()) {
    case Kind::Array: {
        const Array& a = v.as_array();
        if (a.empty()) {
            out.append("[]", 2);
            return;
        }
        out += '[';
        bool first = true;
        for (const Value& e : a) {
            if (!first)
                out += ',';
            first = false;
            new_line(out, level + 1);
            write_pretty_value(out, e, level + 1);
        }
        new_line(out, level);
        out += ']';
        return;
    }
    case Kind::Object: {
        const Object& o = v.as_object();
        if (o.empty()) {
            out.append("{}", 2);
            return;
        }
        out += '{';
        bool first = true;
        for (const Member& m : o) {
            if (!first)
                out += ',';
            first = false;
            new_line(out, level + 1);
            write_string(out, m.key);
            out.append(": ", 2);
            write_pretty_value(out, m.value, level + 1);
        }
        new_line(out, level);
        out += '}';
        return;
    }
    default:
        write_compact(out, v);
        return;
    }
}

} // namespace

tl::expected<Value, ParseError> parse(std::string_view text) {
    return Parser(text, ParseOptions{}).run();
}

tl::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
    return Parser(text, options).run();
}

tl::expected<std::string, ParseError> compact(std::string_view text, const ParseOptions& options) {
    return Parser(text, options).compact();
}

tl::expected<ReadByPlace, ParseError> parse_by_place(std::string_view text,
                                                     const ParseOptions& options) {
    return Parser(text, options).run_by_place();
}

tl::expected<bool, ParseError> parse_elements(std::string_view text, const ParseOptions& options,
                                              const std::function<bool(Value&&)>& each) {
    return Parser(text, options).run_elements(each);
}

std::size_t count_elements(std::string_view checked_array) {
    // Checked text: a comma outside strings at the array's own level parts two elements.
    std::size_t depth = 0;
    std::size_t commas = 0;
    bool any = false;
    for (std::size_t i = 0; i < checked_array.size(); ++i) {
        const char c = checked_array[i];
        if (c == '"') {
            for (++i; i < checked_array.size() && checked_array[i] != '"'; ++i) {
                if (checked_array[i] == '\\')
                    ++i;
            }
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (depth == 1 && c == ',') {
            ++commas;
        }
        if (depth == 1 && c != '[' && !is_space(c))
            any = true;
    }
    return any ? commas + 1 : 0;
}

std::string write(const Value& value) {
    std::string out;
    write_to(out, value);
    return out;
}

void write_to(std::string& out, const Value& value) {
    write_compact(out, value);
}

void write_to(std::string& out, const Object& object) {
    write_compact_object(out, object);
}

std::string write_pretty(const Value& value) {
    std::string out;
    write_pretty_to(out, value);
    return out;
}

void write_pretty_to(std::string& out, const Value& value) {
    write_pretty_value(out, value, 0);
}

void write_escaped(std::string& out, std::string_view s) {
    static constexpr char k_hex[] = "0123456789abcdef";
    // A long text (a description of megabytes) is given its room at once, with an eighth more for
    // what follows it: grown by doubling, the text written would hold up to twice its length,
    // and both buffers at once while it moves.
    if (s.size() >= k_long_escaped_text) {
        const std::size_t escaped = escaped_size(s);
        // Room the caller made already (a writer that measured the whole text) is kept as it is.
        if (out.capacity() - out.size() < escaped)
            out.reserve(out.size() + escaped + escaped / 8 + 64);
    }
    const char* p = s.data();
    const char* end = p + s.size();
    for (;;) {
        const char* stop = scan_plain(p, end);
        out.append(p, stop);
        if (stop == end)
            return;
        // scan_plain stops only at '"', '\\' and the controls, all below 128.
        auto c = static_cast<unsigned char>(*stop);
        char buf[6] = {'\\', k_short_escapes.letter_of[c], '0', '0', 0, 0};
        std::size_t n = 2;
        if (buf[1] == 0) {
            buf[1] = 'u';
            buf[4] = k_hex[c >> 4];
            buf[5] = k_hex[c & 0xF];
            n = 6;
        }
        out.append(buf, n);
        p = stop + 1;
    }
}

void write_double(std::string& out, double d) {
    char spelled[k_spelled_double_size];
    out.append(spelled, spell_double(spelled, d));
}

std::size_t escaped_size(std::string_view s) {
    std::size_t size = s.size();
    const char* p = s.data();
    const char* end = p + s.size();
    for (;;) {
        const char* stop = scan_plain(p, end);
        if (stop == end)
            return size;
        // As write_escaped spells them: two bytes for a short escape, six for \u00xx.
        size += k_short_escapes.letter_of[static_cast<unsigned char>(*stop)] != 0 ? 1 : 5;
        p = stop + 1;
    }
}

std::size_t written_size(const Value& value) {
    const auto integer_size = [](auto i) {
        char buf[24];
        return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf);
    };
    switch (value.kind()) {
    case Kind::Null:
        return 4;
    case Kind::Bool:
        return value.as_bool() ? 4 : 5;
    case Kind::Int:
        return integer_size(value.as_int());
    case Kind::UInt:
        return integer_size(value.as_uint());
    case Kind::Float: {
        if (const std::string* text = value.as_float_number().text())
            return text->size();
        char spelled[k_spelled_double_size];
        return spell_double(spelled, value.as_float());
    }
    case Kind::String:
        return 2 + escaped_size(value.as_string());
    case Kind::Array: {
        const Array& a = value.as_array();
        std::size_t size = 2 + (a.empty() ? 0 : a.size() - 1);
        for (const Value& e : a)
            size += written_size(e);
        return size;
    }
    case Kind::Object:
        return written_size(value.as_object());
    }
    return 0;
}

std::size_t written_size(const Object& object) {
    std::size_t size = 2 + (object.empty() ? 0 : object.size() - 1);
    for (const Member& m : object)
        size += 3 + escaped_size(m.key) + written_size(m.value);
    return size;
}

namespace {

std::size_t spell_double(char* buf, double d) {
    if (!std::isfinite(d)) {
        std::memcpy(buf, "null", 4);
        return 4;
    }
    // The shortest digits come from to_chars in scientific form ("d.ddde±xx"); they are then
    // placed the way this system spells floats.
    char sci[32];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* p = sci;
    char* o = buf;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[20];
    int n = 0;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p != '.')
            digits[n++] = *p;
    }
    int exp10 = 0;
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, r.ptr, exp10);
    // The value is 0.digits times 10^kk.
    const int kk = exp10 + 1;
    if (n <= kk && kk <= 16) {
        o = std::copy(digits, digits + n, o);
        o = std::fill_n(o, kk - n, '0');
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= 16) {
        o = std::copy(digits, digits + kk, o);
        *o++ = '.';
        o = std::copy(digits + kk, digits + n, o);
    } else if (-5 < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -kk, '0');
        o = std::copy(digits, digits + n, o);
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, digits + n, o);
        }
        *o++ = 'e';
        o = std::to_chars(o, buf + k_spelled_double_size, kk - 1).ptr;
    }
    return static_cast<std::size_t>(o - buf);
}

} // namespace

} // namespace tavrel::codec::json
