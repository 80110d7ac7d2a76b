// `tavrel context list | use` against real files, per-user and project.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cmd_context.hpp"
#include "cli/cmd_fixture.hpp"

namespace tavrel::cli {
namespace cmd_context_test {
namespace {

namespace fs = std::filesystem;
using test_support::CommandTest;
using test_support::describe;

// Drives listing and switching of contexts in-process against real configuration files and
// compares the whole output. A success comes back with a leading "=" and a failure as its
// described error, so one string comparison settles both the outcome and the text. Tests write the
// per-user file, the project file or both in the fixture's own folders, pass a command through
// here, then read the files back to see what was written and what was left alone.
std::string run(const ContextCommand& command) {
    std::ostringstream out;
    auto result = run_context(command, out);
    if (!result)
        return describe(result.error());
    return "=" + out.str();
}

const ContextCommand k_list{ContextCommand::List{}};
ContextCommand use(std::string name) {
    return {ContextCommand::Use{std::move(name)}};
}

using ContextList = CommandTest;

struct ListCase {
    const char* what;
    std::string file;
    std::vector<std::string> lines; // after the header
};

// The active context is marked in words; a star before every name read as a mark of its own.
TEST_F(ContextList, MarksTheActiveContextInWords) {
    // The files name b before a and zeta before Alpha, while the expected lines are sorted. The
    // last case also shows that the final fallback takes the first sorted name, Alpha, not the
    // first one in the file.
    const std::vector<ListCase> cases = {
        {"the configured active context",
         R"(active_context = "b"
[contexts.b.github]
owner = "o"
repo = "r"
[contexts.a.jira]
url = "https://jira.example"
project_key = "P"
email = "e"
)",
         {"  a", "  b (active)"}},
        {"the legacy sections form default",
         "[github]\nowner = \"o\"\nrepo = \"r\"\n",
         {"  default (active)"}},
        {"a vanished active context falls back to default",
         R"(active_context = "gone"
[github]
owner = "o"
repo = "r"
[contexts.work.fireflies]
)",
         {"  default (active)", "  work"}},
        {"then to the first name",
         R"(active_context = "gone"
[contexts.zeta.fireflies]
[contexts.Alpha.fireflies]
)",
         {"  Alpha (active)", "  zeta"}},
    };
    for (const auto& c : cases) {
        write(global_file(), c.file);
        std::string expected = "=Contexts (source: " + global_file().string() + "):\n";
        for (const auto& line : c.lines)
            expected += line + "\n";
        EXPECT_EQ(run(k_list), expected) << c.what;
    }
}

TEST_F(ContextList, WithoutContextsSaysWhereItLooked) {
    EXPECT_EQ(run(k_list),
              "=No contexts configured.\nConfig source: " + global_file().string() + "\n");
    // An empty project file is enough to become the source: its presence decides, not its content.
    write(project_file(), "");
    EXPECT_EQ(run(k_list), "=No contexts configured.\nConfig source: .tavrel.toml\n");
}

using ContextUse = CommandTest;

TEST_F(ContextUse, SavesTheChoiceIntoTheFileItCameFrom) {
    const std::string file = "[contexts.work.fireflies]\n\n[contexts.home.fireflies]\n";
    // Both files hold the same text, so the name 'work' would be found in either; the message and
    // the two reads below tell which one was changed.
    write(global_file(), file);
    write(project_file(), file);
    EXPECT_EQ(run(use("work")), "=Active context set to 'work' (.tavrel.toml)\n");
    // The file keeps its own order; only the new key is added.
    EXPECT_EQ(read(project_file()), "active_context = \"work\"\n\n" + file);
    EXPECT_EQ(read(global_file()), file);
    EXPECT_EQ(run(k_list), "=Contexts (source: .tavrel.toml):\n  home\n  work (active)\n");

    // With the project file gone, the same command settles on the per-user file.
    fs::remove(project_file());
    EXPECT_EQ(run(use("home")), "=Active context set to 'home' (" + global_file().string() + ")\n");
    EXPECT_NE(read(global_file()).find("active_context = \"home\""), std::string::npos);
}

TEST_F(ContextUse, DefaultNamesTheLegacySections) {
    write(global_file(), "[github]\nowner = \"o\"\nrepo = \"r\"\n");
    EXPECT_EQ(run(use("default")),
              "=Active context set to 'default' (" + global_file().string() + ")\n");
    EXPECT_EQ(read(global_file()),
              "active_context = \"default\"\n\n[github]\nowner = \"o\"\nrepo = \"r\"\n");
}

// A name that is no context is refused with the ones there are and the nearest, and nothing is
// written.
TEST_F(ContextUse, UnknownNamesAreRefusedAndNothingIsWritten) {
    const std::string refused =
        "Failed to switch context <- Configuration error: Unknown context: ";
    struct Case {
        std::string file;
        std::string name;
        std::string expected;
    };
    // "Work" differs from a real name in case alone and is still refused, though suggested.
    // "default" is unknown while the file has no top-level provider section, and is listed as
    // available once [github] is there. "prj" is one letter short of proj, so it gets a
    // suggestion; "nope" is near nothing and gets none.
    const Case cases[] = {
        {"[contexts.work.fireflies]\n", "Work",
         refused + "Work. Available: work. Did you mean work?"},
        {"[contexts.work.fireflies]\n", "nope", refused + "nope. Available: work"},
        {"[contexts.work.fireflies]\n", "default", refused + "default. Available: work"},
        {"[contexts.proj.fireflies]\n[contexts.ops.fireflies]\n[github]\nowner = \"o\"\n"
         "repo = \"r\"\n",
         "prj", refused + "prj. Available: default, ops, proj. Did you mean proj?"},
        {"", "work", refused + "work. The configuration has none"},
    };
    for (const auto& c : cases) {
        write(global_file(), c.file);
        EXPECT_EQ(run(use(c.name)), c.expected) << c.name;
        // The file must match the case's text byte for byte, so the empty one stays empty too.
        EXPECT_EQ(read(global_file()), c.file) << c.name;
    }
}

} // namespace
} // namespace cmd_context_test
} // namespace tavrel::cli
