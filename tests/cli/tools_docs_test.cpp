// `tavrel tools docs`: printing, writing and checking the tools reference file, with the messages
// of each mode and of each failure.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/reference.hpp"
#include "cli/cmd_fixture.hpp"
#include "cli/cmd_tools.hpp"
#include "cli/grammar.hpp"
#include "core/version.hpp"
#include "support/paths.hpp"

namespace tavrel::cli {
namespace tools_docs_test {
namespace {

namespace fs = std::filesystem;
using test_support::CommandTest;
using test_support::describe;

// Rendered on the first call and kept for the whole run, so the tests here compare against one and
// the same text. Returning a reference is sound because the string is a function-local static that
// outlives the callers.
const std::string& markdown() {
    static const std::string text =
        catalog::render_tools_reference(catalog::ReferenceFormat::Markdown);
    return text;
}
// Unlike the markdown, this text ends without a line feed. The tests expect one to be added when
// the command prints it and none when it writes it to a file.
const std::string& json_text() {
    static const std::string text = catalog::render_tools_reference(catalog::ReferenceFormat::Json);
    return text;
}

// With both defaults there is no output path and no check, which is the printing mode; a path
// alone writes, and a path with check compares.
ToolsCommand::Docs docs(ToolsDocsFormat format, std::optional<fs::path> output = std::nullopt,
                        bool check = false) {
    return ToolsCommand::Docs{format, std::move(output), check};
}

// "=" + what the command printed, or the error with its causes.
std::string run(const ToolsCommand::Docs& command) {
    // On failure whatever the command put in out is dropped and the error alone is returned. The
    // "=" in front of a success keeps the two apart, so one expected string states both the
    // outcome and the text.
    std::string out;
    auto result = run_tools_docs(command, out);
    return result ? "=" + out : describe(result.error());
}

class ToolsDocs : public CommandTest {};

TEST_F(ToolsDocs, PrintsTheDocumentEndingWithALineFeed) {
    struct Case {
        ToolsCommand::Docs command;
        std::string expected;
    };
    // The markdown ends with its own line feed; the JSON text has none, so one is added.
    const std::vector<Case> cases = {
        {docs(ToolsDocsFormat::Markdown), "=" + markdown()},
        {docs(ToolsDocsFormat::Json), "=" + json_text() + "\n"},
        // --check without --output prints.
        {docs(ToolsDocsFormat::Markdown, std::nullopt, true), "=" + markdown()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.command), c.expected);
    // These two lines pin what the table relies on: were the renderer to change how either text
    // ends, the failure would show here as well as in the cases.
    EXPECT_EQ(markdown().back(), '\n');
    EXPECT_NE(json_text().back(), '\n');
}

// A bare name has an empty parent path, so there is no folder to create before writing.
TEST_F(ToolsDocs, WritesABareFileNameInTheCurrentFolder) {
    EXPECT_EQ(run(docs(ToolsDocsFormat::Json, fs::path("tools.json"))), "=Wrote tools.json\n");
    EXPECT_EQ(read(fs::current_path() / "tools.json"), json_text());
}

TEST_F(ToolsDocs, WritingCreatesMissingFoldersAndReplacesContent) {
    const fs::path path = fs::path("a") / "b" / "tools.md";
    EXPECT_EQ(run(docs(ToolsDocsFormat::Markdown, path)), "=Wrote a/b/tools.md\n");
    EXPECT_EQ(read(fs::current_path() / path), markdown());
    // The filler is long so that a write which did not truncate would leave x's behind a shorter
    // reference.
    write(fs::current_path() / path, std::string(200000, 'x'));
    EXPECT_EQ(run(docs(ToolsDocsFormat::Markdown, path)), "=Wrote a/b/tools.md\n");
    EXPECT_EQ(read(fs::current_path() / path), markdown());
}

TEST_F(ToolsDocs, CheckComparesWithLineEndsNormalised) {
    // Puts a CR before each LF: "a\nb\n" becomes "a\r\nb\r\n".
    const auto with_crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string stored;
        ToolsDocsFormat format;
        bool up_to_date;
    };
    // A CR LF pair counts as a line feed and nothing else is forgiven. In the last case the CR
    // comes after the final LF, so there is no pair to fold and the file counts as out of date.
    const std::vector<Case> cases = {
        {"same text", markdown(), ToolsDocsFormat::Markdown, true},
        {"CR LF line ends", with_crlf(markdown()), ToolsDocsFormat::Markdown, true},
        {"same JSON", json_text(), ToolsDocsFormat::Json, true},
        {"the other format", markdown(), ToolsDocsFormat::Json, false},
        {"final line feed missing", markdown().substr(0, markdown().size() - 1),
         ToolsDocsFormat::Markdown, false},
        {"an extra final line feed", json_text() + "\n", ToolsDocsFormat::Json, false},
        {"a lone CR kept", markdown() + "\r", ToolsDocsFormat::Markdown, false},
    };
    for (const auto& c : cases) {
        // The same file is overwritten for each case, so no case depends on the one before.
        write(fs::current_path() / "ref.md", c.stored);
        EXPECT_EQ(run(docs(c.format, fs::path("ref.md"), true)),
                  c.up_to_date ? "=ref.md is up to date\n"
                               : "ref.md is out of date — re-run `tavrel tools docs --output "
                                 "ref.md`")
            << c.what;
        EXPECT_EQ(read(fs::current_path() / "ref.md"), c.stored) << "a check writes nothing";
    }
}

TEST_F(ToolsDocs, CheckOfAFileThatCannotBeRead) {
    const std::string missing_message =
        "--check: reference file `gone.md` is missing — run without --check to generate it <- ";
    const std::string result = run(docs(ToolsDocsFormat::Markdown, fs::path("gone.md"), true));
    EXPECT_EQ(result, missing_message + "No such file or directory");
    // A failed check must not generate the file as a side effect.
    EXPECT_FALSE(fs::exists(fs::current_path() / "gone.md"));

    // The byte E9 opens a three-byte sequence in UTF-8, but a line feed follows it. The file
    // exists, yet the message is the one for a missing file; the cause after the arrow tells the
    // two apart.
    write(fs::current_path() / "latin1.md", "caf\xe9\n");
    EXPECT_EQ(run(docs(ToolsDocsFormat::Markdown, fs::path("latin1.md"), true)),
              "--check: reference file `latin1.md` is missing — run without --check to generate "
              "it <- stream did not contain valid UTF-8");
}

TEST_F(ToolsDocs, WriteFailures) {
    // A plain file stands where the folder is needed, so creating `plain/sub` has to fail before
    // any write is tried.
    write(fs::current_path() / "plain", "a file, not a folder");
    const std::string parent = run(docs(ToolsDocsFormat::Markdown, fs::path("plain/sub/x.md")));
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The system's wording of the cause is left open, and the next line requires that there is
    // exactly one cause.
    EXPECT_EQ(parent.rfind("failed to create parent directory `plain/sub` <- ", 0), 0u) << parent;
    EXPECT_EQ(parent.find(" <- ", parent.find(" <- ") + 1), std::string::npos) << parent;

    fs::create_directories(fs::current_path() / "folder");
    const std::string target = run(docs(ToolsDocsFormat::Markdown, fs::path("folder")));
    EXPECT_EQ(target, "failed to write `folder` <- Is a directory");
}

// The committed reference, checked the way `tavrel tools docs --check` does, through run_tools.
TEST(ToolsDocsCommitted, RunToolsFindsDocsToolsMdUpToDate) {
    const fs::path path = tavrel::testing::source_dir() / "docs" / "tools.md";
    ::testing::internal::CaptureStdout();
    auto result = run_tools(ToolsCommand{docs(ToolsDocsFormat::Markdown, path, true)});
    // Fetched before the assertion, because a failing ASSERT leaves the test at once and would
    // leave stdout captured.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << describe(result.error())
                        << "\nregenerate with `tavrel tools docs --output docs/tools.md`";
    EXPECT_EQ(printed, path.string() + " is up to date\n");
}

// Both forms name the version the command line reports.
TEST(ToolsDocsVersion, IsTheProgramVersion) {
    // The version is what stands before the first blank; without a blank, find gives npos and
    // substr keeps the whole text.
    const std::string version(build_version_text());
    EXPECT_EQ(version.substr(0, version.find(' ')), tavrel::core::version());
}

} // namespace
} // namespace tools_docs_test
} // namespace tavrel::cli
