// Attachment links: file names from addresses, the markdown and HTML passes, and the one-pass
// bracket matching checked against a straightforward rescanning scanner.
#include "core/attachment_links.hpp"

#include <ostream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace tavrel::core {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of AttachmentLink and outside the unnamed one. Failed comparisons of link lists then show
// readable entries.
void PrintTo(const AttachmentLink& link, std::ostream* os) {
    *os << "{" << link.filename << " | " << link.url << " | " << (link.is_image ? "image" : "link")
        << "}";
}

namespace attachment_links_test {
namespace {

TEST(FilenameFromUrl, TakesTheLastPathPiece) {
    struct Case {
        const char* url;
        const char* name;
    };
    // The rows fix the order of the cuts. Query and fragment go first, so the slash in
    // `?next=/a/b.png` gives no name. A host is not a name either, trailing slashes are passed
    // over, and percent escapes stay undecoded. When nothing is left the name is "attachment".
    const Case cases[] = {
        {"https://example.com/a/b/report.pdf?x=1#top", "report.pdf"},
        {"https://example.com/a/b/", "b"},
        {"https://example.com", "attachment"},
        {"https://example.com/", "attachment"},
        {"/uploads/abc/shot.png", "shot.png"},
        {"shot.png", "shot.png"},
        {"https://example.com?next=/a/b.png", "attachment"},
        {"https://example.com#frag/x.png", "attachment"},
        {"", "attachment"},
        {"https://example.com/files/my%20file+v2.PDF", "my%20file+v2.PDF"},
        {"a//b//", "b"},
        {"///", "attachment"},
        {"x://y://host/z.txt", "z.txt"},
        {"file:///tmp/x.log", "x.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(filename_from_url(c.url), c.name);
    }
}

struct LinksCase {
    const char* name;
    std::string text;
    std::vector<AttachmentLink> links;
};

const std::vector<LinksCase>& links_cases() {
    // Built once, on the first call, so the returned reference stays valid. The links of a row
    // stand in the order they must come out. One text is split into two literals before its `a`,
    // because `a` is a hexadecimal digit and would otherwise be taken into the \xaf escape.
    static const std::vector<LinksCase> cases = {
        {"empty", "", {}},
        {"no links", "plain text, nothing (here) [at] all", {}},
        {"image with label",
         "see ![Screen shot](https://h/u/a.png) here",
         {{"Screen shot", "https://h/u/a.png", true}}},
        {"link", "[notes](/uploads/x/notes.txt)", {{"notes", "/uploads/x/notes.txt", false}}},
        {"label is an https address",
         "[https://h/f/log.txt](https://h/f/log.txt)",
         {{"log.txt", "https://h/f/log.txt", false}}},
        {"label is an http address",
         "[http://x](https://h/f/a.txt)",
         {{"a.txt", "https://h/f/a.txt", false}}},
        {"label starts with www.",
         "[www.h.com/a](https://h/f/b.txt)",
         {{"b.txt", "https://h/f/b.txt", false}}},
        {"empty label", "[](https://h/f/c.txt)", {{"c.txt", "https://h/f/c.txt", false}}},
        {"blank label", "[ \t ](https://h/f/c.txt)", {{"c.txt", "https://h/f/c.txt", false}}},
        {"capital prefix kept",
         "[HTTPS://H/X](https://h/f/d.txt)",
         {{"HTTPS://H/X", "https://h/f/d.txt", false}}},
        {"label trimmed", "[  my file \n](a.txt)", {{"my file", "a.txt", false}}},
        {"title dropped", "[a](https://h/x.png \"the title\")", {{"a", "https://h/x.png", false}}},
        {"angle brackets removed", "[a](<https://h/x.png>)", {{"a", "https://h/x.png", false}}},
        {"angle brackets with a space",
         "[a](<https://h/my file.png>)",
         {{"a", "<https://h/my", false}}},
        {"angle brackets alone", "[a](<>)", {}},
        {"single angle bracket", "[a](<)", {{"a", "<", false}}},
        {"spaces only", "[a](   )", {}},
        {"empty address", "[a]()", {}},
        {"address trimmed", "[a](  \thttps://h/x.png  )", {{"a", "https://h/x.png", false}}},
        {"balanced brackets in label", "[a [b] c](u)", {{"a [b] c", "u", false}}},
        {"escaped bracket in label", R"([a \] b](u))", {{R"(a \] b)", "u", false}}},
        {"balanced parens in address",
         "[a](https://h/x_(1).png)",
         {{"a", "https://h/x_(1).png", false}}},
        {"escaped paren in address", R"([a](u\)v))", {{"a", R"(u\)v)", false}}},
        {"image inside link label",
         "[![shot](https://h/i.png)](https://h/page)",
         {{"![shot](https://h/i.png)", "https://h/page", false}}},
        {"no closing bracket", "[a(u)", {}},
        {"space before paren", "[a] (u)", {}},
        {"no closing paren, scan goes on", "[a](u [b](v)", {{"b", "v", false}}},
        {"paren at the end", "[a](", {}},
        {"bracket at the end", "text [", {}},
        {"image opening at the end", "text ![", {}},
        {"backslash before opening", R"(\[a](u))", {{"a", "u", false}}},
        {"backslash before image opening", R"(\![a](u))", {{"a", "u", true}}},
        {"backslash at the very end", "[a](u\\", {}},
        {"link then same address as image",
         "[doc](u/f.png) ![pic](u/f.png)",
         {{"doc", "u/f.png", false}}},
        {"order of opening brackets",
         "[b](2) ![a](1) [c](3)",
         {{"b", "2", false}, {"a", "1", true}, {"c", "3", false}}},
        {"code spans are not skipped", "`[a](u)`", {{"a", "u", false}}},
        {"reference links ignored", "[a][ref]\n[ref]: https://h/x", {}},
        {"autolink ignored", "<https://h/x.png>", {}},
        {"no-break space trims", "[a](\xc2\xa0u\xc2\xa0)", {{"a", "u", false}}},
        {"ideographic space cuts", "[a](u\xe3\x80\x80title)", {{"a", "u", false}}},
        {"line separator cuts", "[a](u\xe2\x80\xa8t)", {{"a", "u", false}}},
        {"narrow no-break space trims the label",
         "[\xe2\x80\xaf"
         "a\xe2\x80\x8a](u)",
         {{"a", "u", false}}},
        {"file separator is no white space", "[a](u\x1cv)", {{"a", "u\x1cv", false}}},
        {"zero width space is no white space",
         "[a](u\xe2\x80\x8bv)",
         {{"a", "u\xe2\x80\x8bv", false}}},
        {"html image",
         R"(<img src="https://h/a.png" alt="diagram">)",
         {{"diagram", "https://h/a.png", true}}},
        {"html capitals keep the value case",
         R"(<IMG SRC="https://H/A.PNG" ALT="Big">)",
         {{"Big", "https://H/A.PNG", true}}},
        {"html single quotes", "<img src='https://h/a.png'>", {}},
        {"html tab after img", "<img\tsrc=\"https://h/a.png\">", {}},
        {"html alt Image",
         R"(<img alt="Image" src="https://h/u/pic.png">)",
         {{"pic.png", "https://h/u/pic.png", true}}},
        {"html alt image lower case",
         R"(<img alt="image" src="https://h/u/pic.png">)",
         {{"image", "https://h/u/pic.png", true}}},
        {"html alt missing",
         R"(<img src="https://h/u/pic.png">)",
         {{"pic.png", "https://h/u/pic.png", true}}},
        {"html alt is an address",
         R"(<img alt="https://h" src="https://h/u/pic.png">)",
         {{"pic.png", "https://h/u/pic.png", true}}},
        {"html data-src first",
         R"(<img data-src="https://h/lazy.png" src="https://h/real.png">)",
         {{"lazy.png", "https://h/lazy.png", true}}},
        {"html > in alt before src", R"(<img alt="a>b" src="https://h/x.png">)", {}},
        {"html no closing >", R"(<img src="https://h/x.png")", {}},
        {"html empty src", R"(<img src="" alt="x">)", {}},
        {"html src not trimmed", R"(<img src=" <u/a b> " alt="x">)", {}},
        {"html src kept as written", R"(<img src=" u/a b " alt="x">)", {{"x", " u/a b ", true}}},
        {"html src unclosed quote", R"(<img src="https://h/x.png>)", {}},
        {"html after markdown duplicate", R"(<img src="u"> then [a](u))", {{"a", "u", false}}},
        {"html duplicate tags",
         R"(<img src="u" alt="1"><img src="u" alt="2">)",
         {{"1", "u", true}}},
        {"html image name rule is html only",
         "![Image](https://h/u/pic.png)",
         {{"Image", "https://h/u/pic.png", true}}},
        {"markdown before html whatever the order",
         R"(<img src="https://h/1.png" alt="one"> [two](https://h/2.png))",
         {{"two", "https://h/2.png", false}, {"one", "https://h/1.png", true}}},
        {"html tag inside the next search", R"(<img <img src="a" alt="x">)", {{"x", "a", true}}},
    };
    return cases;
}

TEST(ExtractAttachmentLinks, Cases) {
    for (const LinksCase& c : links_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_attachment_links(c.text), c.links);
    }
}

// These inputs are meant for a matcher that does not rescan. Scanning to the end from each of
// 200,000 open brackets would take about 200,000 × 200,000 / 2, or 20 billion steps.
TEST(ExtractAttachmentLinks, LongRunsOfOpenersGiveNothing) {
    // Each opener here has no closer; the result must still come out, and be empty.
    for (const std::string& text :
         {std::string(200'000, '['), std::string(200'000, '(').insert(0, "[a]"),
          std::string(100'000, '[') + std::string(100'000, '!'), std::string(200'000, '\\')}) {
        EXPECT_TRUE(extract_attachment_links(text).empty());
    }
    // The number makes every address different. Repeated addresses are reported once, so equal
    // ones would bring the count below 20,000.
    std::string many;
    for (int i = 0; i < 20'000; ++i)
        many += "[x](u" + std::to_string(i) + ") ";
    EXPECT_EQ(extract_attachment_links(many).size(), 20'000u);
}

TEST(ExtractAttachmentLinks, ALinkSpanningThousandsOfBytesIsReadWhole) {
    // Nested and escaped brackets within, and an opener after it that never closes.
    const std::string label = std::string(9'000, '[') + "\\]" + std::string(9'000, ']');
    // The inner parentheses balance, so the one that ends the link is the 5,001st closing one. A
    // matcher that stopped at the first would cut the address short.
    const std::string address = "u" + std::string(5'000, '(') + std::string(5'000, ')');
    // In the tail, the added bracket stays open while the label's own brackets close at the very
    // end of the text. No parenthesis follows them there, so the tail adds no link.
    EXPECT_EQ(extract_attachment_links("[" + label + "](" + address + ") [" + label),
              (std::vector<AttachmentLink>{{label, address, false}}));
}

// The markdown pass as plainly as it can be written: every opening rescans the text.
namespace reference {

// Tells whether a white space character in UTF-8 starts at byte i, and sets len to its size in
// bytes; len is left alone when the answer is false. No entry is the beginning of another, so
// their order doesn't matter. i must not exceed the size of s, or compare throws; a sequence cut
// off by the end of the text doesn't match.
bool is_white_space_at(const std::string& s, std::size_t i, std::size_t& len) {
    static const std::vector<std::string> k_white = {"\t",           "\n",           "\v",
                                                     "\f",           "\r",           " ",
                                                     "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80",
                                                     "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
                                                     "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
                                                     "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
                                                     "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
                                                     "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
                                                     "\xe3\x80\x80"};
    for (const std::string& w : k_white) {
        if (s.compare(i, w.size(), w) == 0) {
            len = w.size();
            return true;
        }
    }
    return false;
}

// Strips whole characters from both ends, so a multi-byte space is removed entirely or not at all.
std::string trim(std::string s) {
    std::size_t len = 0;
    while (!s.empty() && is_white_space_at(s, 0, len))
        s.erase(0, len);
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        // White space here is one to three bytes long, so the last character is looked for by
        // trying these lengths from the end.
        for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
            // The match must reach exactly to the end. In "a b", k = 2 finds the space, but its
            // length is 1, so the `b` after it is kept.
            if (is_white_space_at(s, s.size() - k, len) && len == k) {
                s.erase(s.size() - k);
                changed = true;
                break;
            }
        }
    }
    return s;
}

// Finds the closer that matches an opener standing just before `from`, which is why depth starts
// at 1. For "[a [b] c]" from 1, depth goes to 2 at index 3, back to 1 at index 5 and to 0 at index
// 8, which is returned. The result is npos when the text ends first.
std::size_t scan(const std::string& t, std::size_t from, char open, char close) {
    int depth = 1;
    for (std::size_t j = from; j < t.size(); ++j) {
        // A backslash hides the byte after it from the counting. As the last byte of the text it
        // has nothing to hide and counts as an ordinary character.
        if (t[j] == '\\' && j + 1 < t.size()) {
            ++j;
        } else if (t[j] == open) {
            ++depth;
        } else if (t[j] == close && --depth == 0) {
            return j;
        }
    }
    return std::string::npos;
}

// Appends the markdown links in the order of their opening brackets. `seen` holds the addresses
// reported so far and is later handed to the HTML pass. A backslash before an opening bracket has
// no effect here, since escapes are looked at inside scan alone.
void markdown(const std::string& t, std::unordered_set<std::string>& seen,
              std::vector<AttachmentLink>& out) {
    std::size_t i = 0;
    while (i < t.size()) {
        bool image = false;
        std::size_t start;
        if (t[i] == '[') {
            start = i + 1;
        } else if (t[i] == '!' && i + 1 < t.size() && t[i + 1] == '[') {
            image = true;
            start = i + 2;
        } else {
            ++i;
            continue;
        }
        const std::size_t end = scan(t, start, '[', ']');
        // Moves on by a single byte, because an opener further inside may still have its closer.
        // In "[a [b](v)" the first bracket stays open, but the link `b` is found.
        if (end == std::string::npos) {
            ++i;
            continue;
        }
        // Continues after the closed bracket, so a link inside it is passed over. In "[x [a](u)]
        // y" the outer pair ends at index 9 with no parenthesis after it, and `a` is not reported.
        if (end + 1 >= t.size() || t[end + 1] != '(') {
            i = end + 1;
            continue;
        }
        const std::size_t close = scan(t, end + 2, '(', ')');
        // Goes back to just behind the label and not to the end of the text, so that in "[a](u
        // [b](v)" the second link is still reached.
        if (close == std::string::npos) {
            i = end + 1;
            continue;
        }
        const std::string label = trim(t.substr(start, end - start));
        std::string address = trim(t.substr(end + 2, close - end - 2));
        std::size_t len = 0;
        for (std::size_t k = 0; k < address.size(); ++k) {
            if (is_white_space_at(address, k, len)) {
                address.erase(k);
                break;
            }
        }
        if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
            address = address.substr(1, address.size() - 2);
        }
        // The empty check comes first, so an empty address doesn't get into `seen`. insert reports
        // false for an address already there, which lets the first mention win: "[doc](u/f.png)
        // ![pic](u/f.png)" gives the link and not the image.
        if (!address.empty() && seen.insert(address).second) {
            const bool named = !label.empty() && label.rfind("http://", 0) != 0 &&
                               label.rfind("https://", 0) != 0 && label.rfind("www.", 0) != 0;
            out.push_back({named ? label : filename_from_url(address), address, image});
        }
        // The whole link is stepped over, reported or not. An image used as the label of a link
        // therefore stays part of that label and gets no entry of its own.
        i = close + 1;
    }
}

// Searches the lowered copy but cuts the value from the tag itself, so the value keeps its case;
// both must have the same length. The first `name="` counts even inside a longer name, so
// `data-src` can answer for `src`. A missing attribute, an empty one and one without a closing
// quote all give "".
std::string attribute(const std::string& tag, const std::string& lower, const std::string& name) {
    const std::size_t at = lower.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    const std::size_t end = tag.find('"', at + name.size() + 2);
    if (end == std::string::npos)
        return "";
    // The added 2 stands for the equals sign and the opening quote. In `<img src="u">` the name is
    // at 5 and the closing quote at 11, so the value starts at 10 and is 11 - 5 - 3 - 2 = 1 byte
    // long.
    return tag.substr(at + name.size() + 2, end - at - name.size() - 2);
}

void html(const std::string& t, std::unordered_set<std::string>& seen,
          std::vector<AttachmentLink>& out) {
    std::string lower = t;
    // Lowers ASCII letters alone, byte for byte. Positions found in `lower` are then valid in `t`,
    // and multi-byte characters are untouched.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    std::size_t p = 0;
    while (true) {
        // The space is part of the search, so a tag with a tab after `img` is not found.
        const std::size_t start = lower.find("<img ", p);
        if (start == std::string::npos)
            return;
        const std::size_t end = t.find('>', start);
        if (end == std::string::npos)
            return;
        // Set before the checks that may skip the tag, so the loop moves forward in every case. A
        // second `<img ` ahead of the `>` belongs to the same tag and is not searched again.
        p = end + 1;
        const std::string tag = t.substr(start, end + 1 - start);
        const std::string src = attribute(tag, lower.substr(start, end + 1 - start), "src");
        // The source is used as written, without trimming or cutting. Addresses found in the
        // markdown pass are already in `seen`, so a tag that repeats one adds nothing.
        if (src.empty() || !seen.insert(src).second)
            continue;
        const std::string alt = attribute(tag, lower.substr(start, end + 1 - start), "alt");
        // Follows the rule for markdown labels, with one more alt text refused: exactly `Image`.
        // In lower case, `image` is kept as a name.
        const bool named = !alt.empty() && alt != "Image" && alt.rfind("http://", 0) != 0 &&
                           alt.rfind("https://", 0) != 0 && alt.rfind("www.", 0) != 0;
        out.push_back({named ? alt : filename_from_url(src), src, true});
    }
}

// The order of the passes shows in the result. Markdown links come first wherever they stand in
// the text, and they win a shared address: `<img src="u"> then [a](u)` gives just the link `a`.
std::vector<AttachmentLink> extract(const std::string& t) {
    std::vector<AttachmentLink> out;
    std::unordered_set<std::string> seen;
    markdown(t, seen, out);
    html(t, seen, out);
    return out;
}

} // namespace reference

// Compares the extractor with the plain scanner on random texts put together from small pieces.
// The whole lists must agree: names, addresses, kinds and order.
TEST(ExtractAttachmentLinks, AgreesWithRescanningScanner) {
    struct Alphabet {
        const char* name;
        // A piece listed twice is drawn twice as often, as `a` is in the first alphabet. Joined
        // pieces such as `](` and `<img src="` make complete links far more frequent than single
        // characters would.
        std::vector<std::string> pieces;
        int rounds;
        // Counts pieces, not bytes, and is itself not reached: 48 gives texts of 0 to 47 pieces.
        // The alphabets with long texts have few rounds because the reference rescans for every
        // opening.
        int max_length;
    };
    const Alphabet alphabets[] = {
        // Dense in brackets, so that many texts hold links, nested and unclosed ones.
        {"markdown",
         {"[", "]", "(", ")", "](", "!", "\\", "a", "a", " ", "\n", "<", ">", "\xc2\xa0"},
         4000,
         48},
        {"markdown long", {"[", "]", "(", ")", "](", "!", "\\", "a", " "}, 300, 400},
        // Texts of several thousand bytes, whose brackets close (or not) pieces of text apart.
        {"across pieces of text",
         {"[", "]", "(", ")", "](", "!", "\\", "a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", " "},
         30,
         6000},
        {"mixed",
         {"[",  "]",  "(", ")", "](",          "!",     "\\",     "a",     "B",    " ",
          "\n", "\"", ">", "<", "<img src=\"", "<IMG ", "alt=\"", "Image", "www.", "x/y.png"},
         4000,
         48},
    };
    // The seed is fixed and the standard defines the output of mt19937, so a failing text comes up
    // again on the next run. All alphabets draw from this one generator, so changing the pieces or
    // rounds of one also changes the texts of those after it.
    std::mt19937 rng(20240611);
    for (const Alphabet& alphabet : alphabets) {
        SCOPED_TRACE(alphabet.name);
        for (int round = 0; round < alphabet.rounds; ++round) {
            std::string text;
            const auto length = rng() % static_cast<unsigned>(alphabet.max_length);
            for (unsigned k = 0; k < length; ++k) {
                text += alphabet.pieces[rng() % alphabet.pieces.size()];
            }
            SCOPED_TRACE(text);
            // ASSERT ends the test at the first disagreement, with the alphabet and the text shown
            // by the traces above.
            ASSERT_EQ(extract_attachment_links(text), reference::extract(text));
        }
    }
}

} // namespace
} // namespace attachment_links_test
} // namespace tavrel::core
