// A budgeted answer: its parts, their assembly, the budget checks and the notices of a cut or
// chunked answer.
#include "answer/budgeted_output.hpp"

#include <utility>

#include "answer/truncate.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

// The length varies only with the digits of the two numbers, so a caller can reserve room with the
// full length in both places, cut the text, then write the real count.
std::string cut_item_notice(std::uint64_t shown, std::uint64_t full) {
    return "Cut by budget: showing " + std::to_string(shown) + "/" + std::to_string(full) +
           " characters of an item larger than the budget.";
}

BudgetedOutput later_chunk_output(const FormatOptions& options, std::string text, PageIndex index,
                                  std::uint64_t full_size) {
    // The numbers are copied out first because `index` is moved into the answer further down; its
    // label too is read before that move.
    const std::uint64_t number = index.returned;
    const std::uint64_t shown = index.shown;
    const std::uint64_t total = index.total;
    const std::uint64_t chunks = index.chunk_count;
    BudgetedOutput out;
    out.total = total;
    out.shown = shown;
    out.full_size = full_size;
    out.chunks = chunks;
    out.trimmed = true;
    if (!options.notices) {
        out.body = std::move(text);
        out.body_len = out.body.size();
        // With notices off no page index is attached either, so the body has the whole budget to
        // itself and this call does all the cutting.
        enforce_budget(out, options.budget_chars, options.budget_tokens, options.budget_lines);
        return out;
    }
    const std::string chunk_notice = "Chunk " + std::to_string(number) + "/" +
                                     std::to_string(chunks) + ": " + std::to_string(shown) +
                                     " of " + std::to_string(total) + " " + index.label +
                                     ". Use `chunk: N` parameter to fetch a specific chunk.";
    out.page_index = std::move(index);
    out.notice = chunk_notice;
    out.body = std::move(text);
    out.body_len = out.body.size();
    // The check measures index, body and notice joined as they will be sent. A `budget_chars` of 0
    // returns here, so the cutting below always has a real byte limit.
    if (fits_budget(options, assemble_answer(out)))
        return out;
    // One item larger than the budget alone: its text is cut to what the index and the notice,
    // the cut notice at its longest among them, leave.
    const std::uint64_t whole = out.body.size();
    out.notice = chunk_notice + " " + cut_item_notice(whole, whole);
    const std::string index_text = write_page_index(*out.page_index);
    // The 4 bytes are the two blank-line separators around the body. An index of 300 bytes and a
    // notice of 200 make a frame of 504, which leaves 3496 of a 4000-byte budget.
    const std::uint64_t frame = index_text.size() + out.notice->size() + 4;
    const std::uint64_t budget = options.budget_chars;
    out.body = truncate_to_budget(out.body, budget > frame ? budget - frame : 0,
                                  tokens_left(options.budget_tokens, frame));
    // The 3 counts the notice's line and the blank lines before and after the body.
    if (options.budget_lines != 0)
        out.body =
            truncate_lines(out.body, lines_left(options.budget_lines, line_count(index_text) + 3));
    // Rewritten only after both cuts, since either can shorten the body and the notice must state
    // the length that remains.
    out.notice = chunk_notice + " " + cut_item_notice(out.body.size(), whole);
    out.body_len = out.body.size();
    enforce_budget(out, budget, options.budget_tokens, options.budget_lines);
    return out;
}

BudgetedOutput fit_text(const FormatOptions& options, std::string text) {
    BudgetedOutput out;
    out.shown = 1;
    const std::uint64_t budget = options.budget_chars;
    if (fits_budget(options, text)) {
        out.body = std::move(text);
        out.body_len = out.body.size();
        return out;
    }
    const std::uint64_t whole = text.size();
    out.trimmed = true;
    if (!options.notices) {
        out.body = truncate_lines(truncate_to_budget(text, budget, options.budget_tokens),
                                  options.budget_lines);
    } else {
        // The notice at its longest (the shown count has no more digits than the whole), so that
        // the cut leaves room for it; it takes one line and the blank one before it.
        const std::uint64_t room = cut_item_notice(whole, whole).size() + 2;
        // For a 5000-byte text the longest notice is 78 bytes, so `room` is 80 and a 1000-byte
        // budget leaves 920 for the body. A body of 920 bytes then gives a 77-byte notice and 999
        // bytes in all.
        out.body = truncate_lines(truncate_to_budget(text, budget > room ? budget - room : 0,
                                                     tokens_left(options.budget_tokens, room)),
                                  lines_left(options.budget_lines, 2));
        out.notice = cut_item_notice(out.body.size(), whole);
    }
    out.body_len = out.body.size();
    enforce_budget(out, budget, options.budget_tokens, options.budget_lines);
    return out;
}

// Only the pretty JSON body is cut here; any other body is taken as the selection made it, and the
// finished answer is not measured again once the notice is added.
BudgetedOutput write_chunk_summary(const FormatOptions& options, TrimResult outcome,
                                   std::uint64_t full_size, std::uint64_t total,
                                   std::string_view label, std::optional<PageIndex> page_index,
                                   std::optional<std::string> full_text) {
    BudgetedOutput out;
    if (options.kind == FormatKind::pretty_json && full_text)
        out.body = truncate_chars(*full_text, options.budget_chars);
    else
        out.body = std::move(outcome.output);
    if (outcome.trimmed)
        out.total = total;
    out.shown = outcome.kept_count;
    out.full_size = full_size;
    out.body_len = out.body.size();
    out.trimmed = outcome.trimmed;
    // Returning here also drops the page index passed in, which keeps the rule that an index
    // appears only together with a chunk notice.
    if (!outcome.trimmed || !options.notices)
        return out;
    const std::uint64_t kept = outcome.kept_count;
    // The guard keeps the unsigned subtraction from wrapping: 12 kept of 40 gives 28 dropped,
    // while a kept count above the total gives 0.
    const std::uint64_t dropped = kept > total ? 0 : total - kept;
    const std::string label_text(label);
    // Three cases: without an index the reader is still told how to fetch chunks; with several
    // chunks the index is attached; an index of a single chunk is left off and no chunk is
    // offered.
    if (!page_index) {
        out.notice =
            "Showing " + std::to_string(kept) + "/" + std::to_string(total) + " " + label_text +
            ". " + std::to_string(dropped) +
            " items trimmed by budget. Use `chunk: N` parameter to fetch a specific chunk.";
    } else if (page_index->chunk_count > 1) {
        const std::string chunks = std::to_string(page_index->chunk_count);
        out.notice = "Chunk 1/" + chunks + ": " + std::to_string(kept) + " most relevant " +
                     label_text + " (by priority). " + std::to_string(total) +
                     " total items across " + chunks +
                     " chunks. Use `chunk: N` parameter to fetch a specific chunk, or request all "
                     "remaining data.";
        out.page_index = std::move(page_index);
    } else {
        out.notice = "Showing " + std::to_string(kept) + "/" + std::to_string(total) + " " +
                     label_text + ". " + std::to_string(dropped) + " items trimmed by budget.";
    }
    // Each branch above has set the notice, so it can be dereferenced here and below.
    if (outcome.cut_from)
        *out.notice += " " + cut_item_notice(out.body.size(), *outcome.cut_from);
    if (outcome.detail)
        *out.notice += " " + *outcome.detail;
    return out;
}

std::string assemble_answer(const BudgetedOutput& budgeted) {
    std::string out;
    // The separator goes in only between two non-empty pieces, so an empty body leaves no stray
    // blank lines.
    auto add = [&out](std::string_view piece) {
        if (piece.empty())
            return;
        if (!out.empty())
            out += "\n\n";
        out += piece;
    };
    if (budgeted.page_index)
        add(write_page_index(*budgeted.page_index));
    add(budgeted.body);
    if (budgeted.notice)
        add(*budgeted.notice);
    return out;
}

// Mirrors the joining in `assemble_answer` without copying the body, so the two must change
// together. Pieces of 300, 1000 and 200 bytes give 300 + 1002 + 202 = 1504.
std::uint64_t assembled_size(const BudgetedOutput& budgeted) {
    std::uint64_t size = 0;
    auto add = [&size](std::uint64_t piece) {
        if (piece == 0)
            return;
        size += (size == 0 ? 0 : 2) + piece;
    };
    if (budgeted.page_index)
        add(write_page_index(*budgeted.page_index).size());
    add(budgeted.body.size());
    if (budgeted.notice)
        add(budgeted.notice->size());
    return size;
}

bool fits_budget(const FormatOptions& options, std::string_view text) {
    if (options.budget_chars == 0)
        return true;
    // The byte comparison comes first, so lines and tokens are counted only for texts already
    // within the byte limit.
    return text.size() <= options.budget_chars &&
           (options.budget_lines == 0 || line_count(text) <= options.budget_lines) &&
           tokens::within_agent_tokens(text, options.budget_tokens);
}

std::uint64_t tokens_left(std::uint64_t limit, std::uint64_t used) {
    if (limit == 0)
        return 0;
    // A limit of 500 with 504 used gives 1, because 0 would be read as no limit.
    return limit > used ? limit - used : 1;
}

std::uint64_t lines_left(std::uint64_t limit, std::uint64_t used) {
    return tokens_left(limit, used);
}

void enforce_budget(BudgetedOutput& budgeted, std::uint64_t budget, std::uint64_t tokens,
                    std::uint64_t lines) {
    // Captures by reference, so each call measures the pieces as they now stand. The first return
    // yields true for a budget of 0 and false for an answer that is too long.
    const auto fits = [&] {
        if (budget == 0 || assembled_size(budgeted) > budget)
            return budget == 0;
        if (lines != 0 && line_count(assemble_answer(budgeted)) > lines)
            return false;
        return tokens == 0 || tokens::within_agent_tokens(assemble_answer(budgeted), tokens);
    };
    if (fits())
        return;
    if (budgeted.page_index) {
        // The index stays at this setting even if the answer still does not fit, and the frame
        // below therefore counts the notice alone.
        budgeted.page_index->max_text = 0;
        if (fits())
            return;
    }
    // The notice's bytes bound its tokens, and those of the blank line before it.
    const std::uint64_t frame = budgeted.notice ? budgeted.notice->size() + 2 : 0;
    // The strict comparison leaves the body at least 1 byte; a frame equal to the budget takes the
    // other branch.
    if (frame < budget) {
        budgeted.body =
            truncate_to_budget(budgeted.body, budget - frame, tokens_left(tokens, frame));
        // The notice's lines and the blank one before it.
        if (lines != 0)
            budgeted.body = truncate_lines(
                budgeted.body,
                lines_left(lines, budgeted.notice ? line_count(*budgeted.notice) + 1 : 0));
    } else {
        // Not even the notice fits: it is what the answer keeps.
        budgeted.body.clear();
        if (budgeted.notice)
            budgeted.notice = truncate_to_budget(*budgeted.notice, budget, tokens);
    }
    // The early returns skip this line, so callers set `body_len` themselves before the call.
    budgeted.body_len = budgeted.body.size();
}

} // namespace tavrel::answer
