// The nine variants of SkillError: their messages, their causes and their debug forms.
#include "skills/error.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrel::skills {
namespace error_test {
namespace {

// Checks the texts a SkillError gives: the one-line message, the list of causes and the debug
// form. The table builds errors through their factory functions and compares message and causes.
// The second test wraps an error with with_context and checks that its message and causes live on
// beneath the new text.
TEST(SkillError, MessagesAndCauses) {
    struct Case {
        SkillError error;
        std::string message;
        std::vector<std::string> causes;
    };
    // Causes are filled where the variant wraps another failure, as with YAML, file system,
    // manifest and JSON errors; that text then stands both in the message and in the list. The
    // "why" of invalid_field_type is a mere detail and gives no cause. An empty skill name still
    // prints its backticks.
    const Case cases[] = {
        {SkillError::missing_frontmatter("s"),
         "skill `s`: missing YAML frontmatter delimiter `---`",
         {}},
        {SkillError::missing_frontmatter(""),
         "skill ``: missing YAML frontmatter delimiter `---`",
         {}},
        {SkillError::missing_required_field("s", "name"),
         "skill `s`: required frontmatter field `name` is missing",
         {}},
        {SkillError::invalid_field_type("s", "version", "why"),
         "skill `s`: frontmatter field `version` has invalid type (why)",
         {}},
        {SkillError::unknown_category("s", "Code-Review"),
         "skill `s`: unknown category `Code-Review`",
         {}},
        {SkillError::invalid_yaml("s", "bad indent"),
         "skill `s`: invalid YAML in frontmatter: bad indent",
         {"bad indent"}},
        {SkillError::not_found("x", "embedded"), "skill `x` not found in source `embedded`", {}},
        {SkillError::io("/t/f", core::IoError::custom("denied")),
         "filesystem error at `/t/f`: denied",
         {"denied"}},
        {SkillError::invalid_manifest("/t/.manifest.json", "missing field `version`"),
         "manifest at `/t/.manifest.json`: invalid JSON (missing field `version`)",
         {"missing field `version`"}},
        {SkillError::json("serialise session meta", "/s/meta.json", "oops"),
         "failed to serialise session meta JSON at `/s/meta.json`: oops",
         {"oops"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.causes(), c.causes) << c.message;
    }
}

TEST(SkillError, AsACommandFailure) {
    const auto error = SkillError::io("/x", core::IoError::custom("gone"));
    const core::CoreError wrapped = error.with_context("failed to begin session");
    ASSERT_NE(wrapped.general_error(), nullptr);
    EXPECT_EQ(wrapped.general_error()->message, "failed to begin session");
    // Causes run from the outside in: first the wrapped error's own message, then the causes it
    // already had.
    EXPECT_EQ(wrapped.general_error()->causes,
              (std::vector<std::string>{"filesystem error at `/x`: gone", "gone"}));
    EXPECT_EQ(SkillError::not_found("a", "embedded").debug(),
              "NotFound { name: \"a\", source_name: \"embedded\" }");
}

} // namespace
} // namespace error_test
} // namespace tavrel::skills
