// The benchmark's run: three listings, each list encoded 100 times both ways, one report each.
#include "maintenance/benchmark.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "answer/toon.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "platform/env.hpp"
#include "providers/github/client.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::maintenance {
namespace {

namespace json = codec::json;

// Both encoders run this many times, and average_microseconds divides by the same constant, so a
// change here keeps the averages right.
constexpr int k_runs = 100;
constexpr std::string_view k_rule =
    "=================================================================";

// Pads by bytes and never cuts: "JSON" at width 15 gets 11 spaces, while a longer label comes back
// whole and pushes the columns after it to the right.
std::string padded_right(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width)
        out.append(width - out.size(), ' ');
    return out;
}

std::string padded_left(std::uint64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), ' ');
    return digits;
}

// Precision 0 makes to_chars round: 12.5 is a tie and gives "12", 39.6 gives "40". The sign
// survives rounding, so -0.3 gives "-0". The buffer holds the longest finite double in fixed form,
// which has 309 digits before the point.
std::string whole_percent(double percent) {
    std::array<char, 400> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), percent,
                                      std::chars_format::fixed, 0);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("nan");
}

// The average of one run, from the total: whole microseconds, then divided with truncation.
std::uint64_t average_microseconds(std::chrono::steady_clock::duration total) {
    // A total of 1,250 microseconds gives 12, and a total below 100 gives 0. That is why
    // benchmark_report has to expect an average of zero.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(total).count();
    return static_cast<std::uint64_t>(micros < 0 ? 0 : micros) / k_runs;
}

// The budget must not be 0, since the page count divides by it; run_benchmark refuses 0 before it
// gets here.
FormatFigures figures_of(const std::string& text, std::uint64_t budget,
                         std::chrono::steady_clock::duration total) {
    FormatFigures figures;
    figures.tokens = tokens::count_tokens(tokens::TokenizerKind::heuristic, text);
    figures.chars = text.size();
    // Division rounded up without adding to the token count first, so it cannot overflow: with a
    // budget of 8000, 8000 tokens are 1 page, 8001 are 2 and 0 are 0.
    figures.pages = figures.tokens / budget + (figures.tokens % budget != 0 ? 1 : 0);
    figures.microseconds = average_microseconds(total);
    // The capacity belongs to this very string, which is why the text arrives by reference: a copy
    // could reserve a different amount.
    figures.memory = text.capacity();
    return figures;
}

// The two encoders take different input: write_json takes the list of records as it stands, while
// TOON needs a JSON value, so to_value is called on each record first. That conversion lies inside
// the timed loop and counts towards TOON's time.
template <class T, class WriteJson, class ToValue>
std::string measure_formats(std::string_view label, const std::vector<T>& list,
                            std::uint64_t budget, WriteJson write_json, ToValue to_value) {
    using Clock = std::chrono::steady_clock;
    std::string json_text;
    auto started = Clock::now();
    // Each run replaces the text of the one before; the last one is left for figures_of to count,
    // outside the timed span.
    for (int i = 0; i < k_runs; ++i)
        json_text = write_json(list);
    const auto json_total = Clock::now() - started;

    std::string toon_text;
    started = Clock::now();
    for (int i = 0; i < k_runs; ++i) {
        // Built anew in each run, because the array is moved into the value below and because
        // building it is part of what is timed.
        json::Array values;
        values.reserve(list.size());
        for (const auto& record : list)
            values.push_back(to_value(record));
        toon_text = answer::encode_toon(json::Value(std::move(values)));
    }
    const auto toon_total = Clock::now() - started;
    return benchmark_report(label, list.size(), figures_of(json_text, budget, json_total),
                            figures_of(toon_text, budget, toon_total));
}

// A token in the request wins even when it is empty; the environment is read only when the request
// has none. An empty result means no token, and run_benchmark then prints its note.
std::string chosen_token(const std::optional<std::string>& given) {
    if (given)
        return *given;
    return platform::env_value("GITHUB_TOKEN").value_or("");
}

} // namespace

std::string benchmark_row(std::string_view label, const FormatFigures& figures) {
    return "    " + padded_right(label, 15) + " " + padded_left(figures.tokens, 8) + " tokens " +
           padded_left(figures.chars, 8) + " chars " + padded_left(figures.pages, 3) + " pages  " +
           padded_left(figures.microseconds, 6) + "us";
}

std::string savings_text(double percent) {
    return whole_percent(percent);
}

// The sign is judged on the rounded text, not on the number: 12.4 becomes "+12", 0.0 becomes "+0",
// and -0.3 stays "-0" because its text already starts with a minus.
std::string cpu_change_text(double percent) {
    std::string text = whole_percent(percent);
    return text.starts_with('-') ? text : "+" + text;
}

std::string benchmark_report(std::string_view label, std::size_t items, const FormatFigures& json,
                             const FormatFigures& toon) {
    // 1000 JSON tokens against 600 TOON tokens give 40; a longer TOON text gives a negative
    // figure. With no JSON tokens there is nothing to compare with, so 0 stands in for a division
    // by zero.
    const double savings =
        json.tokens == 0
            ? 0.0
            : (1.0 - static_cast<double>(toon.tokens) / static_cast<double>(json.tokens)) * 100.0;
    // Positive means TOON was slower: 200us for JSON and 250us for TOON give 25, printed as "+25".
    // A JSON average truncated to 0 is reported as no change.
    const double cpu_change =
        json.microseconds == 0
            ? 0.0
            : (static_cast<double>(toon.microseconds) / static_cast<double>(json.microseconds) -
               1.0) *
                  100.0;
    std::string out = "  " + std::string(label) + " (" + std::to_string(items) + " items):\n";
    out += benchmark_row("JSON", json) + "\n";
    out += benchmark_row("TOON", toon) + "  (" + savings_text(savings) + "% savings)\n";
    // The counts are unsigned, so the test also keeps the subtraction from wrapping round when
    // TOON needs more pages. With 3 against 2 the line reads "saves 1 pages (2 vs 3)".
    if (json.pages > toon.pages)
        out += "    -> TOON saves " + std::to_string(json.pages - toon.pages) + " pages (" +
               std::to_string(toon.pages) + " vs " + std::to_string(json.pages) + ")\n";
    out += "    -> CPU: JSON " + std::to_string(json.microseconds) + "us vs TOON " +
           std::to_string(toon.microseconds) + "us (" + cpu_change_text(cpu_change) +
           "%), Memory: JSON " + std::to_string(json.memory) + " vs TOON " +
           std::to_string(toon.memory) + " bytes\n";
    return out;
}

// The request is taken by value so that the coroutine owns it across its suspensions; the stream
// is only referred to and must outlive the run.
core::AsyncResult<void> run_benchmark(BenchmarkRequest request, std::ostream& out) {
    // Every page figure divides by the budget.
    if (request.budget == 0)
        co_return core::fail(core::CoreError::other("Budget must be at least 1 token."));

    out << "Format Pipeline Benchmark\n" << k_rule << "\n";
    out << "Source:   github.com/" << request.owner << "/" << request.repo << "\n";
    out << "Budget:   " << request.budget << " tokens\n\n";
    const std::string token = chosen_token(request.token);
    if (token.empty())
        out << "Note: No GITHUB_TOKEN set. Set it for higher rate limits.\n\n";

    std::unique_ptr<providers::github::GitHubClient> client;
    // A constructor can report failure only by throwing, so the exception is turned into a result
    // here.
    try {
        client = std::make_unique<providers::github::GitHubClient>(request.owner, request.repo,
                                                                   token, request.api_root);
    } catch (const std::exception&) {
        co_return core::fail(core::CoreError::other("Failed to create HTTP client"));
    }

    // std::endl flushes, so the line is visible while the request is still being waited for.
    out << "Fetching issues..." << std::endl;
    core::IssueFilter issue_filter;
    issue_filter.state = "all";
    issue_filter.limit = request.limit;
    // A failed fetch of issues or pull requests ends the run with that error; what was printed
    // before it stays on the stream.
    auto issues = co_await client->get_issues(std::move(issue_filter));
    if (!issues)
        co_return core::fail(std::move(issues).error());
    if (issues->items.empty())
        out << "  No issues found.\n";
    else
        out << measure_formats("Issues", issues->items, request.budget, &core::write_issues_json,
                               &core::issue_to_value);

    out << "\nFetching pull requests..." << std::endl;
    core::MergeRequestFilter pull_filter;
    pull_filter.state = "all";
    pull_filter.limit = request.limit;
    auto pulls = co_await client->get_merge_requests(std::move(pull_filter));
    if (!pulls)
        co_return core::fail(std::move(pulls).error());
    if (pulls->items.empty())
        out << "  No pull requests found.\n";
    else
        out << measure_formats("Pull Requests", pulls->items, request.budget,
                               &core::write_merge_requests_json, &core::merge_request_to_value);

    // Points into pulls->items, which lives in the coroutine's frame and must stay unchanged until
    // the diffs are reported. The first open pull request in the order received is taken; with
    // none open the whole diff part is left out.
    const core::MergeRequest* open = nullptr;
    for (const auto& pull : pulls->items) {
        if (pull.state == "open") {
            open = &pull;
            break;
        }
    }
    if (open != nullptr) {
        out << "\nFetching diffs for " << open->key << "..." << std::endl;
        auto diffs = co_await client->get_diffs(open->key);
        // Unlike the two lists above, a failure here is only printed, and the run still ends in
        // success.
        if (!diffs)
            out << "  Failed to fetch diffs: " << diffs.error().to_string() << "\n";
        else if (diffs->items.empty())
            out << "  No diffs in this PR.\n";
        else
            out << measure_formats("Diffs", diffs->items, request.budget,
                                   &core::write_file_diffs_json, &core::file_diff_to_value);
    }
    out << "\n" << k_rule << "\n";
    co_return core::Result<void>{};
}

} // namespace tavrel::maintenance
