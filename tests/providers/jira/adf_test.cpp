// Atlassian documents to text and back; the documents written are checked against the ADF JSON
// schema of @atlaskit/adf-schema with ajv (tests/peers/adf-validate.cjs).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "codec/json.hpp"
#include "providers/jira/adf.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::jira {
namespace adf_test {
namespace {

namespace json = codec::json;
namespace fs = std::filesystem;

// Checks the conversion between plain text and Atlassian documents in both directions. Table tests
// compare adf_to_text and the serialised result of text_to_adf with exact strings, and a round
// trip shows what is lost. The last test writes the documents for agent_texts() to a temporary
// file, has a Node script validate them and reads back one list of errors per document. It calls
// agent_texts() twice and matches by index, so that function has to return the same texts in the
// same order.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    // The failure is already recorded above; a default value lets the remaining rows run instead
    // of reading an empty result.
    return value ? *value : json::Value();
}

TEST(AdfToText, DocumentsFlattenToPlainText) {
    struct Case {
        std::string document;
        std::string text;
    };
    const std::string para_a = R"({"type":"paragraph","content":[{"type":"text","text":"a"}]})";
    const std::string para_b = R"({"type":"paragraph","content":[{"type":"text","text":"b"}]})";
    // The same two paragraphs give "a\n\nb" directly under "doc" but "ab" under "Doc" or inside
    // list items, so the blank line belongs to the children of a doc node. Values that are not
    // nodes come out as their JSON text, except that a string gives its content and null gives
    // nothing.
    const Case cases[] = {
        {R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Hello"}]}]})",
         "Hello"},
        {R"({"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}]})",
         "a\nb"},
        // An empty block in the middle adds no second blank line.
        {R"({"type":"doc","content":[)" + para_a + R"(,{"type":"paragraph","content":[]},)" +
             para_b + "]}",
         "a\n\nb"},
        // A mention without content adds nothing.
        {R"({"type":"paragraph","content":[{"type":"text","text":"x"},{"type":"mention","attrs":{"id":"1"}}]})",
         "x"},
        {R"({"type":"text","text":5})", ""},
        {R"({"type":"text","text":"t","content":[{"type":"text","text":"ignored"}]})", "t"},
        // Letter case counts: these are ordinary nodes.
        {R"({"type":"Doc","content":[)" + para_a + "," + para_b + "]}", "ab"},
        {R"({"type":"HARDBREAK"})", ""},
        {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "ab"},
        {R"({"type":"paragraph","content":"not an array"})", ""},
        // List items and table cells run together.
        {R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[)" +
             para_a + R"(]},{"type":"listItem","content":[)" + para_b + "]}]}]}",
         "ab"},
        {R"({"type":"doc","content":[{"type":"codeBlock","attrs":{"language":"cpp"},"content":[{"type":"text","text":"int x;"}]}]})",
         "int x;"},
        {"true", "true"},
        {"7", "7"},
        {R"(["a",1])", R"(["a",1])"},
        {"null", ""},
        {R"("just text")", "just text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adf_to_text(parsed(c.document)), c.text) << c.document;
}

TEST(TextToAdf, TextBecomesParagraphsAndHardBreaks) {
    struct Case {
        std::string text;
        std::string document;
    };
    // Documents are compared as text, so the order of keys here has to match what the writer
    // emits.
    auto doc = [](const std::string& paragraphs) {
        return R"({"version":1,"type":"doc","content":[)" + paragraphs + "]}";
    };
    const std::string br = R"({"type":"hardBreak"})";
    // The argument goes into the JSON unescaped, which is why the rows below spell a carriage
    // return as "\\r".
    auto t = [](const std::string& s) { return R"({"type":"text","text":")" + s + R"("})"; };
    auto p = [](const std::string& content) {
        return R"({"type":"paragraph","content":[)" + content + "]}";
    };
    // Text is split at "\n\n" first, and a newline left over becomes a hard break: "a\n\n\nb"
    // splits into "a" and "\nb", so the second paragraph opens with a break. Empty stretches make
    // no text node, yet empty input still gets one paragraph. In "\r\n\r\n" the two newlines are
    // not adjacent, so nothing splits.
    const Case cases[] = {
        {"", doc(p(""))},
        {"a\nb", doc(p(t("a") + "," + br + "," + t("b")))},
        {"a\n\nb", doc(p(t("a")) + "," + p(t("b")))},
        {"a\n\n\nb", doc(p(t("a")) + "," + p(br + "," + t("b")))},
        {"a\n", doc(p(t("a") + "," + br))},
        {"\n\n", doc(p("") + "," + p(""))},
        {"a\r\nb", doc(p(t("a\\r") + "," + br + "," + t("b")))},
        // Carriage-return line ends never make paragraphs.
        {"a\r\n\r\nb", doc(p(t("a\\r") + "," + br + "," + t("\\r") + "," + br + "," + t("b")))},
        {"  spaced  ", doc(p(t("  spaced  ")))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::write(text_to_adf(c.text)), c.document) << json::write(json::Value(c.text));
}

TEST(TextToAdf, AnEmptyMiddleParagraphDisappearsOnTheWayBack) {
    // Four newlines split into "a", "" and "b"; the empty paragraph adds nothing on the way back,
    // so two newlines are lost.
    EXPECT_EQ(adf_to_text(text_to_adf("a\n\n\n\nb")), "a\n\nb");
    EXPECT_EQ(adf_to_text(text_to_adf("line 1\nline 2\n\nnext")), "line 1\nline 2\n\nnext");
}

// Markdown-ish texts agents write, as Jira Cloud must accept them.
std::vector<std::string> agent_texts() {
    std::string long_text;
    // Each tenth line is followed by a blank one, which gives 200 groups of ten lines and a text
    // that ends in a paragraph break.
    for (int i = 0; i < 2000; ++i)
        long_text += "Line " + std::to_string(i) + (i % 10 == 9 ? "\n\n" : "\n");
    // The odd rows aim at the edges: no text at all, breaks at either end, a control character,
    // and UTF-8 sequences of two, three and four bytes.
    return {
        "",
        "Plain sentence.",
        "- item one\n- item two\n  - nested\n\n1. first\n2. second",
        "```cpp\nint main() {\n    return 0;\n}\n```",
        "See [the docs](https://example.com/docs?a=1&b=2) and https://example.com.",
        "Thanks @ann and [~accountid:5b10ac8d82e05b22cc7d4ef5]!",
        "# Heading\n\n**bold** _italic_ `code` ~~strike~~",
        "| a | b |\n|---|---|\n| 1 | 2 |",
        "\n\nleading and trailing\n\n",
        "\n",
        "\r\nwindows\r\nline ends\r\n",
        "tabs\tand \"quotes\" and \\backslashes\\ and \x01 control",
        "Unicode: \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
        long_text,
    };
}

bool on_path(const std::string& program) {
    // The shell exits with 0 when it finds the command. The name is put into the command line
    // unquoted, so it has to be a plain word.
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(TextToAdf, TheDocumentsWrittenAreValidAtlassianDocuments) {
    const fs::path peers = tavrel::testing::source_dir() / "tests" / "peers";
    // Missing tools skip the test instead of failing it, so a skipped run says nothing about the
    // schema.
    if (!on_path("node"))
        GTEST_SKIP() << "node is not installed, so the ADF schema cannot be checked";
    if (!fs::exists(peers / "node_modules" / "@atlaskit" / "adf-schema") ||
        !fs::exists(peers / "node_modules" / "ajv"))
        GTEST_SKIP() << "@atlaskit/adf-schema or ajv is not installed under tests/peers";

    json::Array documents;
    for (const auto& text : agent_texts())
        documents.push_back(text_to_adf(text));
    // The process id keeps test processes running at the same time from sharing a file.
    const fs::path input =
        fs::temp_directory_path() / ("tavrel-adf-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Node opens it.
    std::ofstream(input) << json::write(json::Value(documents));
    // Standard error is merged in, so a crash of the script shows up in the text the assertions
    // print.
    const std::string command =
        "node '" + (peers / "adf-validate.cjs").string() + "' '" + input.string() + "' 2>&1";
    std::string output;
    // If the pipe cannot be opened, the output stays empty and the parse below reports it.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // file behind.
    fs::remove(input);

    auto results = json::parse(output);
    ASSERT_TRUE(results && results->is_array()) << output;
    const auto texts = agent_texts();
    // The sizes have to agree before the loop uses one index for both lists.
    ASSERT_EQ(results->as_array().size(), texts.size()) << output;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const json::Value& errors = results->as_array()[i];
        // An empty list means a valid document. The text is cut to 80 characters so that the
        // 2000-line one does not flood the report.
        EXPECT_TRUE(errors.is_array() && errors.as_array().empty())
            << json::write(json::Value(texts[i].substr(0, 80))) << ": " << json::write(errors);
    }
}

} // namespace
} // namespace adf_test
} // namespace tavrel::providers::jira
