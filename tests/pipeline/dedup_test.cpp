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

DedupEntry entry(std::string ref_id, std::string body, std::string tool = "get_issue",
                 bool keep_body = true) {
    DedupEntry e;
    e.ref_id = std::move(ref_id);
    e.tool_name = std::move(tool);
    e.content_key = content_key_of(body);
    if (keep_body)
        e.body = std::move(body);
    return e;
}

std::vector<std::string> ref_ids(const DedupCache& cache) {
    std::vector<std::string> out;
    for (const auto& e : cache.entries())
        out.push_back(e.ref_id);
    return out;
}

// A JSON object of at least 500 bytes whose `state` member is `state`.
std::string record(std::string_view state, std::string_view extra = "") {
    std::string out = R"({"id":7,"state":")" + std::string(state) + R"(","body":")" +
                      std::string(480, 'x') + "\"";
    out += extra;
    return out + "}";
}

TEST(ShortSha256, PublishedDigests) {
    EXPECT_EQ(short_sha256_hex("abc"), "ba7816bf");
    EXPECT_EQ(short_sha256_hex(""), "e3b0c442");
    EXPECT_EQ(content_key_hex(content_key_of("abc")), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(HostToolClass, ExactNamesOnly) {
    EXPECT_EQ(classify_host_tool("Read"), HostToolClass::file_read);
    EXPECT_EQ(classify_host_tool("NotebookRead"), HostToolClass::file_read);
    EXPECT_EQ(classify_host_tool("MultiEdit"), HostToolClass::file_mutate);
    EXPECT_EQ(classify_host_tool("read"), HostToolClass::other);
    EXPECT_EQ(classify_host_tool("srv__Read"), HostToolClass::other);
}

TEST(RefHint, ByVerbosityTheCallersClass) {
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::terse, HostToolClass::file_read),
              "> [ref: 1a2b3c4d]");
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::standard, HostToolClass::file_read),
              "> [ref: 1a2b3c4d, byte-identical]");
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::verbose, HostToolClass::file_read),
              "> [ref: 1a2b3c4d, byte-identical, from: file-read]");
    EXPECT_EQ(render_ref_hint("1a2b3c4d", HintVerbosity::verbose, HostToolClass::other),
              "> [ref: 1a2b3c4d, byte-identical, from: other]");
}

TEST(NearRefReply, WritesEveryChangeAsGiven) {
    const std::vector<NearRefChange> two = {{"status", "open", "closed"}, {"count", "3", "4"}};
    EXPECT_EQ(render_near_ref("abc", two), "> [near-ref: abc, status: open\xE2\x86\x92"
                                           "closed, count: 3\xE2\x86\x92"
                                           "4]");
    EXPECT_EQ(render_near_ref("abc", {}), "> [near-ref: abc]");
    const std::vector<NearRefChange> odd = {{"k", "", "x"}, {"a: b", ", c", "\xE2\x86\x92"}};
    EXPECT_EQ(render_near_ref("r", odd), "> [near-ref: r, k: \xE2\x86\x92"
                                         "x, a: b: , c\xE2\x86\x92"
                                         "\xE2\x86\x92]");
}

TEST(DedupCache, EvictsTheOldestAndKeepsRepeatsFresh) {
    DedupCache cache(5);
    for (int i = 0; i < 5; ++i)
        cache.insert(entry("e" + std::to_string(i), "body " + std::to_string(i)));
    cache.insert(entry("e5", "body 5"));
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
    // A repeat of e1 makes it the newest, so e2 goes next.
    ASSERT_TRUE(cache.take_exact(content_key_of("body 1")));
    cache.insert(entry("e6", "body 6"));
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"e3", "e4", "e5", "e1", "e6"}));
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
    const DedupEntry* hit = cache.take_exact(content_key_of("same"));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->ref_id, "old");
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"new", "old"}));
}

TEST(DedupCache, EntriesNeverShownAreNoTargets) {
    DedupCache cache(5);
    DedupEntry pending = entry("pending", record("open"));
    pending.delivered = false;
    cache.insert(pending);
    EXPECT_FALSE(cache.take_exact(content_key_of(record("open"))));
    EXPECT_FALSE(cache.find_near(record("closed")));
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
    cache.invalidate_path("hash-a");
    EXPECT_EQ(ref_ids(cache), (std::vector<std::string>{"edit", "other", "grep"}));
    const std::vector<std::string> tools = {"Read", "Grep"};
    cache.drop_tools(tools);
    EXPECT_EQ(ref_ids(cache), std::vector<std::string>{"edit"});
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(NearRef, OneScalarChangeInAnotherMemberOrder) {
    DedupCache cache(5);
    const std::string stored = R"({"id":7,"state":"open","body":")" + std::string(480, 'x') + "\"}";
    const std::string current =
        R"({"body":")" + std::string(480, 'x') + R"(","state":"closed","id":7})";
    cache.insert(entry("r1", stored));
    auto near = cache.find_near(current);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->entry->ref_id, "r1");
    EXPECT_EQ(near_ref_delta(near->changes), ", state: open\xE2\x86\x92"
                                             "closed");
    EXPECT_EQ(near_ref_delta(near->changes).size(), 22u);
    EXPECT_EQ(render_near_ref("r1", near->changes), "> [near-ref: r1, state: open\xE2\x86\x92"
                                                    "closed]");
}

TEST(NearRef, WhatRulesAnEntryOut) {
    struct Case {
        const char* name;
        std::string stored;
        std::string current;
        bool found;
    };
    const std::string big(500, 'x');
    const auto obj = [&](std::string members) {
        return "{" + members + R"(,"pad":")" + big + "\"}";
    };
    // A delta of exactly 50 bytes: ", v: " (5) + old + "→" (3) + new = 50.
    const std::string old42(21, 'a');
    const std::string new42(21, 'b');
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
    short_body.resize(499, ' ');
    EXPECT_EQ(short_body.size(), 499u);
    EXPECT_FALSE(cache.find_near(short_body));

    DedupCache bodiless(5);
    bodiless.insert(entry("r", record("open"), "get_issue", false));
    EXPECT_FALSE(bodiless.find_near(record("closed")));
}

TEST(NearRef, AnOlderEntryCanStillMatch) {
    DedupCache cache(5);
    cache.insert(entry("older", record("open")));
    cache.insert(entry("newer", record("open", R"(,"tags":["a"])")));
    auto near = cache.find_near(record("closed"));
    ASSERT_TRUE(near);
    EXPECT_EQ(near->entry->ref_id, "older");
}

TEST(JsonEqual, ObjectsIgnoreOrderNumbersKeepTheirKind) {
    const auto eq = [](const char* a, const char* b) {
        return json_equal(*json::parse(a), *json::parse(b));
    };
    EXPECT_TRUE(eq(R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})"));
    EXPECT_FALSE(eq("[1,2]", "[2,1]"));
    EXPECT_FALSE(eq("1", "1.0"));
    EXPECT_FALSE(eq("100", "1e2"));
    EXPECT_FALSE(eq("-1", "1"));
    EXPECT_TRUE(eq("-1", "-1"));
    EXPECT_FALSE(eq(R"({"a":1})", R"({"a":1,"b":2})"));
}

} // namespace
} // namespace dedup_test
} // namespace tavrel::pipeline
