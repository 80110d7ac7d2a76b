// get_issue's enlarged document and its fitting: the issue's part, cut where it alone is too
// long, and the comments paged as a list.
#include "answer/issue_document.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "answer/comments_budget.hpp"
#include "answer/list_answer.hpp"
#include "answer/serializers.hpp"
#include "answer/trim_strategy.hpp"
#include "answer/truncate.hpp"
#include "codec/json.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace json = codec::json;

namespace {

// Room the notice of a document without comments may need beside the cut description.
constexpr std::uint64_t k_notice_room = 400;
// Tries at cutting the description to its share: each takes off what the last one was over.
constexpr int k_description_tries = 4;

json::Value comments_value(const std::vector<core::Comment>& comments, const Positions* positions) {
    json::Array list;
    if (positions == nullptr) {
        list.reserve(comments.size());
        for (const auto& comment : comments)
            list.push_back(core::comment_to_value(comment));
    } else {
        list.reserve(positions->size());
        for (std::uint64_t position : *positions)
            list.push_back(core::comment_to_value(comments[position]));
    }
    return json::Value(std::move(list));
}

// The document with an empty `comments` array where the comments go, and the description cut to
// `description_bytes` when given.
json::Value frame_of(const IssueDocument& in, std::optional<std::uint64_t> description_bytes) {
    json::Value document = format_issue_value(in.issue);
    if (!document.is_object())
        document = json::Value(json::Object{});
    json::Object& members = document.as_object();
    if (description_bytes && in.issue.description)
        members.set("description",
                    json::Value(truncate_bytes(*in.issue.description, *description_bytes)));
    if (in.comments) {
        members.append("comments", json::Value(json::Array{}));
        members.append("comments_count",
                       json::Value(static_cast<std::uint64_t>(in.comments->size())));
    } else if (in.comments_error) {
        members.append("comments_error", json::Value(*in.comments_error));
    }
    if (in.relations_error)
        members.append("relations_error", json::Value(*in.relations_error));
    if (in.relations) {
        members.append("relations", format_relations_value(*in.relations));
        if (in.issue.subtasks.empty() && !in.relations->subtasks.empty())
            format_subtasks(members, in.relations->subtasks);
        const std::size_t count = std::max(in.issue.subtasks.size(), in.relations->subtasks.size());
        members.append("subtasks_count", json::Value(static_cast<std::uint64_t>(count)));
    }
    return document;
}

std::string with_comments(json::Value frame, const IssueDocument& in, const Positions* positions) {
    if (in.comments)
        frame.as_object().set("comments", comments_value(*in.comments, positions));
    return json::write_pretty(frame);
}

struct IssuePart {
    json::Value frame;
    std::optional<std::string> detail;
};

// The issue's part of the document within `share` bytes and `share_tokens` tokens (0: no token
// limit) where cutting the description gets it there (or as near as an empty description gets
// it).
IssuePart issue_part(const IssueDocument& in, std::uint64_t share, std::uint64_t share_tokens) {
    IssuePart part;
    const std::uint64_t whole = in.issue.description ? in.issue.description->size() : 0;
    std::string text;
    std::uint64_t text_size = 0;
    // The part's length with an empty description: the rest of its length is the description's
    // written one. Measured when first needed.
    std::optional<std::uint64_t> bare;
    if (whole > share) {
        // Written whole, the description alone is over the share: the uncut text is measured
        // (its frame with an empty description, and the description's escaped length), never
        // written, so that a description of megabytes is not held again in its frame and text.
        part.frame = frame_of(in, 0);
        bare = json::write_pretty(part.frame).size();
        text_size = *bare + json::escaped_size(*in.issue.description);
    } else {
        part.frame = frame_of(in, std::nullopt);
        text = json::write_pretty(part.frame);
        text_size = text.size();
    }
    const auto fits = [&] {
        return text_size <= share && tokens::within_agent_tokens(text, share_tokens);
    };
    if (fits() || whole == 0)
        return part;
    // Escapes make the written description longer than its bytes, and a script its tokens more
    // than a quarter of them: cut again by what is left over.
    std::uint64_t keep = whole;
    for (int tries = 0; tries < k_description_tries && !fits() && keep > 0; ++tries) {
        std::uint64_t over = 0;
        if (text_size > share) {
            // Escapes write a byte as up to six: the description keeps the part of its bytes
            // that the room left is of its written length (taking off only the bytes it was over
            // would leave nothing of a description of quotes or line breaks).
            if (!bare)
                bare = json::write_pretty(frame_of(in, 0)).size();
            const std::uint64_t written = text_size > *bare ? text_size - *bare : 0;
            const std::uint64_t room = share > *bare ? share - *bare : 0;
            const std::uint64_t kept =
                written == 0 ? 0
                             : static_cast<std::uint64_t>(static_cast<unsigned __int128>(keep) *
                                                          room / written);
            over = keep > kept ? keep - kept : 1;
        } else {
            over = tokens::bytes_over_tokens(text.size(), tokens::agent_tokens(text), share_tokens);
            over += over / 16 + 16;
        }
        keep = keep > over ? keep - over : 0;
        // The last try's frame and text go before the next are made: with a long description
        // each of them is as long as it.
        part.frame = json::Value();
        std::string().swap(text);
        part.frame = frame_of(in, keep);
        text = json::write_pretty(part.frame);
        text_size = text.size();
    }
    const json::Value* cut = part.frame.find("description");
    const std::uint64_t shown = cut != nullptr && cut->is_string() ? cut->as_string().size() : 0;
    part.detail = "Cut by budget: the description shows " + std::to_string(shown) + " of its " +
                  std::to_string(whole) + " bytes.";
    return part;
}

} // namespace

std::string render_issue_document(const IssueDocument& issue) {
    return with_comments(frame_of(issue, std::nullopt), issue, nullptr);
}

core::Result<BudgetedOutput> budgeted_issue_document(const FormatOptions& options,
                                                     const IssueDocument& in) {
    const std::uint64_t budget = options.budget_chars;
    const std::uint64_t tokens = options.budget_tokens;
    std::uint64_t whole_size = 0;
    if (budget != 0 && in.issue.description && in.issue.description->size() > budget) {
        // Written whole, the description alone is over the answer: the document is measured as
        // issue_part measures it, never written.
        whole_size = with_comments(frame_of(in, 0), in, nullptr).size() +
                     json::escaped_size(*in.issue.description);
    } else {
        std::string whole = render_issue_document(in);
        if (fits_budget(options, whole)) {
            BudgetedOutput out;
            out.body = std::move(whole);
            out.body_len = out.body.size();
            out.shown = 1;
            return out;
        }
        // Only its length is wanted from here on: the answer's parts are written anew.
        whole_size = whole.size();
    }
    const std::uint64_t n = in.comments ? in.comments->size() : 0;
    IssuePart part = n > 0 ? issue_part(in, budget / 2, tokens / 2)
                           : issue_part(in, budget > k_notice_room ? budget - k_notice_room : 0,
                                        tokens_left(tokens, k_notice_room));

    if (n == 0) {
        // No list to page through: the issue's part, cut further only if it still does not fit.
        FormatOptions room = options;
        if (part.detail && options.notices) {
            room.budget_chars =
                budget > part.detail->size() + 2 ? budget - part.detail->size() - 2 : 0;
            room.budget_tokens = tokens_left(tokens, part.detail->size() + 2);
        }
        BudgetedOutput out = fit_text(room, with_comments(std::move(part.frame), in, nullptr));
        if (part.detail && options.notices) {
            out.notice = out.notice ? *out.notice + " " + *part.detail : *part.detail;
            out.trimmed = true;
        }
        enforce_budget(out, budget, tokens);
        return out;
    }

    const std::vector<core::Comment>& comments = *in.comments;
    TrimNode tree = comment_trim_tree(comments);
    valuation_for(strategy_for_tool(options, "get_issue_comments")).assign_values(tree);
    const Positions ranked = ranked_children(tree, false);

    ListSpec list;
    list.count = n;
    list.label = "comments";
    list.whole_size = whole_size;
    list.full_size = whole_size;
    // A later chunk names its issue and holds nothing else of it.
    list.render = [&in, &comments, n](const Positions& positions) {
        return core::Result<std::string>(
            json::write_pretty(json::Object{{"key", in.issue.key},
                                            {"comments", comments_value(comments, &positions)},
                                            {"comments_count", static_cast<std::uint64_t>(n)}}));
    };
    list.render_from_any_thread = true;
    list.chunk_label = [](const Positions& positions) {
        return list_chunk_label("comments", positions);
    };
    list.first = [&](std::uint64_t limit) -> core::Result<FirstChunk> {
        auto first = first_by_rank(
            ranked,
            [&](const Positions& positions) {
                return core::Result<std::string>(with_comments(part.frame, in, &positions));
            },
            limit);
        if (first)
            first->detail = part.detail;
        return first;
    };
    return budgeted_list(options, list);
}

} // namespace tavrel::answer
