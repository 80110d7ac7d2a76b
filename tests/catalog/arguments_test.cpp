// The arguments of the catalogue's schemas as a check and as words: every listed value holds a
// call to the list, and what an argument takes is said in plain words.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog/arguments.hpp"
#include "catalog/catalog.hpp"
#include "codec/json.hpp"
#include "core/issue_states.hpp"

namespace tavrel::catalog {
namespace arguments_test {
namespace {

namespace json = codec::json;

PropertySchema integer(std::optional<double> minimum, std::optional<double> maximum) {
    return schema_plain_property("integer", "n", minimum, maximum);
}

TEST(ArgumentWords, SayWhatEachKindTakes) {
    struct Case {
        PropertySchema property;
        WholeRange reader;
        const char* words;
    };
    const Case cases[] = {
        {integer(1.0, 100.0), {}, "a whole number from 1 to 100"},
        {integer(0.0, std::nullopt), {}, "a whole number of at least 0"},
        {integer(std::nullopt, 50.0), {}, "a whole number of at most 50"},
        {integer(std::nullopt, std::nullopt), {}, "a whole number"},
        // The reader's own range where it is narrower than the schema's, and only where it says
        // something to an agent.
        {integer(std::nullopt, std::nullopt),
         {0.0L, 4294967295.0L},
         "a whole number from 0 to 4294967295"},
        {integer(1.0, std::nullopt),
         {0.0L, 18446744073709551615.0L},
         "a whole number of at least 1"},
        {integer(1.0, 100.0), {0.0L, 4294967295.0L}, "a whole number from 1 to 100"},
        {schema_plain_property("boolean", "b"), {}, "true or false"},
        {schema_plain_property("string", "s"), {}, "a string"},
        {schema_array_property(schema_plain_property("string", "x"), "l"), {}, "a list of strings"},
        {schema_array_property(schema_plain_property("integer", "x"), "l"),
         {},
         "a list of whole numbers"},
        {schema_enum_property({"issue"}, "e"), {}, "`issue`"},
        {schema_enum_property({"open", "closed"}, "e"), {}, "`open` or `closed`"},
        {schema_enum_property({"open", "closed", "all"}, "e"),
         {},
         "one of `open`, `closed`, `all`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expected_words(c.property, c.reader), c.words) << c.words;
}

// Every enumerated argument of the catalogue refuses a text outside its list, before any request,
// and takes each listed one; those the tools or their providers check themselves are left to
// them: the attachment tools' `context_type`, which takes the merge request's other names, and the
// issue tools' `state`, which Jira and ClickUp take a status of their own for.
TEST(ArgumentChecks, EveryListedValueHoldsTheCallToTheList) {
    std::size_t checked = 0;
    std::vector<std::string> left;
    for (const BaseToolDefinition& tool : base_tool_definitions()) {
        for (const auto& [name, property] : tool.input_schema.properties) {
            if (!property.enum_values)
                continue;
            SCOPED_TRACE(tool.name + " " + name);
            for (const std::string& value : *property.enum_values)
                EXPECT_EQ(argument_violation(tool.name, name, json::Value(value)), std::nullopt);
            const auto refused = argument_violation(tool.name, name, json::Value("purple"));
            if (property.checked_by_tool) {
                EXPECT_EQ(refused, std::nullopt);
                left.push_back(tool.name + "." + name);
                continue;
            }
            ASSERT_TRUE(refused);
            EXPECT_EQ(*refused,
                      "invalid value: string \"purple\", expected " + expected_words(property));
            ++checked;
        }
    }
    EXPECT_GE(checked, 6u);
    EXPECT_EQ(left, (std::vector<std::string>{
                        "get_issues.state", "update_issue.state", "get_assets.context_type",
                        "upload_asset.context_type", "download_asset.context_type"}));
    EXPECT_EQ(*argument_violation("get_merge_requests", "state", json::Value("Open")),
              "invalid value: string \"Open\", expected one of `open`, `closed`, `merged`, `all`");
    // Other kinds are the reading's to refuse, and other names no schema's.
    EXPECT_EQ(argument_violation("update_issue", "state", json::Value(1)), std::nullopt);
    EXPECT_EQ(argument_violation("update_issue", "status", json::Value("purple")), std::nullopt);
    EXPECT_EQ(argument_violation("no_such_tool", "state", json::Value("purple")), std::nullopt);
}

// The words a provider translates beside the listed ones are taken and named in the description
// (agents see no other list of them), while the enumeration stays the plain words; anything else
// is still refused in the list's words.
TEST(ArgumentChecks, WordsTheProvidersTranslateAreTakenAndNamed) {
    struct Case {
        const char* tool;
        const char* name;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {"get_merge_requests", "state", {"opened"}},
        {"update_merge_request", "state", {"closed", "open", "opened"}},
        {"get_issues", "sort_by", {"created", "updated", "priority", "title"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.name);
        const PropertySchema* property = find_argument(c.tool, c.name);
        ASSERT_NE(property, nullptr);
        ASSERT_TRUE(property->enum_values && property->description);
        for (const std::string& word : c.taken) {
            EXPECT_EQ(argument_violation(c.tool, c.name, json::Value(word)), std::nullopt) << word;
            EXPECT_NE(property->description->find("`" + word + "`"), std::string::npos) << word;
            EXPECT_EQ(std::ranges::count(*property->enum_values, word), 0) << word;
        }
        EXPECT_EQ(*argument_violation(c.tool, c.name, json::Value("purple")),
                  "invalid value: string \"purple\", expected " + expected_words(*property));
    }
    // Every word taken beside a list is one of these.
    std::size_t also = 0;
    for (const BaseToolDefinition& tool : base_tool_definitions())
        for (const auto& [name, property] : tool.input_schema.properties)
            also += property.also_accepted.size();
    EXPECT_EQ(also, 8u);
}

// The providers that hold `state` to the listed words (core::hold_state) list the schema's words.
TEST(ArgumentChecks, TheStatesProvidersHoldToAreTheListedOnes) {
    const auto listed = [](std::string_view tool) {
        const PropertySchema* state = find_argument(tool, "state");
        return state && state->enum_values ? *state->enum_values : std::vector<std::string>{};
    };
    const auto texts = [](std::span<const std::string_view> words) {
        return std::vector<std::string>(words.begin(), words.end());
    };
    EXPECT_EQ(listed("update_issue"), texts(core::k_update_states));
    EXPECT_EQ(listed("get_issues"), texts(core::k_filter_states));
}

TEST(ArgumentChecks, BoundsAreTheSchemasInTheReadersWords) {
    const WholeRange u32{0.0L, 4294967295.0L};
    EXPECT_EQ(argument_violation("get_issues", "limit", json::Value(0), u32),
              "invalid value: integer `0`, expected a whole number from 1 to 100");
    EXPECT_EQ(argument_violation("get_issues", "limit", json::Value(100), u32), std::nullopt);
    EXPECT_EQ(argument_violation("get_issues", "offset", json::Value(-1)),
              "invalid value: integer `-1`, expected a whole number of at least 0");
    // A bound the schema does not state is the reading's to hold.
    EXPECT_EQ(argument_violation("create_merge_request_comment", "line", json::Value(-3), u32),
              std::nullopt);
    EXPECT_NE(find_argument("link_issues", "targetIssueKey"), nullptr);
    EXPECT_EQ(find_argument("link_issues", "target_key"), nullptr);
}

} // namespace
} // namespace arguments_test
} // namespace tavrel::catalog
