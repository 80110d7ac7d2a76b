// The de-duplication cache and its replies: hashes, eviction and reordering, the near-reference
// search with its limits, and the reference texts.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "pipeline/dedup.hpp"

namespace tavrel::pipeline {
namespace dedup_test {
namespace {

namespace json = codec::json;

// Builds an entry whose key belongs to `body` even when the body itself is not kept. Fields not
// set here stay at their defaults, and the tests rely on such an entry counting as delivered:
// take_exact and find_near both return entries made this way.
DedupEntry entry(std::string ref_id, std::string body, std::string tool = "get_issue",
                 bool keep_body = true) {
    DedupEntry e;
    e.ref_id = std::move(ref_id);
    e.tool_name = std::move(tool);
    // The key has to be computed before the move on the next lines, since a moved-from string no
    // longer holds the text to hash.
    e.content_key = content_key_of(body);
    // With `keep_body` false the entry has the key of the text but an empty body, which is the
    // case ShortBodiesAndBodilessEntries needs.
    if (keep_body)
        e.body = std::move(body);
    return e;
}

// Lists the ids in the order of entries(), oldest first and newest last, so one comparison checks
// both which entries are left and in which order they would be evicted.
std::vector<std::string> ref_ids(const DedupCache& cache) {
    std::vector<std::string> out;
    for (const auto& e : cache.entries())
        out.push_back(e.ref_id);
    return out;
}

// A JSON object of at least 500 bytes whose `state` member is `state`.
std::string record(std::string_view state, std::string_view extra = "") {
    // With `state` "open" the text comes to 513 bytes: 17 up to the value, 4 for it, 10 up to the
    // body, 480 of filling and 2 to close. Shortening the filling by more than 13 would take it
    // under 500.
    std::string out = R"({"id":7,"state":")" + std::string(state) + R"(","body":")" +
                      std::string(480, 'x') + "\"";
    // `extra` goes in behind the body member as it stands, so it must bring its own leading comma,
    // as in `,"tags":["a"]`.
    out += extra;
    return out + "}";
}

TEST(ShortSha256, PublishedDigests) {
    // The short form is the first 8 hex digits of the SHA-256 digest, while the content key below
    // is its first 32, that is 16 bytes. Both therefore start with ba7816bf for "abc".
    EXPECT_EQ(short_sha256_hex("abc"), "ba7816bf");
    EXPECT_EQ(short_sha256_hex(""), "e3b0c442");
    EXPECT_EQ(content_key_hex(content_key_of("abc")), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(HostToolClass, ExactNamesOnly) {
    EXPECT_EQ(classify_host_tool("Read"), HostToolClass::file_read);
    EXPECT_EQ(classify_host_tool("NotebookRead"), HostToolClass::file_read);
    EXPECT_EQ(classify_host_tool("MultiEdit"), HostToolClass::file_mutate);
    // Case counts, and in the next check a server prefix is not stripped, so a tool that merely
    // resembles a host tool falls into `other`.
    EXPECT_EQ(classify_host_tool("read"), HostToolClass::other);
    EXPECT_EQ(classify_host_tool("srv__Read"), HostToolClass::other);
}

// A reference names the call whose answer it repeats and says how to get the text again.
TEST(RefHint, ByVerbosityNamingTheEarlierCall) {
    // The same form that describe_call writes: the tool name, a space, then the arguments as
    // compact JSON. The hint puts it in unchanged.
    const std::string call = R"(get_issue {"key":"A-1"})";
    const std::string again =
        "; to get it in full, call compact_pipeline_cache and repeat this call]";
    // The terse form leaves out both "byte-identical to" and the tool class. The class is passed
    // here all the same, and only the verbose form shows it.
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::terse, HostToolClass::file_read, call),
              "> [ref: 1a2b3c4d, " + call + again);
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::standard, HostToolClass::file_read, call),
              "> [ref: 1a2b3c4d, byte-identical to " + call + again);
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::verbose, HostToolClass::file_read, call),
              "> [ref: 1a2b3c4d, byte-identical to " + call + ", from: file-read" + again);
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::verbose, HostToolClass::other, call),
              "> [ref: 1a2b3c4d, byte-identical to " + call + ", from: other" + again);
}

// The arguments as compact JSON in the order given, long strings and long lists cut with "…":
// however large the arguments, the name of the call stays short.
TEST(DescribeCall, ToolAndShortArguments) {
    // Far longer than what is kept: the expected text below holds 48 of these characters, then the
    // three UTF-8 bytes of "…".
    const std::string long_text(5000, 'x');
    std::string many = "[";
    for (int i = 0; i < 1000; ++i)
        many += (i > 0 ? "," : "") + std::to_string(i);
    many += "]";
    struct Case {
        std::string arguments;
        std::string expected;
    };
    // Arguments that are JSON null read as an empty object. In the last case three levels of
    // objects are written out, and the fourth, `{"d":1}`, shrinks to `{…}`.
    const Case cases[] = {
        {"null", "t {}"},
        {R"({"key":"A-1","includeComments":false})", R"(t {"key":"A-1","includeComments":false})"},
        {R"({"q":"tab\tand \"quote\""})", R"(t {"q":"tab\tand \"quote\""})"},
        {R"({"body":")" + long_text + R"(","key":"K"})",
         "t {\"body\":\"" + std::string(48, 'x') + "\xE2\x80\xA6\",\"key\":\"K\"}"},
        {R"({"a":{"b":{"c":{"d":1}}}})", "t {\"a\":{\"b\":{\"c\":{\xE2\x80\xA6}}}}"},
    };
    for (const Case& c : cases) {
        const auto value = json::parse(c.arguments);
        ASSERT_TRUE(value) << c.arguments;
        EXPECT_EQ(describe_call("t", &*value), c.expected) << c.arguments;
    }
    // A missing argument value gives the same text as a JSON null.
    EXPECT_EQ(describe_call("t", nullptr), "t {}");
    const auto list = json::parse(R"({"rows":)" + many + "}");
    const std::string described = describe_call("get_structure_values", &*list);
    // The bound is in bytes and covers the tool name too. The list of 1000 numbers alone would
    // take 3891.
    EXPECT_LE(described.size(), 240u);
    // A cut list still closes its brackets, so the reader can see where the arguments end.
    EXPECT_TRUE(described.ends_with(",\xE2\x80\xA6]}")) << described;
    // A multi-byte character is never split.
    const auto accents = json::parse("\"" + std::string(47, 'a') + "\xC3\xA9\xC3\xA9\"");
    // The string is 47 letters and two characters of two bytes each. A cut at 48 bytes would fall
    // inside the first of them, so it moves back to 47.
    EXPECT_EQ(describe_call("t", &*accents), "t \"" + std::string(47, 'a') + "\xE2\x80\xA6\"");
}

TEST(NearRefReply, WritesEveryChangeAsGiven) {
    const std::string call = R"(get_issue {"key":"A-1"})";
    const std::string again =
        "; to get it in full, call compact_pipeline_cache and repeat this call]";
    const std::vector<NearRefChange> two = {{"status", "\"open\"", "\"closed\""},
                                            {"count", "3", "4"}};
    // The literal is broken after \x92 because a hex escape takes in every hex digit that follows:
    // written together with the 4, it would become one escape, \x924. The cases further down are
    // split for the same reason.
    EXPECT_EQ(render_near_ref("abc", two, call),
              "> [near-ref: abc, like " + call +
                  ", status: \"open\"\xE2\x86\x92\"closed\", count: "
                  "3\xE2\x86\x92"
                  "4" +
                  again);
    // Without changes the reply goes straight from the call to the closing advice, with no stray
    // comma.
    EXPECT_EQ(render_near_ref("abc", {}, call), "> [near-ref: abc, like " + call + again);
    // Names and values that contain the separators or the arrow are written as they are, neither
    // quoted nor escaped.
    const std::vector<NearRefChange> odd = {{"a: b", ", c", "\xE2\x86\x92"}};
    EXPECT_EQ(render_near_ref("r", odd, call),
              "> [near-ref: r, like " + call + ", a: b: , c\xE2\x86\x92\xE2\x86\x92" + again);
}

TEST(DedupCache, EvictsTheOldestAndKeepsRepeatsFresh) {
    DedupCache cache(5);
    for (int i = 0; i < 5; ++i)
        cache.insert(entry("e" + std::to_string(i), "body " + std::to_string(i)));
    // The sixth entry in a cache of five pushes out e0.
    cache.insert(entry("e5", "body 5"));
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
    // A repeat of e1 makes it the newest, so e2 goes next.
    ASSERT_TRUE(cache.take_exact(content_key_of("body 1")));
    // After the repeat the order is e2, e3, e4, e5, e1, so this insert drops e2. Without the move
    // to the end it would have dropped e1.
    cache.insert(entry("e6", "body 6"));
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"e3", "e4", "e5", "e1", "e6"}));
    // A capacity of zero is raised to one.
    EXPECT_EQ(DedupCache(0).capacity(), 1u);
}

TEST(DedupCache, TakesMemoryOnlyForTheEntriesItHolds) {
    // The capacity bounds the cache and is not set aside: one far beyond any memory is fine.
    DedupCache cache(std::numeric_limits<std::size_t>::max());
    cache.insert(entry("e0", "body 0"));
    EXPECT_EQ(ref_ids(cache), std::vector<std::string>{"e0"});
}

TEST(DedupCache, AnExactRepeatRefersToTheOlderOfTwoEqualEntries) {
    DedupCache cache(5);
    cache.insert(entry("old", "same"));
    cache.insert(entry("new", "same"));
    // Inserting an equal text does not replace the first entry, so both share one key here. The
    // older one is returned and also moves to the newest place, which is why the order below is
    // new, old.
    const DedupEntry* hit = cache.take_exact(content_key_of("same"));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->ref_id, "old");
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"new", "old"}));
}

TEST(DedupCache, EntriesNeverShownAreNoTargets) {
    DedupCache cache(5);
    DedupEntry pending = entry("pending", record("open"));
    // The one thing that keeps this entry from being found: with the flag at its default, the same
    // pair of open and closed texts does match in AnOlderEntryCanStillMatch.
    pending.delivered = false;
    cache.insert(pending);
    EXPECT_FALSE(cache.take_exact(content_key_of(record("open"))));
    EXPECT_FALSE(cache.find_near(record("closed")));
    // Removal by key reaches the entry that both searches pass over.
    cache.drop_undelivered(content_key_of(record("open")));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(DedupCache, InvalidationByPathAndByTool) {
    DedupCache cache(8);
    DedupEntry read = entry("read", "r", "Read");
    read.tool_class = HostToolClass::file_read;
    read.file_path_hash = "hash-a";
    DedupEntry edit = entry("edit", "e", "Edit");
    edit.tool_class = HostToolClass::file_mutate;
    edit.file_path_hash = "hash-a";
    DedupEntry other_file = entry("other", "o", "Read");
    other_file.tool_class = HostToolClass::file_read;
    other_file.file_path_hash = "hash-b";
    cache.insert(read);
    cache.insert(edit);
    cache.insert(other_file);
    cache.insert(entry("grep", "g", "Grep"));
    // Only the read of that path goes. The edit has the same path hash but is a file_mutate entry,
    // and the other read belongs to another path.
    cache.invalidate_path("hash-a");
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"edit", "other", "grep"}));
    const std::vector<std::string> tools = {"Read", "Grep"};
    // This goes by tool name alone, whatever the path or class, so it takes the read of hash-b and
    // the grep entry, which has no path set.
    cache.drop_tools(tools);
    EXPECT_EQ(ref_ids(cache), std::vector<std::string>{"edit"});
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(NearRef, OneScalarChangeInAnotherMemberOrder) {
    DedupCache cache(5);
    // The two texts differ in the order of their members as well as in `state`. Members are paired
    // by name, so the order adds nothing to the changes.
    const std::string stored = R"({"id":7,"state":"open","body":")" + std::string(480, 'x') + "\"}";
    const std::string current =
        R"({"body":")" + std::string(480, 'x') + R"(","state":"closed","id":7})";
    cache.insert(entry("r1", stored));
    auto near = cache.find_near(current);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->entry->ref_id, "r1");
    EXPECT_EQ(near_ref_delta(near->changes), ", state: \"open\"\xE2\x86\x92\"closed\"");
    // Counted in bytes: 9 for ", state: ", 6 for the old value with its quotes, 3 for the arrow
    // and 8 for the new value.
    EXPECT_EQ(near_ref_delta(near->changes).size(), 26u);
}

// Each value is written as its JSON text, so a change of type or of white space shows, and a
// name given twice is compared by its place among the members of that name.
TEST(NearRef, ValuesAsTheirJsonTextsAndRepeatedNamesByPlace) {
    // This member alone is over 500 bytes and equal on both sides, so it lifts each case over the
    // minimum length without adding a change.
    const std::string pad = R"("pad":")" + std::string(500, 'p') + "\"";
    struct Case {
        std::string stored;
        std::string current;
        std::string delta;
    };
    const Case cases[] = {
        {R"({"a":1,)" + pad + "}", R"({"a":"1",)" + pad + "}", ", a: 1\xE2\x86\x92\"1\""},
        {R"({"a":null,)" + pad + "}", R"({"a":false,)" + pad + "}",
         ", a: null\xE2\x86\x92"
         "false"},
        {R"({"a":null,)" + pad + "}", R"({"a":"",)" + pad + "}", ", a: null\xE2\x86\x92\"\""},
        {R"({"x":"x",)" + pad + "}", R"({"x":"x ",)" + pad + "}", ", x: \"x\"\xE2\x86\x92\"x \""},
        {R"({"a":1.5,)" + pad + "}", R"({"a":2,)" + pad + "}",
         ", a: 1.5\xE2\x86\x92"
         "2"},
        {R"({"q":"say \"hi\"",)" + pad + "}", R"({"q":"hi",)" + pad + "}",
         ", q: \"say \\\"hi\\\"\"\xE2\x86\x92\"hi\""},
        // The first a changed, the second did not.
        {R"({"a":5,"a":6,)" + pad + "}", R"({"a":1,"a":6,)" + pad + "}",
         ", a: 5\xE2\x86\x92"
         "1"},
        {R"({"a":5,"a":6,)" + pad + "}", R"({"a":5,"a":7,)" + pad + "}",
         ", a: 6\xE2\x86\x92"
         "7"},
    };
    for (const Case& c : cases) {
        // A new cache for each case, so that an entry from an earlier one cannot be the match.
        DedupCache cache(5);
        cache.insert(entry("r", c.stored));
        auto near = cache.find_near(c.current);
        ASSERT_TRUE(near) << c.current.substr(0, 30);
        EXPECT_EQ(near_ref_delta(near->changes), c.delta) << c.current.substr(0, 30);
    }
    // A name given twice on one side and once on the other is another set of names.
    DedupCache cache(5);
    cache.insert(entry("r", R"({"a":1,"a":1,)" + pad + "}"));
    // Both texts have three members, and each name in the stored one also occurs in the current
    // one. Neither a count nor a one-way look-up would tell them apart.
    EXPECT_FALSE(cache.find_near(R"({"a":1,"b":1,)" + pad + "}"));
}

TEST(NearRef, WhatRulesAnEntryOut) {
    struct Case {
        const char* name;
        std::string stored;
        std::string current;
        bool found;
    };
    const std::string big(500, 'x');
    // Takes members without the outer braces and appends the long pad, so that length is not what
    // decides a case.
    const auto obj = [&](std::string members) {
        return "{" + members + R"(,"pad":")" + big + "\"}";
    };
    // A delta of exactly 50 bytes: ", v: " (5) + old + "→" (3) + new = 50, each value 19
    // characters in its quotes.
    const std::string old42(19, 'a');
    const std::string new42(19, 'b');
    // Scalars may change, and `null` counts as one. A changed array or object rules the entry out,
    // while equal ones are passed over. Texts that differ only in spacing have no change to report
    // and give no match, and a stored text that does not parse is a miss, not an error.
    const Case cases[] = {
        {"null to text", obj(R"("k":null)"), obj(R"("k":"x")"), true},
        {"a changed array", obj(R"("k":[1])"), obj(R"("k":[2])"), false},
        {"a changed object", obj(R"("k":{"a":1})"), obj(R"("k":{"a":2})"), false},
        {"equal containers do not count", obj(R"("k":[1],"s":1)"), obj(R"("k":[1],"s":2)"), true},
        {"other names", obj(R"("k":1)"), obj(R"("j":1)"), false},
        {"same values, other spacing", obj(R"("k":1)"), obj(R"( "k" : 1 )"), false},
        {"1 and 1.0 differ", obj(R"("k":1)"), obj(R"("k":1.0)"), true},
        {"a delta of 50 bytes", obj(R"("v":")" + old42 + "\""), obj(R"("v":")" + new42 + "\""),
         true},
        {"a delta of 51 bytes", obj(R"("v":")" + old42 + "c\""), obj(R"("v":")" + new42 + "\""),
         false},
        {"not objects", "[" + big + "]", "[" + big + "1]", false},
        {"a stored text that is no JSON", "{oops", obj(R"("k":1)"), false},
    };
    for (const Case& c : cases) {
        DedupCache cache(5);
        cache.insert(entry("r", c.stored));
        EXPECT_EQ(cache.find_near(c.current).has_value(), c.found) << c.name;
    }
}

TEST(NearRef, ShortBodiesAndBodilessEntries) {
    DedupCache cache(5);
    cache.insert(entry("r", record("open")));
    std::string short_body = R"({"id":7,"state":"closed","body":")" + std::string(10, 'x') + "\"}";
    // Spaces after the closing brace keep the text valid JSON while bringing it to 499 bytes.
    short_body.resize(499, ' ');
    EXPECT_EQ(short_body.size(), 499u);
    EXPECT_FALSE(cache.find_near(short_body));

    DedupCache bodiless(5);
    // The key is there but the body is not, and the near search needs the stored text to compare
    // members.
    bodiless.insert(entry("r", record("open"), "get_issue", false));
    EXPECT_FALSE(bodiless.find_near(record("closed")));
}

TEST(NearRef, AnOlderEntryCanStillMatch) {
    DedupCache cache(5);
    cache.insert(entry("older", record("open")));
    // The extra `tags` member gives this entry another set of names than the current text. It has
    // to be skipped without ending the search, or the older entry would be missed.
    cache.insert(entry("newer", record("open", R"(,"tags":["a"])")));
    auto near = cache.find_near(record("closed"));
    ASSERT_TRUE(near);
    EXPECT_EQ(near->entry->ref_id, "older");
}

TEST(JsonEqual, ObjectsIgnoreOrderNumbersKeepTheirKind) {
    const auto eq = [](const char* a, const char* b) {
        // The parse results are dereferenced unchecked, so each literal passed in must be valid
        // JSON.
        return json_equal(*json::parse(a), *json::parse(b));
    };
    EXPECT_TRUE(eq(R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})"));
    EXPECT_FALSE(eq("[1,2]", "[2,1]"));
    EXPECT_FALSE(eq("1", "1.0"));
    // Equal in value, yet an integer and a number with an exponent are different kinds, just like
    // 1 and 1.0 above.
    EXPECT_FALSE(eq("100", "1e2"));
    EXPECT_FALSE(eq("-1", "1"));
    EXPECT_TRUE(eq("-1", "-1"));
    // Every member on the left has its equal on the right, so the extra member is found only if
    // the comparison covers both sides.
    EXPECT_FALSE(eq(R"({"a":1})", R"({"a":1,"b":2})"));
    // A name given twice is compared by its place among that name's members.
    EXPECT_FALSE(eq(R"({"a":1,"a":1})", R"({"a":1,"a":2})"));
    // `b` may move between the two `a` members, because only the order among members of the same
    // name matters: 1 then 2 on both sides.
    EXPECT_TRUE(eq(R"({"a":1,"b":0,"a":2})", R"({"b":0,"a":1,"a":2})"));
    EXPECT_FALSE(eq(R"({"a":1,"a":1})", R"({"a":1,"b":1})"));
}

} // namespace
} // namespace dedup_test
} // namespace tavrel::pipeline
