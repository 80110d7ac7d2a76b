// One answer as the code that made it describes it: what kind it is, its parts and the budget it
// must fit. fit_answer fits every kind, so that code only says what the answer holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "answer/answer_fit.hpp"
#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "answer/issue_document.hpp"
#include "answer/list_answer.hpp"
#include "codec/json.hpp"
#include "core/ci.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"
#include "core/structure.hpp"

namespace tavrel::answer {

// A list in a rendering of its own (markdown, a JSON document): whole when it fits, else its
// items in list order paged by the budget.
struct RenderedList {
    std::uint64_t count = 0;
    // The items in the plural, as the notices and the page index name them.
    std::string noun;
    // The text of the items at the given ascending positions; all of them is the whole list. It
    // may run on several threads at once, so it reads only what it holds.
    std::function<std::string(const Positions&)> render;
};

// The list of `items`, each answer rendered by `render` from the items it holds, in list order.
template <class Record, class Render>
[[nodiscard]] RenderedList rendered_list(std::vector<Record> items, std::string noun,
                                         Render render) {
    const std::uint64_t count = items.size();
    return RenderedList{count, std::move(noun),
                        [items = std::move(items),
                         render = std::move(render)](const Positions& positions) -> std::string {
                            // All the positions, ascending, are the list as it is.
                            if (positions.size() == items.size())
                                return render(items);
                            return render(pick_positions(items, positions));
                        }};
}

// A JSON document that carries a file inline as one base64 text, the string member `member`:
// whole when it fits, else paged by runs of whole 4-character groups of that text, each page
// the document with its run in the member's place.
struct Base64Document {
    codec::json::Value document;
    std::string member;
};

struct AnswerDescription {
    // What the answer holds, by kind: a text that is no list; the record lists the trim
    // selection fits (issues, merge requests, diffs, comments, review discussions); get_issue's
    // document; a pipeline, paged job by job; a job log, cut at whole lines; an issue's
    // relations, paged issue by issue; a Structure forest, paged by rows; a list in a rendering
    // of its own; a file inline. get_issue's document, and the parts whose fitting only reads
    // them (issues, comments, discussions, a pipeline, relations, a forest), may also be lent
    // (std::reference_wrapper): they are fitted where they are kept and left as they were, so
    // that a reading of megabytes kept for its later chunks is not copied to be fitted.
    using Parts =
        std::variant<std::string, std::vector<core::Issue>, std::vector<core::MergeRequest>,
                     std::vector<core::FileDiff>, std::vector<core::Comment>,
                     std::vector<core::Discussion>, IssueDocument,
                     std::reference_wrapper<IssueDocument>, core::CiRun, core::JobLogOutput,
                     core::IssueRelations, core::StructureForest, RenderedList, Base64Document,
                     std::reference_wrapper<const std::vector<core::Issue>>,
                     std::reference_wrapper<const std::vector<core::Comment>>,
                     std::reference_wrapper<const std::vector<core::Discussion>>,
                     std::reference_wrapper<const core::CiRun>,
                     std::reference_wrapper<const core::IssueRelations>,
                     std::reference_wrapper<const core::StructureForest>>;

    Parts parts;
    // The limits the answer must keep, the chunk asked for and the lists' output kind.
    FormatOptions budget;
};

// The answer within its budget, notice and page index included: whole when it fits, else its
// first chunk or the chunk `budget.chunk` asks for. Fails with a renderer's error, or when a
// file inline has no chunk of the number asked for.
[[nodiscard]] core::Result<BudgetedOutput> fit_answer(AnswerDescription answer);

} // namespace tavrel::answer
