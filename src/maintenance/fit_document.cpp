// The pipe mode of `tavrel format-pipeline`: read, measure, detect, cut, render, report.
#include "maintenance/fit_document.hpp"

#include <array>
#include <charconv>
#include <istream>
#include <iterator>
#include <ostream>
#include <utility>
#include <vector>

#include "answer/budget.hpp"
#include "answer/diff_render.hpp"
#include "answer/list_truncation.hpp"
#include "answer/renderers.hpp"
#include "answer/toon.hpp"
#include "answer/trim_strategy.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::maintenance {
namespace {

namespace json = codec::json;
using answer::TrimLevel;
using answer::TrimStrategy;

// Input and output are both measured with this one counter, so the savings figure compares like
// with like.
std::uint64_t estimate_tokens(std::string_view text) {
    return tokens::count_tokens(tokens::TokenizerKind::heuristic, text);
}

// Rounds up: 8001 tokens at a budget of 8000 are 2 pages, and 0 tokens are 0. The budget must not
// be 0, which run_fit_document checks first.
std::uint64_t pages_for(std::uint64_t tokens, std::uint64_t budget) {
    return tokens / budget + (tokens % budget != 0 ? 1 : 0);
}

// The names are those detect_data_type returns; "unknown", or any other name the caller passes,
// gets the general default.
TrimStrategy default_strategy_for(std::string_view data_type) {
    if (data_type == "issues" || data_type == "merge_requests")
        return TrimStrategy::element_count;
    if (data_type == "diffs")
        return TrimStrategy::size_proportional;
    if (data_type == "comments")
        return TrimStrategy::cascading;
    if (data_type == "discussions")
        return TrimStrategy::thread_level;
    return TrimStrategy::default_strategy;
}

// An unrecognised level is not an error but counts as full. The statistics still print the level
// as it was given.
TrimLevel level_from_text(std::string_view level) {
    if (level == "minimal")
        return TrimLevel::minimal;
    if (level == "standard")
        return TrimLevel::standard;
    return TrimLevel::full;
}

core::CoreError record_error(const codec::DecodeError& error) {
    return core::CoreError::other(error.message);
}

// The records of one data type: read from the value, cut in proportion to their TOON rendering,
// then rendered again (TOON) or written as pretty JSON.
template <class T, class Read, class Cut, class Render, class WriteJson>
core::Result<std::string> cut_records(const json::Value& value, bool toon, Read read, Cut cut,
                                      Render render, WriteJson write_json) {
    // One record that cannot be read fails the whole document, before anything is cut.
    auto records = read(value);
    if (!records)
        return core::fail(record_error(records.error()));
    core::Result<std::vector<T>> kept = cut(*records);
    if (!kept)
        return core::fail(std::move(kept).error());
    if (toon)
        return render(*kept);
    return write_json(*kept);
}

// The data type picks the record reader, the cut and the writers. The strategy steers the cut of
// issues only and the level that of merge requests only; diffs, comments and discussions are cut
// by the budget alone. The result is one finished text, so the caller writes nothing until all of
// this has succeeded.
core::Result<std::string> format_value(const json::Value& value, std::string_view data_type,
                                       TrimStrategy strategy, TrimLevel level, std::uint64_t budget,
                                       bool toon) {
    // Issues do not go through cut_records because their trimmer returns the rendered text
    // together with a count, not a shortened list.
    if (data_type == "issues") {
        auto issues = core::read_issues(value);
        if (!issues)
            return core::fail(record_error(issues.error()));
        auto trimmed =
            answer::trim_items_to_budget(*issues, strategy, answer::TrimBudget{budget, 0.2, 3});
        if (!trimmed)
            return core::fail(std::move(trimmed).error());
        if (toon)
            return std::move(trimmed->output);
        // The leading issues, as many as were kept: not necessarily the ones the trimmer chose.
        const auto keep = std::min<std::size_t>(trimmed->kept_count, issues->size());
        // The count is capped at the list's size so that the end iterator stays in range: 10
        // issues with a kept count of 4 give the first 4, and a count of 12 would give all 10.
        return core::write_issues_json(std::vector<core::Issue>(
            issues->begin(), issues->begin() + static_cast<std::ptrdiff_t>(keep)));
    }
    if (data_type == "merge_requests") {
        return cut_records<core::MergeRequest>(
            value, toon, &core::read_merge_requests,
            [&](const auto& list) {
                // The level goes both to this cut and to the table renderer below; the two must
                // agree, or the cut would be measured against a rendering other than the one
                // printed.
                return answer::truncate_merge_requests_to_budget(list, budget, level);
            },
            [&](const auto& list) { return answer::render_merge_request_table(list, level); },
            [](const auto& list) {
                return core::Result<std::string>(core::write_merge_requests_json(list));
            });
    }
    if (data_type == "diffs") {
        return cut_records<core::FileDiff>(
            value, toon, &core::read_file_diffs,
            [&](const auto& list) { return answer::truncate_diffs_to_budget(list, budget); },
            &answer::encode_file_diff,
            [](const auto& list) {
                return core::Result<std::string>(core::write_file_diffs_json(list));
            });
    }
    if (data_type == "comments") {
        return cut_records<core::Comment>(
            value, toon, &core::read_comments,
            [&](const auto& list) { return answer::truncate_comments_to_budget(list, budget); },
            &answer::render_comments,
            [](const auto& list) {
                return core::Result<std::string>(core::write_comments_json(list));
            });
    }
    if (data_type == "discussions") {
        return cut_records<core::Discussion>(
            value, toon, &core::read_discussions,
            [&](const auto& list) { return answer::truncate_discussions_to_budget(list, budget); },
            &answer::render_discussions,
            [](const auto& list) {
                return core::Result<std::string>(core::write_discussions_json(list));
            });
    }
    // Any other value passes whole: the encoder alone, nothing cut.
    if (toon)
        return answer::encode_toon(value);
    return json::write_pretty(value);
}

// The buffer is sized for percentages: 33.333 gives "33.3". A number too long for its 64 bytes
// comes out as "nan".
std::string one_decimal(double value) {
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("nan");
}

} // namespace

// Only the first element is looked at, and only whether members are present, not their values. The
// first matching pair wins, so the order of the tests is part of the result.
std::string detect_data_type(const json::Value& value) {
    // The order matters: as_array is reached only for an array, and front only when it is not
    // empty, since front on an empty array is undefined.
    if (!value.is_array() || value.as_array().empty() || !value.as_array().front().is_object())
        return "unknown";
    const json::Object& first = value.as_array().front().as_object();
    auto has = [&](std::string_view a, std::string_view b) {
        return first.find(a) != nullptr && first.find(b) != nullptr;
    };
    if (has("diff", "file_path"))
        return "diffs";
    if (has("resolved", "comments"))
        return "discussions";
    // Has to come before the issue test: an element with "key", "title", "source_branch" and
    // "target_branch" matches both and must count as a merge request. In the same way an issue
    // with "body" and "author" is caught before the comment test.
    if (has("source_branch", "target_branch"))
        return "merge_requests";
    if (has("key", "title"))
        return "issues";
    if (has("body", "author"))
        return "comments";
    return "unknown";
}

core::Result<void> run_fit_document(const FitDocumentRequest& request, std::istream& in,
                                    std::ostream& out, std::ostream& err) {
    // Before the input is touched: every page figure divides by the budget.
    if (request.budget == 0)
        return core::fail(core::CoreError::other("Budget must be at least 1 token."));

    // The extra parentheses round the first iterator keep the line from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return core::fail(
            core::CoreError::other("Invalid JSON input: failed to read standard input"));
    auto value = json::parse(text);
    // The choice of message hangs on the wording of the parser's error, so a change to that text
    // would send empty input to the general message below.
    if (!value) {
        // The reader ran out of input before a value was whole.
        if (value.error().message.starts_with("EOF while parsing"))
            return core::fail(core::CoreError::other("Empty input. Pipe JSON data through stdin."));
        return core::fail(
            core::CoreError::other("Invalid JSON input: " + value.error().to_string()));
    }

    // The input is measured in compact form, so indentation in the piped text does not inflate the
    // savings.
    const std::string compact = json::write(*value);
    const std::uint64_t input_tokens = estimate_tokens(compact);
    // A type given by the caller is not compared with the input: a known name whose reader rejects
    // the records ends in an error, and an unknown name passes the value through uncut.
    const std::string data_type = request.data_type ? *request.data_type : detect_data_type(*value);
    const TrimLevel level = level_from_text(request.level);
    std::optional<TrimStrategy> strategy;
    if (request.strategy)
        strategy = answer::parse_strategy(*request.strategy);
    // Reached with no strategy named, and also when parse_strategy yields nothing for the name;
    // both take the data type's default.
    if (!strategy)
        strategy = default_strategy_for(data_type);
    // Any format other than "toon" means pretty JSON.
    const bool toon = request.format == "toon";

    auto output = format_value(*value, data_type, *strategy, level, request.budget, toon);
    if (!output)
        return core::fail(std::move(output).error());
    out << *output << '\n';

    if (request.stats) {
        const std::uint64_t output_tokens = estimate_tokens(*output);
        // 1000 tokens in and 250 out give 75.0; output larger than the input gives a negative
        // figure, 100 in and 130 out being -30.0.
        const double savings =
            input_tokens == 0
                ? 0.0
                : (1.0 - static_cast<double>(output_tokens) / static_cast<double>(input_tokens)) *
                      100.0;
        // The statistics go to the error stream, so the document on the output stream can be piped
        // on unmixed.
        const std::string lines[] = {
            "--- Format Pipeline Stats ---",
            "Type:     " + data_type,
            "Strategy: " + std::string(answer::strategy_name(*strategy)),
            "Level:    " + request.level,
            "Budget:   " + std::to_string(request.budget) + " tokens",
            "Input:    " + std::to_string(input_tokens) + " tokens (" +
                std::to_string(compact.size()) + " chars)",
            "Output:   " + std::to_string(output_tokens) + " tokens (" +
                std::to_string(output->size()) + " chars)",
            "Savings:  " + one_decimal(savings) + "%",
            "Pages:    " + std::to_string(pages_for(output_tokens, request.budget)) +
                " (JSON would need " + std::to_string(pages_for(input_tokens, request.budget)) +
                ")",
        };
        for (const auto& line : lines)
            err << line << '\n' << std::flush;
    }
    return {};
}

} // namespace tavrel::maintenance
