// The line a list answer ends with when its provider says more exist, or that its walk over pages
// stopped early: the words, the argument that reads on, and its place within the budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/format_output.hpp"
#include "executor/more_line.hpp"

namespace tavrel::executor {
namespace more_line_test {
namespace {

using O = ToolOutput;

// The limit of 2 is the same for each caller and does not have to match the list: the line counts
// the items held, so 25 messages read as "25 listed". Without a total the "of 45" part falls away.
core::Pagination more(std::optional<std::uint32_t> total, std::optional<std::uint32_t> next_offset,
                      std::optional<std::string> next_cursor = std::nullopt) {
    core::Pagination page;
    page.limit = 2;
    page.total = total;
    page.has_more = true;
    page.next_offset = next_offset;
    page.next_cursor = std::move(next_cursor);
    return page;
}

// Builds on more(), so has_more is true here as well, and there is no total. The stop reason takes
// over the wording: "Listing stopped early" in place of "More ... exist".
core::Pagination stopped(core::PagingStop stop, std::optional<std::uint32_t> next_offset,
                         std::optional<std::string> next_cursor = std::nullopt) {
    core::Pagination page = more(std::nullopt, next_offset, std::move(next_cursor));
    page.stopped_early = stop;
    return page;
}

// Both types must be named by the caller, as neither can be deduced from the arguments. The items
// are default-built because the line depends on their number and kind, not on their content.
template <class List, class Item> ToolOutput list_of(std::size_t n, core::Pagination page) {
    return List(std::vector<Item>(n), ListMeta{std::nullopt, std::move(page)});
}

TEST(MoreLine, SaysMoreExistAndWhatToPassToReadOn) {
    struct Case {
        std::string name;
        ToolOutput output;
        std::optional<std::string> line;
    };
    // has_more is left untouched while a cursor is set, so a leftover cursor must not bring out a
    // line by itself.
    core::Pagination whole;
    whole.limit = 20;
    whole.total = 2;
    whole.next_cursor = "not-a-next-page";
    // The way to read on follows the kind of list. Issues take an offset, messages and chats a
    // cursor: the chats case carries both offset 40 and cursor "c2", and the cursor is offered.
    // Merge requests have offset 20 but no argument for it, so the line says to narrow the filter.
    // A cursor is written as JSON, so the real newline and quote in the first messages case come
    // out escaped and the hint can be passed back as it stands.
    const Case cases[] = {
        {"issues by offset", list_of<O::Issues, core::Issue>(2, more(45, 20)),
         R"(More issues exist: 2 of 45 listed. Pass {"offset":20} to read on.)"},
        // A cursor the tool takes no argument for (Jira Cloud's) is not offered.
        {"issues with a cursor only", list_of<O::Issues, core::Issue>(2, more({}, {}, "tok")),
         "More issues exist: 2 listed. Narrow the filter to reach the others."},
        {"messages by cursor",
         list_of<O::Messages, core::ChatMessage>(25, more({}, {}, "bmV4dF90czox\n\"x")),
         R"(More messages exist: 25 listed. Pass {"cursor":"bmV4dF90czox\n\"x"} to read on.)"},
        {"chats by cursor", list_of<O::Chats, core::Chat>(1, more({}, 40, "c2")),
         R"(More chats exist: 1 listed. Pass {"cursor":"c2"} to read on.)"},
        {"merge requests have no argument to read on",
         list_of<O::MergeRequests, core::MergeRequest>(20, more(45, 20)),
         "More merge requests exist: 20 of 45 listed. Narrow the filter to reach the others."},
        {"a walk that stopped at the page cap",
         list_of<O::Comments, core::Comment>(10000, stopped(core::PagingStop::PageCap, {})),
         "Listing stopped early (the page limit of one call was reached) with 10000 comments "
         "listed. The rest was not read."},
        {"a walk that met a page again",
         list_of<O::Messages, core::ChatMessage>(
             0, stopped(core::PagingStop::RepeatedPage, {}, R"({"version":0})")),
         "Listing stopped early (the service named a page it had already given) with 0 "
         R"(messages listed. Pass {"cursor":"{\"version\":0}"} to read on.)"},
        {"a walk that ran out of time",
         list_of<O::Issues, core::Issue>(3, stopped(core::PagingStop::TimeLimit, 3)),
         "Listing stopped early (the time limit of one call was reached) with 3 issues listed. "
         R"(Pass {"offset":3} to read on.)"},
        {"a walk that read its call's reply total",
         list_of<O::Comments, core::Comment>(700, stopped(core::PagingStop::ByteTotal, {})),
         "Listing stopped early (the reply size limit of one call was reached) with 700 comments "
         "listed. The rest was not read."},
        {"a walk that a failed page ended",
         list_of<O::Issues, core::Issue>(50,
                                         [] {
                                             core::Pagination page =
                                                 stopped(core::PagingStop::Failed, 50);
                                             // The failure text goes into the parentheses after "a
                                             // page failed", so the reader learns why the walk
                                             // ended along with where to go on.
                                             page.stop_failure =
                                                 "Rate limit exceeded: retry after 3600s";
                                             return page;
                                         }()),
         "Listing stopped early (a page failed: Rate limit exceeded: retry after 3600s) with 50 "
         R"(issues listed. Pass {"offset":50} to read on.)"},
        // An empty answer past an offset is no end of the list, only of what the walk reached.
        {"a walk that stopped before the offset",
         list_of<O::Issues, core::Issue>(0,
                                         [] {
                                             // The cursor "same" is set, but issues take no cursor
                                             // argument, so the line ends with "The rest was not
                                             // read." and offers nothing to pass.
                                             core::Pagination page = stopped(
                                                 core::PagingStop::RepeatedPage, {}, "same");
                                             // With no items and a start of 3000, the line names
                                             // the offset that was not reached; a bare "0 issues
                                             // listed" would read like the end of the list.
                                             page.offset = 3000;
                                             return page;
                                         }()),
         "Listing stopped early (the service named a page it had already given) before reaching "
         "offset 3000: 0 issues listed. The rest was not read."},
        // What the provider says of the items comes first, and alone when no more exist.
        {"a note and more",
         O::Messages(std::vector<core::ChatMessage>(3),
                     ListMeta{std::nullopt, more({}, {}, "c9"), "2 authors are shown by id."}),
         "2 authors are shown by id.\n\n"
         R"(More messages exist: 3 listed. Pass {"cursor":"c9"} to read on.)"},
        {"a note alone",
         O::Messages(std::vector<core::ChatMessage>(3),
                     ListMeta{std::nullopt, whole, "2 authors are shown by id."}),
         "2 authors are shown by id."},
        {"nothing more", list_of<O::Issues, core::Issue>(2, whole), std::nullopt},
        {"no paging facts", O::Issues(std::vector<core::Issue>(2)), std::nullopt},
        {"not a list", O::Text{"done"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(more_line(c.output), c.line);
    }
}

// The line is part of the answer: it comes last, and a trimmed list leaves room for it.
TEST(MoreLine, EndsTheAnswerWithinItsBudget) {
    // The descriptions alone come to 40 x 400 = 16,000 characters: far over the budget of 3000, so
    // the text must be trimmed, and well under 100,000.
    std::vector<core::Issue> issues(40);
    for (std::size_t i = 0; i < issues.size(); ++i) {
        issues[i].key = "PROJ-" + std::to_string(i + 1);
        issues[i].title = "Issue " + std::to_string(i);
        issues[i].description = std::string(400, 'd');
    }
    const ToolOutput output = O::Issues(issues, ListMeta{std::nullopt, more(45, 40)});
    // The same line is expected under each budget: it counts the 40 issues of the answer, whatever
    // trimming does to the text above it.
    const std::string line =
        R"(More issues exist: 40 of 45 listed. Pass {"offset":40} to read on.)";
    // Zero means no budget, which is why the size check below is skipped for it.
    for (std::uint64_t budget : {0u, 3000u, 100'000u}) {
        SCOPED_TRACE(budget);
        answer::FormatOptions options;
        options.budget_chars = budget;
        auto text = format_tool_output(output, &options);
        ASSERT_TRUE(text) << text.error().to_string();
        // Must hold before the next line subtracts: the sizes are unsigned, so a shorter text
        // would wrap round to a huge position and substr would throw.
        ASSERT_GE(text->size(), line.size() + 2);
        EXPECT_EQ(text->substr(text->size() - line.size() - 2), "\n\n" + line);
        if (budget != 0) {
            EXPECT_LE(text->size(), budget);
        }
    }
}

// An answer made in haste keeps the items whose JSON fits the budget and reads on from there;
// a list read on by cursor stays whole, its cursor naming where the provider stopped.
TEST(MoreLine, AListCutInHasteSaysTheTimeEndedItAndWhereToReadOn) {
    struct Case {
        std::string name;
        ToolOutput output;
        std::uint64_t budget;
        std::size_t kept;
        std::optional<std::string> line;
    };
    // Lists here start with 100 items, and the loop below takes a kept count of 100 to mean that
    // nothing was cut; a case of another size would break that check.
    std::vector<core::Issue> issues(100);
    for (auto& issue : issues)
        issue.title = std::string(80, 't');
    std::vector<core::Comment> comments(100);
    for (auto& comment : comments)
        comment.body = std::string(200, 'c');
    // The window starts at 40, so after a cut to four issues the offset to pass is 40 + 4 = 44.
    // The cases with an empty ListMeta count from zero: one issue kept gives offset 1.
    core::Pagination window;
    window.offset = 40;
    window.limit = 100;
    // At least one item is kept even when it is larger than the whole budget, as with 10 bytes;
    // with none kept, the offset to read on from would not move and the same call would repeat for
    // ever.
    const Case cases[] = {
        // Each issue's JSON is some 230 bytes: four fit in a thousand.
        {"issues by offset", O::Issues(issues, ListMeta{std::nullopt, window}), 1000, 4,
         "Listing stopped early (the time limit of one call was reached) with 4 issues listed. "
         R"(Pass {"offset":44} to read on.)"},
        {"one item larger than the budget", O::Issues(issues, ListMeta{}), 10, 1,
         "Listing stopped early (the time limit of one call was reached) with 1 issues listed. "
         R"(Pass {"offset":1} to read on.)"},
        {"a list that fits", O::Issues(issues, ListMeta{}), 100'000, 100, std::nullopt},
        {"no budget", O::Issues(issues, ListMeta{}), 0, 100, std::nullopt},
        // Comments have no argument to read on with: what the cut leaves out was read all the
        // same.
        {"comments, read whole", O::Comments(comments, ListMeta{}), 1000, 3,
         "Listing stopped early (the time limit of one call was reached) with 3 comments listed. "
         "The rest was left out of this answer."},
        {"messages by cursor", list_of<O::Messages, core::ChatMessage>(100, more({}, {}, "next")),
         10, 100, R"(More messages exist: 100 listed. Pass {"cursor":"next"} to read on.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cut changes the output in place and the cases are const, so it works on a copy.
        ToolOutput output = c.output;
        // The result tells whether items were left out: false for a list that fits, for a budget
        // of zero and for the list read on by cursor.
        EXPECT_EQ(cut_in_haste(output, c.budget), c.kept != 100);
        std::visit(
            [&](const auto& out) {
                // The visitor is compiled for each kind of output, and this check skips the ones
                // that hold no items.
                if constexpr (requires { out.items; }) {
                    EXPECT_EQ(out.items.size(), c.kept);
                }
            },
            output.value);
        // Asked after the cut, since the cut is what records the early stop and the new offset
        // that the line reports.
        EXPECT_EQ(more_line(output), c.line);
    }
}

TEST(MoreLine, ACursorTooLongForTheBudgetIsOnlyMeasured) {
    const std::string cursor(5000, 'c');
    const ToolOutput output = O::Messages(std::vector<core::ChatMessage>(1),
                                          ListMeta{std::nullopt, more({}, {}, cursor)});
    // The second argument bounds the line: 5000 bytes of cursor do not fit in 1000, so its length
    // is given instead. A shortened cursor would be of no use to pass back.
    EXPECT_EQ(more_line(output, 1000),
              "More messages exist: 1 listed. The cursor to read on from is 5000 bytes long, too "
              "long to show.");
    answer::FormatOptions options;
    // The cursor alone is over twice this budget, so the whole answer can fit only if the
    // formatter also leaves the cursor out.
    options.budget_chars = 2000;
    auto text = format_tool_output(output, &options);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), 2000u);
    EXPECT_EQ(text->find(cursor), std::string::npos);
}

} // namespace
} // namespace more_line_test
} // namespace tavrel::executor
