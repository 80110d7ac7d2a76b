// The shipped catalogue: lookup, listing and loading, the history, and every shipped text checked
// against what the catalogue promises (names, categories, tools, compatibility, layout).
#include "skills/shipped_skills.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace tavrel::skills {
namespace shipped_skills_test {
namespace {

// What one shipped file is expected to say, written out by hand so that the texts are checked
// against something other than themselves.
struct Shipped {
    std::string path;
    Category category;
    std::vector<std::string> tools;
    std::string compatibility;
};

// The rows copy k_default, so it has to be declared before the table. Both are built once, on the
// first call, and callers share the same table by reference.
const std::vector<Shipped>& shipped_table() {
    static const std::string k_default = "tavrel-tools >= 0.18";
    // Rows must stay in ascending path order, because TableIsSortedAndComplete compares the two
    // lists position by position. The tools in a row also have to follow the order in the skill's
    // frontmatter. A new skill needs its row at the right place here and a higher count in
    // SortedByCategoryThenName.
    static const std::vector<Shipped> table = {
        {"00-self-bootstrap/tavrel-pipeline-tune/SKILL.md",
         Category::SelfBootstrap,
         {"tune", "show", "doctor"},
         "tavrel-tools >= 0.19"},
        {"00-self-bootstrap/tavrel-repair/SKILL.md",
         Category::SelfBootstrap,
         {"doctor", "config", "test"},
         k_default},
        {"00-self-bootstrap/tavrel-setup/SKILL.md",
         Category::SelfBootstrap,
         {"init", "config", "doctor", "test"},
         k_default},
        {"00-self-bootstrap/tavrel-tools-catalog/SKILL.md",
         Category::SelfBootstrap,
         {"tools", "config"},
         k_default},
        {"01-issue-tracking/tavrel-create-issue/SKILL.md",
         Category::IssueTracking,
         {"create_issue", "add_issue_comment", "get_available_statuses", "get_users", "get_issue"},
         k_default},
        {"01-issue-tracking/tavrel-get-issues/SKILL.md",
         Category::IssueTracking,
         {"get_issues", "get_issue", "get_issue_comments", "get_issue_relations",
          "get_available_statuses"},
         k_default},
        {"01-issue-tracking/tavrel-link-issues/SKILL.md",
         Category::IssueTracking,
         {"get_issue", "get_issue_relations", "link_issues", "unlink_issues", "update_issue"},
         k_default},
        {"01-issue-tracking/tavrel-solve-issue/SKILL.md",
         Category::IssueTracking,
         {"get_issue", "create_merge_request", "add_issue_comment"},
         k_default},
        {"01-issue-tracking/tavrel-update-issue/SKILL.md",
         Category::IssueTracking,
         {"get_issue", "update_issue", "add_issue_comment", "get_available_statuses"},
         k_default},
        {"02-code-review/tavrel-fix-review-comments/SKILL.md",
         Category::CodeReview,
         {"get_merge_request_discussions", "get_merge_request_diffs",
          "create_merge_request_comment"},
         k_default},
        {"02-code-review/tavrel-review-mr/SKILL.md",
         Category::CodeReview,
         {"get_merge_requests", "get_merge_request_diffs", "get_merge_request_discussions",
          "create_merge_request_comment"},
         k_default},
        {"02-code-review/tavrel-self-review/SKILL.md",
         Category::CodeReview,
         {"get_merge_request_diffs", "get_merge_request_discussions"},
         k_default},
        {"03-self-feedback/analyze-usage/SKILL.md",
         Category::SelfFeedback,
         {"trace"},
         "tavrel-tools >= 0.22"},
        {"03-self-feedback/tavrel-daily-report/SKILL.md",
         Category::SelfFeedback,
         {"trace", "get_merge_requests", "get_issues"},
         k_default},
        {"03-self-feedback/tavrel-knowledge-extract/SKILL.md",
         Category::SelfFeedback,
         {"trace"},
         k_default},
        {"03-self-feedback/tavrel-qa-sweep/SKILL.md", Category::SelfFeedback, {"trace"}, k_default},
        {"03-self-feedback/tavrel-retro/SKILL.md",
         Category::SelfFeedback,
         {"trace", "get_merge_requests", "get_merge_request_discussions", "get_pipeline",
          "get_job_logs"},
         k_default},
        {"03-self-feedback/tavrel-run-and-verify/SKILL.md",
         Category::SelfFeedback,
         {"trace"},
         k_default},
        {"04-meeting-notes/tavrel-meeting-search/SKILL.md",
         Category::MeetingNotes,
         {"search_meeting_notes", "get_meeting_notes"},
         k_default},
        {"04-meeting-notes/tavrel-meeting-to-tasks/SKILL.md",
         Category::MeetingNotes,
         {"get_meeting_notes", "get_meeting_transcript", "get_issues", "create_issue",
          "link_issues"},
         k_default},
        {"04-meeting-notes/tavrel-meeting-transcript/SKILL.md",
         Category::MeetingNotes,
         {"get_meeting_transcript", "get_meeting_notes"},
         k_default},
        {"05-messenger/tavrel-chat-search/SKILL.md",
         Category::Messenger,
         {"get_messenger_chats", "search_chat_messages"},
         k_default},
        {"05-messenger/tavrel-chat-summary/SKILL.md",
         Category::Messenger,
         {"get_messenger_chats", "get_chat_messages"},
         k_default},
        {"05-messenger/tavrel-notify/SKILL.md",
         Category::Messenger,
         {"get_messenger_chats", "send_message"},
         k_default},
    };
    return table;
}

// Gives the middle part of a path, the skill's folder. In "05-messenger/tavrel-notify/SKILL.md"
// the slashes are at 12 and 26, so the name starts at 13 and is 26 - 12 - 1 = 13 characters long.
// The path must have two slashes, as each row of the table does.
std::string name_of(const std::string& path) {
    const auto first = path.find('/');
    return path.substr(first + 1, path.find('/', first + 1) - first - 1);
}

TEST(EmbeddedSkills, TableIsSortedAndComplete) {
    std::vector<std::string> paths;
    for (auto p : EmbeddedSkills::paths())
        paths.emplace_back(p);
    std::vector<std::string> expected;
    for (const auto& s : shipped_table())
        expected.push_back(s.path);
    // Comparing whole vectors catches a skill that is missing, one too many, or one out of order.
    EXPECT_EQ(paths, expected);
}

TEST(EmbeddedSkills, LookupByPath) {
    const std::string path = "05-messenger/tavrel-notify/SKILL.md";
    auto text = EmbeddedSkills::get(path);
    ASSERT_TRUE(text.has_value());
    // Backslashes are taken as separators too and lead to the same text. Nothing else is evened
    // out: a leading "./", a different letter case or the bare skill name finds nothing.
    EXPECT_EQ(EmbeddedSkills::get("05-messenger\\tavrel-notify\\SKILL.md"), text);
    for (const char* miss : {"./05-messenger/tavrel-notify/SKILL.md",
                             "05-messenger/tavrel-notify/skill.md", "tavrel-notify"})
        EXPECT_EQ(EmbeddedSkills::get(miss), std::nullopt) << miss;
    // The first half of the result is the skill's name, taken from a full path of category folder,
    // skill folder and file. A path that lacks the file, or has one more folder in front, gives no
    // result.
    auto file = embedded_skill_file(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->first, "tavrel-notify");
    EXPECT_EQ(embedded_skill_file("05-messenger/tavrel-notify"), std::nullopt);
    EXPECT_EQ(embedded_skill_file("x/05-messenger/tavrel-notify/SKILL.md"), std::nullopt);
}

TEST(ShippedTexts, FollowTheCatalogue) {
    for (const auto& shipped : shipped_table()) {
        SCOPED_TRACE(shipped.path);
        // A path that is not found becomes an empty text here, so no empty optional is
        // dereferenced. The row that caused it is named by the SCOPED_TRACE above.
        const std::string text(EmbeddedSkills::get(shipped.path).value_or(""));
        // Every line break is CR LF.
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The i > 0 test comes first so that a line feed as the very first byte is reported
            // instead of reading before the start. The assertion ends the test at the first bad
            // line break, which saves one failure per line in a file with plain LF endings.
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "LF without CR at " << i;
            }
        }
        // The parser gets the folder name, and the checks that follow compare its result with the
        // row. The assertion has to hold before skill is dereferenced.
        auto skill = parse_skill_md(name_of(shipped.path), text);
        ASSERT_TRUE(skill.has_value()) << skill.error().debug();
        const Frontmatter& f = skill->frontmatter;
        EXPECT_EQ(f.name, name_of(shipped.path));
        EXPECT_EQ(f.category, shipped.category);
        // Each shipped skill is at version 1. Raising the version of one means this check needs a
        // value per row.
        EXPECT_EQ(f.version, 1u);
        EXPECT_EQ(f.compatibility, shipped.compatibility);
        EXPECT_EQ(f.tools, shipped.tools);
        // Between 3 and 11 activation entries are allowed, both ends included.
        EXPECT_GE(f.activation.size(), 3u);
        EXPECT_LE(f.activation.size(), 11u);
        EXPECT_TRUE(f.extra.empty());
        EXPECT_FALSE(f.description.empty());
        // The frontmatter keys in their order, read by yaml-cpp directly.
        const std::string yaml = text.substr(5, text.find("\r\n---\r\n", 3) - 5);
        // The text handed over holds no marker lines: it starts at 5, after the opening "---" and
        // its CR LF, and ends before the CR LF that precedes the closing marker. Iterating a
        // yaml-cpp mapping follows the order in the text, which the Frontmatter fields cannot
        // show.
        const YAML::Node node = YAML::Load(yaml);
        std::vector<std::string> keys;
        for (const auto& pair : node)
            keys.push_back(pair.first.as<std::string>());
        // The list is exact: a key that is missing, added or moved fails, even if the parser would
        // accept it.
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "category", "version",
                                                  "compatibility", "activation", "tools"}));
        // The body opens with a heading naming the skill, then the usual sections.
        EXPECT_TRUE(skill->body.starts_with("# " + f.name + "\r\n")) << skill->body.substr(0, 40);
        // This section may stand anywhere in the body, while the next check also fixes what
        // follows its heading: one blank line, then a numbered list that begins with "1. ".
        EXPECT_NE(skill->body.find("## When to use\r\n"), std::string::npos);
        EXPECT_NE(skill->body.find("## Procedure\r\n\r\n1. "), std::string::npos);
    }
}

TEST(ListEmbeddedSkills, SortedByCategoryThenName) {
    auto listing = list_embedded_skills();
    ASSERT_TRUE(listing.has_value()) << listing.error().debug();
    // The count equals the number of rows in shipped_table(). It is asserted because the code
    // below takes the first four names and the last one without looking at the size again.
    ASSERT_EQ(listing->size(), 24u);
    std::vector<std::string> names;
    for (const auto& s : *listing)
        names.push_back(s.name);
    // The four skills of the first category, in name order.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"tavrel-pipeline-tune", "tavrel-repair", "tavrel-setup",
                                        "tavrel-tools-catalog"}));
    // Both belong to the self-feedback category. "analyze-usage" lacks the usual prefix, so by
    // name it leads its own category, yet it does not move ahead of the categories before it.
    const auto analyze = std::find(names.begin(), names.end(), "analyze-usage");
    const auto daily = std::find(names.begin(), names.end(), "tavrel-daily-report");
    EXPECT_LT(analyze, daily);
    EXPECT_EQ(names.back(), "tavrel-notify");
    // Neighbours are compared from the second entry on. Equal categories are fine, since several
    // skills share one; only a step backwards fails. The order is that of the Category values.
    for (std::size_t i = 1; i < listing->size(); ++i)
        EXPECT_LE((*listing)[i - 1].category, (*listing)[i].category);
}

TEST(LoadEmbeddedSkill, ByExactName) {
    auto setup = load_embedded_skill("tavrel-setup");
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->frontmatter.category, Category::SelfBootstrap);
    EXPECT_EQ(setup->frontmatter.version, 1u);
    // Exact bytes only; a slip is told the skill it was most likely meant for.
    const std::pair<std::string, std::string> missing_names[] = {
        {"TAVREL-SETUP", ""},
        {" tavrel-setup", ". Did you mean tavrel-setup?"},
        {"tavrel-setpu", ". Did you mean tavrel-setup?"},
        {"", ""},
    };
    // The second of each pair is what the message must end with. One leading space or two swapped
    // letters still lead to tavrel-setup, whereas the name in capitals and the empty name get no
    // suggestion.
    for (const auto& [name, nearest] : missing_names) {
        auto missing = load_embedded_skill(name);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message(),
                  "skill `" + name + "` not found in source `embedded`" + nearest);
    }
}

TEST(EmbeddedHistory, ShippedEmptyAndStrictlyRead) {
    auto shipped = load_embedded_history();
    ASSERT_TRUE(shipped.has_value());
    // The shipped history parses and has no entries, so the reading rules are tested on the small
    // texts below.
    EXPECT_TRUE(shipped->empty());

    // An empty history list is valid, but the member itself must be there, as one of the refused
    // texts below shows.
    auto one = parse_history(R"({"x":{"current":{"version":2,"sha256":"ab"},"history":[]}})");
    ASSERT_TRUE(one.has_value()) << one.error().debug();
    EXPECT_EQ(one->at("x").current, (HistoricalVersion{2, "ab"}));
    // Arrays are read by position: the outer pair is current and history, and each inner pair is
    // version and sha256. Here [2,"ab"] is the current version and [1,"cd"] the only earlier one.
    auto arrays = parse_history(R"({"x":[[2,"ab"],[[1,"cd"]]]})");
    ASSERT_TRUE(arrays.has_value());
    EXPECT_EQ(arrays->at("x").history, (std::vector<HistoricalVersion>{{1, "cd"}}));
    // Refused in turn: an array at the top level, a negative version, a fractional version, a
    // missing history, a repeated sha256, and an object where the history list belongs. Arrays are
    // thus accepted for the entries but not for the whole document.
    for (const char* bad :
         {"[]", R"({"x":{"current":{"version":-1,"sha256":"a"},"history":[]}})",
          R"({"x":{"current":{"version":1.5,"sha256":"a"},"history":[]}})",
          R"({"x":{"current":{"version":1,"sha256":"a"}}})",
          R"({"x":{"current":{"version":1,"sha256":"a","sha256":"b"},"history":[]}})",
          R"({"x":{"current":{"version":1,"sha256":"a"},"history":{}}})"}) {
        auto refused = parse_history(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        // Only the start of the message is compared, because the reason in the parentheses differs
        // from text to text. The path in it is a label for built-in data, not a file on disk.
        EXPECT_TRUE(refused.error().message().starts_with(
            "manifest at `<embedded>/history.json`: invalid JSON ("))
            << refused.error().message();
    }
}

} // namespace
} // namespace shipped_skills_test
} // namespace tavrel::skills
