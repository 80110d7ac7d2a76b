// The typed-record framework: read errors word for word, array-form policies, enums, tagged unions
// and the two write forms.
#include "codec/record.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace demo {

namespace codec = tavrel::codec;

// Three names, so a refused text gets the "expected one of" wording. The unions, records and
// enumerations below share that scheme: one name stands alone, two are joined by "or", three or
// more follow "one of".
enum class Colour { Red, Green, Blue };
constexpr auto enum_of(codec::Tag<Colour>) {
    return codec::enumeration<Colour>("Colour", codec::entry(Colour::Red, "red"),
                                      codec::entry(Colour::Green, "green"),
                                      codec::entry(Colour::Blue, "blue"));
}

// One name only: the refusal ends in the bare name, "expected `only`".
enum class Single { Only };
constexpr auto enum_of(codec::Tag<Single>) {
    return codec::enumeration<Single>("Single", codec::entry(Single::Only, "only"));
}

// Two names, for the wording that joins them with "or".
enum class Pair { Yes, No };
constexpr auto enum_of(codec::Tag<Pair>) {
    return codec::enumeration<Pair>("Pair", codec::entry(Pair::Yes, "yes"),
                                    codec::entry(Pair::No, "no"));
}

// Nested inside Sample, and with a single member also the case for the singular "with 1 element"
// in a length error.
struct Inner {
    std::string a;
    friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto record_of(codec::Tag<Inner>) {
    return codec::record<Inner>("Inner", codec::field("a", &Inner::a));
}

// The order of the fields in its record_of, not of the members here, sets the place of each
// element in the array form and the order of the written members. It is also the order in which
// missing fields are looked for: `{"note":"x"}` lacks several but names `name`.
struct Sample {
    std::string name;
    std::optional<std::string> note;
    std::uint32_t count = 0;
    bool flag = false;
    double ratio = 0;
    std::optional<Inner> inner;
    std::vector<std::string> tags;
    std::optional<Colour> colour;
    tavrel::codec::json::Value extra;
    std::int64_t offset = 7; // defaulted, keeps 7
    // Equality takes in every member, and ratio compares exactly, so a round trip has to bring
    // back the same double.
    friend bool operator==(const Sample&, const Sample&) = default;
};
// Absence is treated in different ways here. note and inner are written as null when empty, while
// colour and an empty tags leave no key at all. A missing tags reads as an empty list, but a null
// one is refused, since defaulted() covers only a missing member.
constexpr auto record_of(codec::Tag<Sample>) {
    return codec::record<Sample>(
        "Sample", codec::field("name", &Sample::name), codec::field("note", &Sample::note),
        codec::field("count", &Sample::count), codec::field("flag", &Sample::flag),
        codec::field("ratio", &Sample::ratio), codec::field("inner", &Sample::inner),
        codec::field("tags", &Sample::tags).defaulted().omit_when_empty(),
        codec::field("colour", &Sample::colour).omit_when_absent(),
        codec::field("extra", &Sample::extra).defaulted(),
        codec::field("offset", &Sample::offset).defaulted());
}

// A record whose defaulted first field comes before a required one, as configuration sections have.
struct Section {
    // The initial value is the default: a defaulted field that is missing keeps what the
    // constructed object already holds, as offset keeps its 7 in Sample.
    std::string url = "https://default";
    std::string key;
    friend bool operator==(const Section&, const Section&) = default;
};
constexpr auto record_of(codec::Tag<Section>) {
    return codec::record<Section>("Section", codec::field("url", &Section::url).defaulted(),
                                  codec::field("key", &Section::key));
}

// Narrow integers for the range checks at the edges of u8 and i32. signed_value is optional, so an
// object with small alone is complete.
struct Strict {
    std::uint8_t small = 0;
    std::optional<std::int32_t> signed_value;
    friend bool operator==(const Strict&, const Strict&) = default;
};
constexpr auto record_of(codec::Tag<Strict>) {
    return codec::record<Strict>("Strict", codec::field("small", &Strict::small),
                                 codec::field("signed_value", &Strict::signed_value))
        .deny_unknown_fields();
}

// With Strict and Three this covers the one, two and three name wordings of the unknown field
// error.
struct One {
    std::string only;
};
constexpr auto record_of(codec::Tag<One>) {
    return codec::record<One>("One", codec::field("only", &One::only)).deny_unknown_fields();
}

struct Three {
    std::string a, b, c;
};
constexpr auto record_of(codec::Tag<Three>) {
    return codec::record<Three>("Three", codec::field("a", &Three::a), codec::field("b", &Three::b),
                                codec::field("c", &Three::c))
        .deny_unknown_fields();
}

// An attachment place: {"type": "issue", "key": ...} or {"type": "chat", "chat_id": ..., ...}.
struct Place {
    struct Issue {
        std::string key;
        friend bool operator==(const Issue&, const Issue&) = default;
    };
    struct Chat {
        std::string chat_id;
        std::string message_id;
        friend bool operator==(const Chat&, const Chat&) = default;
    };
    // The order of the types gives the index a test sees: Issue is 0 and Chat is 1. The
    // alternatives in union_of are listed in the same order.
    std::variant<Issue, Chat> value;
    friend bool operator==(const Place&, const Place&) = default;
};
constexpr auto record_of(codec::Tag<Place::Issue>) {
    return codec::record<Place::Issue>("Place::Issue", codec::field("key", &Place::Issue::key))
        .as_variant();
}
// Read as part of a union, its length errors say "struct variant Place::Chat" where a plain record
// says "struct".
constexpr auto record_of(codec::Tag<Place::Chat>) {
    return codec::record<Place::Chat>("Place::Chat", codec::field("chat_id", &Place::Chat::chat_id),
                                      codec::field("message_id", &Place::Chat::message_id))
        .as_variant();
}
// The tag is the member `type` in an object and the first element in an array. Lengths are counted
// after the tag: `["chat","c"]` is reported as length 1 against the 2 elements of Chat.
constexpr auto union_of(codec::Tag<Place>) {
    return codec::tagged_union<Place>("Place", "type", &Place::value,
                                      codec::alternative<Place::Issue>("issue"),
                                      codec::alternative<Place::Chat>("chat"));
}

// Another type's members read with one more of the record's own: a write input and the key it
// goes to. `markdown` keeps its initial true when missing or null.
struct Body {
    std::string title;
    bool markdown = true;
    friend bool operator==(const Body&, const Body&) = default;
};
struct KeyedBody : Body {
    std::string key;
    // A defaulted comparison also compares the base, so title and markdown count as well as key.
    friend bool operator==(const KeyedBody&, const KeyedBody&) = default;
};
// `&KeyedBody::title` has the type of a pointer to a member of Body, because the member is
// declared there, so field() is given pointers of two classes in one record. The base's members
// must be listed here by hand; one added to Body is not read until it is.
constexpr auto record_of(codec::Tag<KeyedBody>) {
    return codec::record<KeyedBody>("KeyedBody", codec::field("key", &KeyedBody::key),
                                    codec::field("title", &KeyedBody::title),
                                    codec::field("markdown", &KeyedBody::markdown).nullable());
}

} // namespace demo

namespace record_framework_test {
namespace {

using namespace tavrel::codec;

// The configuration readers' view of a tree: surplus elements ignored, missing ones counted by
// position. Wraps the JSON source so the same declarations are read under the other policy.
class PositionalSource {
  public:
    // A constant of the source's type, so the reader can choose its array handling at compile time
    // while the record declarations stay the same for both sources.
    static constexpr ArrayPolicy k_array_policy{false, true};
    explicit PositionalSource(JsonSource s) : m_s(s) {}
    SourceKind kind() const { return m_s.kind(); }
    bool get_bool() const { return m_s.get_bool(); }
    std::int64_t get_int() const { return m_s.get_int(); }
    std::uint64_t get_uint() const { return m_s.get_uint(); }
    double get_float() const { return m_s.get_float(); }
    std::string_view get_string() const { return m_s.get_string(); }
    std::size_t size() const { return m_s.size(); }
    // The child is wrapped again so that nested values are read under this policy too; handing out
    // the bare JsonSource would switch back to the JSON policy one level down.
    PositionalSource element(std::size_t i) const { return PositionalSource(m_s.element(i)); }
    // Wraps each member's value before the callback sees it, for the same reason as element(). The
    // callback's result is passed on to the wrapped source's own loop, so whatever that loop does
    // with it still works.
    template <class F> void each_member(F&& f) const {
        m_s.each_member(
            [&](std::string_view k, const JsonSource& v) { return f(k, PositionalSource(v)); });
    }
    std::string unexpected() const { return m_s.unexpected(); }
    json::Value to_json() const { return m_s.to_json(); }

  private:
    JsonSource m_s;
};

// Gives the value itself, unlike json::parse, whose result has to be checked before use.
json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Success comes back as the text "<ok>", so one table can hold accepted and refused inputs side by
// side.
template <class T> std::string error_of(std::string_view text) {
    auto r = from_json<T>(parse(text));
    if (r)
        return "<ok>";
    return r.error().message;
}

struct ErrorCase {
    const char* input;
    const char* error;
};

// Members without the enclosing braces, so a test can append more before closing the object. tags,
// colour, extra and offset are left out on purpose, to be filled by the reader.
const char* const k_minimal =
    R"("name":"n","note":null,"count":1,"flag":true,"ratio":1,"inner":null)";

// Members are read in the order of the input and the first fault ends the read; missing fields are
// looked for only after that. So `{"name":5}` reports the wrong type although count is missing
// too, and `[1]` reports its first element before its length.
TEST(RecordRead, ObjectFormErrorsAreWordForWord) {
    // A number of the right kind but out of range is an "invalid value", a wrong kind an "invalid
    // type". 4294967296 is one more than a u32 holds, and 18446744073709551615 fits u64 but not
    // i64. 12.0 is refused for u32 although it is whole, because its kind is floating point.
    const ErrorCase cases[] = {
        {R"({"note":"x"})", "missing field `name`"},
        {R"({"name":"n","note":null,"flag":true,"ratio":1,"inner":null})", "missing field `count`"},
        {R"({"name":"n","name":"m"})", "duplicate field `name`"},
        // The duplicate is found before the second value is looked at.
        {R"({"count":1,"count":"x"})", "duplicate field `count`"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string"},
        {R"({"name":-5})", "invalid type: integer `-5`, expected a string"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"name":[]})", "invalid type: sequence, expected a string"},
        {R"({"name":{}})", "invalid type: map, expected a string"},
        {R"({"name":"n","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"n","count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"n","count":12.0})", "invalid type: floating point `12.0`, expected u32"},
        {R"({"name":"n","count":"12"})", "invalid type: string \"12\", expected u32"},
        {R"({"name":"n","flag":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"name":"n","ratio":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"name":"n","tags":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"n","tags":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"name":"n","inner":"x"})", "invalid type: string \"x\", expected struct Inner"},
        // A nested error travels up without the member path.
        {R"({"name":"n","inner":{}})", "missing field `a`"},
        {R"({"name":"n","offset":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"[1]", "invalid type: integer `1`, expected a string"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample"},
        {"null", "invalid type: null, expected struct Sample"},
        {"1e300", "invalid type: floating point `1e300`, expected struct Sample"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<demo::Sample>(c.input), c.error) << c.input;
}

// Names match by exact case: were `Name` taken for name, its 5 would fail as a duplicate or a
// wrong type. Unknown members are passed over whatever they hold.
TEST(RecordRead, ObjectFormFillsAbsentAndDefaultedFields) {
    auto r = from_json<demo::Sample>(
        parse(std::string("{") + k_minimal + R"(,"Name":5,"unknown":{"deep":[1,2]},"ratio2":1})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->name, "n");
    EXPECT_FALSE(r->note);
    EXPECT_DOUBLE_EQ(r->ratio, 1.0); // an integer is accepted for f64
    EXPECT_TRUE(r->tags.empty());
    EXPECT_FALSE(r->colour);
    EXPECT_TRUE(r->extra.is_null());
    EXPECT_EQ(r->offset, 7);
}

// note and inner are not marked defaulted, yet may be left out of an object because their type is
// optional.
TEST(RecordRead, MissingOptionalMembersAreAbsentEvenWhenOthersArePresent) {
    auto r = from_json<demo::Sample>(
        parse(R"({"name":"n","count":3,"flag":false,"ratio":0.5,"extra":{"b":1,"a":[true]}})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->inner);
    // b stays before a: a held value keeps the order of its members as read.
    EXPECT_EQ(json::write(r->extra), R"({"b":1,"a":[true]})");
}

// An optional member may be missing from an object but not from an array: five elements run out at
// inner, the sixth field, which is not defaulted. The surplus check comes last, after every field
// has been read.
TEST(RecordRead, ArrayFormUnderTheJsonPolicy) {
    const ErrorCase cases[] = {
        {R"(["n",null,1,true,1.5])", "invalid length 5, expected struct Sample with 10 elements"},
        {"[]", "invalid length 0, expected struct Sample with 10 elements"},
        {R"(["n",null,1,true,1.5,null,[],null,null,0,"surplus"])",
         "invalid length 11, expected fewer elements in array"},
        // Field errors come before the surplus check.
        {R"([5,null,1,true,1.5,null,[],null,null,0,"surplus"])",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<demo::Sample>(c.input), c.error) << c.input;
    EXPECT_EQ(error_of<demo::Inner>("[]"),
              "invalid length 0, expected struct Inner with 1 element");
    // The JSON policy reports the number of elements given, here 0, even though url is defaulted.
    // The positional policy below reports 1 for the same input.
    EXPECT_EQ(error_of<demo::Section>("[]"),
              "invalid length 0, expected struct Section with 2 elements");

    // Eight elements are enough for ten fields because the last two, extra and offset, are
    // defaulted.
    auto r = from_json<demo::Sample>(parse(R"(["n",null,1,true,1.5,{"a":"x"},[],"green"])"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->inner, demo::Inner{"x"});
    EXPECT_EQ(r->colour, demo::Colour::Green);
    EXPECT_EQ(r->offset, 7);
}

TEST(RecordRead, ArrayFormUnderThePositionalPolicy) {
    // Calls read() with the source spelled out, since the policy travels with the source's type.
    // The tree is a named local and so lives until the message has been taken.
    auto read_section = [](std::string_view text) -> std::string {
        json::Value v = parse(text);
        auto r = read<demo::Section>(PositionalSource(JsonSource(v)));
        return r ? "<ok>" : r.error().message;
    };
    // The defaulted url takes no element, so the missing key is reported at its own position.
    EXPECT_EQ(read_section("[]"), "invalid length 1, expected struct Section with 2 elements");
    // Two elements too many are ignored here, where the JSON policy refuses eleven for ten.
    EXPECT_EQ(read_section(R"(["u","k","surplus","more"])"), "<ok>");
    // url takes element 0, so key is missing at position 1, the same number as for the empty
    // array.
    EXPECT_EQ(read_section(R"(["u"])"),
              "invalid length 1, expected struct Section with 2 elements");
}

TEST(RecordRead, BaseMembersAndNullableMembers) {
    struct Case {
        const char* input;
        const char* key;
        bool markdown;
    };
    // A missing markdown, a null and an explicit value, in object form and, for the last two, in
    // array form. The false rows show that true is not simply left in place.
    const Case read_cases[] = {
        {R"({"key":"K","title":"t"})", "K", true},
        {R"({"key":"K","title":"t","markdown":null})", "K", true},
        {R"({"key":"K","title":"t","markdown":false})", "K", false},
        {R"(["K","t",null])", "K", true},
        {R"(["K","t",false])", "K", false},
    };
    for (const auto& c : read_cases) {
        auto r = from_json<demo::KeyedBody>(parse(c.input));
        ASSERT_TRUE(r) << c.input << ": " << r.error().message;
        // Starts from the record's own initial values, and the whole record is compared, so a
        // stray change to any member shows up.
        demo::KeyedBody expected;
        expected.key = c.key;
        expected.title = "t";
        expected.markdown = c.markdown;
        EXPECT_EQ(*r, expected) << c.input;
    }
    // Nullable is not defaulted: the array form still needs the element.
    const ErrorCase error_cases[] = {
        {R"(["K","t"])", "invalid length 2, expected struct KeyedBody with 3 elements"},
        {R"({"key":"K"})", "missing field `title`"},
        {R"({"key":"K","title":"t","markdown":"no"})",
         "invalid type: string \"no\", expected a boolean"},
    };
    for (const auto& c : error_cases)
        EXPECT_EQ(error_of<demo::KeyedBody>(c.input), c.error) << c.input;
    // nullable() bears on reading only: an untouched markdown is written as true. key comes first
    // because the record lists it first, although the base's members precede it in the object.
    demo::KeyedBody written;
    written.key = "K";
    written.title = "t";
    EXPECT_EQ(json::write(to_json(written)), R"({"key":"K","title":"t","markdown":true})");
}

// An unknown name is reported when it is met, before missing fields are looked for: `{"x":1}` also
// lacks only, but x is what gets named.
TEST(RecordRead, UnknownFieldsRefusedWhereTheRecordSaysSo) {
    EXPECT_EQ(error_of<demo::Strict>(R"({"small":1,"big":2})"),
              "unknown field `big`, expected `small` or `signed_value`");
    EXPECT_EQ(error_of<demo::One>(R"({"x":1})"), "unknown field `x`, expected `only`");
    EXPECT_EQ(error_of<demo::Three>(R"({"d":1})"),
              "unknown field `d`, expected one of `a`, `b`, `c`");
    // 255 is the largest u8, so 256 is the first value refused.
    EXPECT_EQ(error_of<demo::Strict>(R"({"small":256})"),
              "invalid value: integer `256`, expected u8");
    // One below the smallest i32; the next check takes the smallest itself and must pass.
    EXPECT_EQ(error_of<demo::Strict>(R"({"small":1,"signed_value":-2147483649})"),
              "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(error_of<demo::Strict>(R"({"small":1,"signed_value":-2147483648})"), "<ok>");
}

// An enumeration is read from its text or from a map with exactly one key, the name, whose value
// must be null. An empty map and one with two keys get the same error, even when both names are
// known.
TEST(RecordRead, EnumerationsByText) {
    const ErrorCase cases[] = {
        {R"("green")", "<ok>"},
        {R"("Green")", "unknown variant `Green`, expected one of `red`, `green`, `blue`"},
        {R"({"blue":null})", "<ok>"},
        {R"({"blue":5})", "invalid type: integer `5`, expected unit"},
        {R"({"pink":null})", "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"red":null,"blue":null})", "invalid value: map, expected map with a single key"},
        {"5", "invalid type: integer `5`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<demo::Colour>(c.input), c.error) << c.input;
    EXPECT_EQ(error_of<demo::Single>(R"("x")"), "unknown variant `x`, expected `only`");
    EXPECT_EQ(error_of<demo::Pair>(R"("x")"), "unknown variant `x`, expected `yes` or `no`");
    // The optional takes the null for itself; the bare enumeration refuses it in the table above.
    EXPECT_EQ(error_of<std::optional<demo::Colour>>("null"), "<ok>");
    EXPECT_EQ(enum_text(demo::Colour::Blue), "blue");
    EXPECT_EQ(enum_from_text<demo::Colour>("red"), demo::Colour::Red);
    // Text lookup is case-sensitive and answers an unknown name with nullopt instead of an error
    // message.
    EXPECT_EQ(enum_from_text<demo::Colour>("RED"), std::nullopt);
}

// The tag is settled before the chosen record is read, so an unknown or badly typed tag is
// reported ahead of any missing member. An integer tag is described as an index, and the range in
// its message, 0 <= i < 2, comes from the two alternatives.
TEST(RecordRead, TaggedUnion) {
    const ErrorCase cases[] = {
        {R"({"key":"K-1"})", "missing field `type`"},
        {R"({"type":"kb_page"})", "unknown variant `kb_page`, expected `issue` or `chat`"},
        {R"({"type":"chat","chat_id":"c"})", "missing field `message_id`"},
        {R"({"type":"issue","type":"chat"})", "duplicate field `type`"},
        {R"({"type":5})", "invalid value: integer `5`, expected variant index 0 <= i < 2"},
        {R"({"type":null})", "invalid type: null, expected variant identifier"},
        {R"("issue")", "invalid type: string \"issue\", expected internally tagged enum Place"},
        {R"({"type":"chat","chat_id":1,"message_id":"m"})",
         "invalid type: integer `1`, expected a string"},
        {"[]", "missing field `type`"},
        {R"(["chat","c"])",
         "invalid length 1, expected struct variant Place::Chat with 2 elements"},
        {R"(["issue","k","x"])", "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<demo::Place>(c.input), c.error) << c.input;

    // The tag stands after chat_id, so members that come before it must still reach the chosen
    // record. The unknown `extra` is ignored.
    auto r = from_json<demo::Place>(
        parse(R"({"chat_id":"c","extra":1,"type":"chat","message_id":"m"})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->value.index(), 1u);
    // The tag is written first wherever it stood in the input, and the ignored member does not
    // come back.
    EXPECT_EQ(json::write(to_json(*r)), R"({"type":"chat","chat_id":"c","message_id":"m"})");
    auto a = from_json<demo::Place>(parse(R"(["issue","K-1"])"));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(std::get<demo::Place::Issue>(a->value).key, "K-1");
}

TEST(RecordRead, DescriptionsOfStringsEscapeLikeADebugPrint) {
    struct Case {
        // A view rather than a C string, so that the NUL case can carry its length of 1; as a
        // plain literal it would end at once and be empty.
        std::string_view in;
        const char* out;
    };
    // Quotes, backslashes and common control characters get short escapes, other unprintable ones
    // the braced hex form. Printable text beyond ASCII and single quotes stay as they are, while
    // U+200B, a zero width space, is escaped because it would be invisible in a message.
    const Case cases[] = {
        {"abc", R"(string "abc")"},
        {"a\"b\\c", R"(string "a\"b\\c")"},
        {"l1\nl2\r\t", R"(string "l1\nl2\r\t")"},
        {std::string_view("\0", 1), R"(string "\0")"},
        {"\x1b[0m", R"(string "\u{1b}[0m")"},
        {"\x7f", R"(string "\u{7f}")"},
        {"caf\xc3\xa9 \xe2\x82\xac 'q'", "string \"caf\xc3\xa9 \xe2\x82\xac 'q'\""},
        {"\xe2\x80\x8b", R"(string "\u{200b}")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_string(c.in), c.out);
}

// The first write leaves tags and colour unset and finds neither key, while note and inner appear
// as null. The second sets them and they take their places in field order. A ratio of 12 is
// written 12.0, so it stays a floating point number when read again.
TEST(RecordWrite, MembersInFieldOrderWithOmissionRules) {
    demo::Sample s;
    s.name = "n";
    s.count = 3;
    s.ratio = 12;
    EXPECT_EQ(
        json::write(to_json(s)),
        R"({"name":"n","note":null,"count":3,"flag":false,"ratio":12.0,"inner":null,"extra":null,"offset":7})");
    s.tags = {"a"};
    s.colour = demo::Colour::Red;
    s.inner = demo::Inner{"x"};
    s.offset = -2;
    EXPECT_EQ(
        json::write(to_json(s)),
        R"({"name":"n","note":null,"count":3,"flag":false,"ratio":12.0,"inner":{"a":"x"},"tags":["a"],"colour":"red","extra":null,"offset":-2})");
    // The member's unsigned type is kept in the value's kind, which the text alone would not show.
    EXPECT_EQ(to_json(s).find("count")->kind(), json::Kind::UInt);
}

// The text writer streams what the value writer would build, held values and absent ones alike.
TEST(RecordWrite, TextWriterSpellsWhatTheValueWriterBuilds) {
    // One record mostly at its defaults, one with text that needs escapes and nested values, and
    // one with an infinite ratio, so that both writers meet each of these.
    std::vector<demo::Sample> samples(3);
    samples[0].name = "plain";
    samples[1].name = "q\"uoted\n";
    samples[1].note = "n";
    samples[1].tags = {"a", "b"};
    samples[1].inner = demo::Inner{"x"};
    samples[1].extra = json::Object{{"deep", json::Array{json::Value(1.5), json::Value(nullptr)}}};
    samples[2].ratio = 1.0 / 0.0;
    samples[2].colour = demo::Colour::Red;
    for (const auto& s : samples) {
        // Starts from text that is not empty: the writer must append to what is there and leave it
        // intact.
        std::string text = "prefix ";
        tavrel::codec::write_record_to(text, s);
        EXPECT_EQ(text, "prefix " + json::write(to_json(s))) << s.name;
    }
}

// JSON has no spelling for infinity, so the member stays, with null as its value.
TEST(RecordWrite, NonFiniteFloatsBecomeNull) {
    demo::Sample s;
    s.ratio = 1.0 / 0.0;
    EXPECT_TRUE(to_json(s).find("ratio")->is_null());
}

TEST(RecordWrite, TextFormIsThePrettyValueForm) {
    demo::Sample s;
    s.name = "n";
    s.tags = {"a", "b"};
    std::string text = to_json_pretty(std::vector<demo::Sample>{s});
    EXPECT_EQ(text, json::write_pretty(to_json(std::vector<demo::Sample>{s})));
    // Eighteen characters reach just past the first name and its colon, which pins two spaces of
    // indent per level: two before the brace and four before the name.
    EXPECT_EQ(text.substr(0, 18), "[\n  {\n    \"name\": ");
    // An empty list stays on one line, with no break between the brackets.
    EXPECT_EQ(to_json_pretty(std::vector<demo::Sample>{}), "[]");
}

// Values are picked so that a loss would show: the largest u32, a control character that needs an
// escape, an empty string among the tags, and an offset other than the default 7.
TEST(RecordRoundTrip, WrittenValuesReadBackEqual) {
    demo::Sample s;
    s.name = "n";
    // Present but empty, which must not come back as absent.
    s.note = "";
    s.count = 4294967295u;
    s.flag = true;
    // 0.1 has no exact binary form, so the text must carry enough digits to give the same double
    // again.
    s.ratio = 0.1;
    s.inner = demo::Inner{"\x01"};
    s.tags = {"x", ""};
    s.colour = demo::Colour::Blue;
    s.extra = json::Object{{"k", json::Array{1, "two"}}};
    s.offset = -9;
    // First back through the value alone, then below through the pretty text, which adds escaping,
    // number spelling and parsing to the trip.
    auto back = from_json<demo::Sample>(to_json(s));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
    auto text_back = json::parse(to_json_pretty(s));
    ASSERT_TRUE(text_back);
    EXPECT_EQ(from_json<demo::Sample>(*text_back), s);
}

} // namespace
} // namespace record_framework_test
