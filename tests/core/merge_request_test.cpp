// Merge-request and file-diff records: every member always written, and the read failures.
#include "core/merge_request.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace merge_request_test {
namespace {

using namespace tavrel::core;
namespace json = tavrel::codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Only the six strings are set. The write test below relies on the rest keeping their defaults: no
// optionals, empty lists and draft false.
MergeRequest bare_mr() {
    MergeRequest m;
    m.key = "gl!3";
    m.title = "Fix";
    m.state = "opened";
    m.source = "gitlab";
    m.source_branch = "fix";
    m.target_branch = "main";
    return m;
}

TEST(MergeRequestWrite, AllFifteenMembersAlways) {
    // The whole text is compared, which fixes both order and layout. Nothing is dropped for being
    // empty: lists appear as [], draft as false and absent optionals as null.
    EXPECT_EQ(write_merge_requests_json({bare_mr()}), R"([
  {
    "key": "gl!3",
    "title": "Fix",
    "description": null,
    "state": "opened",
    "source": "gitlab",
    "source_branch": "fix",
    "target_branch": "main",
    "author": null,
    "assignees": [],
    "reviewers": [],
    "labels": [],
    "draft": false,
    "url": null,
    "created_at": null,
    "updated_at": null
  }
])");
    EXPECT_EQ(write_merge_requests_json({}), "[]");
    EXPECT_EQ(write_file_diffs_json({}), "[]");
}

TEST(FileDiffWrite, CountsAndOldPathAsNullWhenAbsent) {
    // Both counts start unset and are written as null, as is old_path.
    FileDiff d;
    d.file_path = "src/a.cpp";
    d.diff = "@@ -1 +1 @@\n-a\n+b\n";
    EXPECT_EQ(
        json::write(file_diff_to_value(d)),
        R"({"file_path":"src/a.cpp","old_path":null,"new_file":false,"deleted_file":false,)"
        R"("renamed_file":false,"diff":"@@ -1 +1 @@\n-a\n+b\n","additions":null,"deletions":null})");
    // Zero is a known count and must be written as 0, so that a reader can tell it from a count
    // that is absent.
    d.additions = 0;
    d.deletions = 0;
    json::Value v = file_diff_to_value(d);
    EXPECT_EQ(*v.find("additions"), json::Value(0u));
    EXPECT_EQ(*v.find("deletions"), json::Value(0u));
    auto back = FileDiff::deserialize(v);
    ASSERT_TRUE(back);
    // The null written for old_path reads back as unset, not as an empty string.
    EXPECT_FALSE(back->old_path);
}

TEST(MergeRequestRoundTrip, TextAndValueForms) {
    // Every member is given a value different from its default, so one lost on the way would make
    // the comparison fail. Two reviewers also check that list order is kept.
    MergeRequest full = bare_mr();
    full.description = "body";
    full.author = User{"1", "a", "A", "a@x", "https://x"};
    full.assignees = {User{"2", "b", {}, {}, {}}};
    full.reviewers = {User{"3", "c", {}, {}, {}}, User{"4", "d", {}, {}, {}}};
    full.labels = {"x"};
    full.draft = true;
    full.url = "u";
    full.created_at = "c";
    full.updated_at = "m";
    const std::vector<MergeRequest> list = {bare_mr(), full};
    auto back = read_merge_requests(parse(write_merge_requests_json(list)));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, list);
    EXPECT_EQ(MergeRequest::deserialize(merge_request_to_value(full)), full);

    // Filled by position: file_path is "b", old_path is "a", the file is new and renamed but not
    // deleted, with 1 addition and 2 deletions. A default-made record travels alongside it to
    // cover the empty end.
    FileDiff d{"b", "a", true, false, true, "diff", 1, 2};
    auto diffs = read_file_diffs(parse(write_file_diffs_json({d, FileDiff{}})));
    ASSERT_TRUE(diffs) << diffs.error().message;
    EXPECT_EQ(*diffs, (std::vector<FileDiff>{d, FileDiff{}}));
}

// A complete merge request object with one member replaced or removed.
std::string mr_with(std::string_view name, std::string_view value) {
    // An empty `value` removes the member called `name`, and any other text takes its place. That
    // is unambiguous because no JSON value is written as empty text; even an empty string has its
    // two quotes. With both arguments empty no name matches, and all ten members stay.
    std::string out = "{";
    const std::pair<const char*, const char*> members[] = {
        {"key", R"("k")"},    {"title", R"("t")"},         {"state", R"("open")"},
        {"source", R"("s")"}, {"source_branch", R"("f")"}, {"target_branch", R"("m")"},
        {"assignees", "[]"},  {"reviewers", "[]"},         {"labels", "[]"},
        {"draft", "false"},
    };
    for (const auto& [k, v] : members) {
        std::string_view val = k == name ? value : std::string_view(v);
        if (val.empty())
            continue;
        // Looks at what has been written so far, so removing key, the first member, leaves no
        // stray comma.
        if (out.size() > 1)
            out += ",";
        out += "\"" + std::string(k) + "\":" + std::string(val);
    }
    return out + "}";
}

TEST(MergeRequestRead, Failures) {
    struct Case {
        std::string input;
        const char* expected;
    };
    // The three lists and draft are required even though they have natural defaults, and "true" in
    // quotes is not a boolean. An error inside a nested user comes up unchanged: [{}] for
    // assignees reports only the missing id. The array form takes exactly 15 elements, with no
    // optional tail as an issue has, so 14 and 16 both fail.
    const Case cases[] = {
        {mr_with("", ""), ""},
        {mr_with("reviewers", ""), "missing field `reviewers`"},
        {mr_with("draft", ""), "missing field `draft`"},
        {mr_with("draft", R"("true")"), "invalid type: string \"true\", expected a boolean"},
        {mr_with("target_branch", ""), "missing field `target_branch`"},
        {mr_with("assignees", "[{}]"), "missing field `id`"},
        {mr_with("key", "null"), "invalid type: null, expected a string"},
        {R"(["k","t",null,"o","s","f","m",null,[],[],[],false,null,null])",
         "invalid length 14, expected struct MergeRequest with 15 elements"},
        {R"(["k","t",null,"o","s","f","m",null,[],[],[],false,null,null,null])", ""},
        {R"(["k","t",null,"o","s","f","m",null,[],[],[],false,null,null,null,1])",
         "invalid length 16, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct MergeRequest"},
    };
    for (const auto& c : cases) {
        auto r = MergeRequest::deserialize(parse(c.input));
        // Success becomes "" so that good and bad inputs share one check; the input itself serves
        // as the label.
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.input;
    }
    // mr_with() writes only the ten required members, so this read also shows that description,
    // author, url and the two dates may be missing altogether.
    auto no_url = MergeRequest::deserialize(parse(mr_with("", "")));
    ASSERT_TRUE(no_url);
    EXPECT_FALSE(no_url->url);
    EXPECT_EQ(read_merge_requests(parse("{}")).error().message,
              "invalid type: map, expected a sequence");
}

TEST(FileDiffRead, Failures) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // A count must be written as an integer: -1 and 4294967296 fail by value, but 2.0 fails by
    // type although it is a whole number. The array form wants nine elements, one more than the
    // members in the written text above, and the ninth may be null or a string. In [[]] the first
    // element has the wrong type, and that is reported before the array is found to be too short.
    const Case cases[] = {
        {R"({"file_path":"a","new_file":false,"deleted_file":false,"renamed_file":false,"diff":""})",
         ""},
        {R"({"file_path":"a","new_file":false,"renamed_file":false,"diff":""})",
         "missing field `deleted_file`"},
        {R"({"new_file":false})", "missing field `file_path`"},
        {R"({"file_path":"a","new_file":false,"deleted_file":false,"renamed_file":false,"diff":"","additions":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"file_path":"a","new_file":false,"deleted_file":false,"renamed_file":false,"diff":"","deletions":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"file_path":"a","new_file":false,"deleted_file":false,"renamed_file":false,"diff":"","additions":2.0})",
         "invalid type: floating point `2.0`, expected u32"},
        {R"(["a",null,false,false,false,"",null,null])",
         "invalid length 8, expected struct FileDiff with 9 elements"},
        {R"(["a",null,false,false,false,"",null,null,"1/2"])", ""},
        {R"(["a",null,false,false,false,"",null,null,null,null])",
         "invalid length 10, expected fewer elements in array"},
        {"[[]]", "invalid type: sequence, expected a string"},
        {"false", "invalid type: boolean `false`, expected struct FileDiff"},
    };
    for (const auto& c : cases) {
        auto r = FileDiff::deserialize(parse(c.input));
        // An empty text stands for a successful read here as well.
        EXPECT_EQ(r ? std::string() : r.error().message, c.expected) << c.input;
    }
}

} // namespace
} // namespace merge_request_test
