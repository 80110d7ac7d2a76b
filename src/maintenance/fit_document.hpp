// `tavrel format-pipeline`: one JSON document from standard input, its records recognised, cut
// to a token budget and written as TOON or pretty JSON, with statistics on request.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "codec/json.hpp"
#include "core/result.hpp"

namespace tavrel::maintenance {

struct FitDocumentRequest {
    // Absent: detected from the input.
    std::optional<std::string> data_type;
    std::uint64_t budget = 8000;
    // A trim strategy's name; absent: the data type's default.
    std::optional<std::string> strategy;
    std::string level = "full";
    std::string format = "toon";
    bool stats = false;
};

// "diffs", "discussions", "merge_requests", "issues", "comments" by the members of the first
// element of an array of objects; "unknown" for anything else.
[[nodiscard]] std::string detect_data_type(const codec::json::Value& value);

// Reads `in` to its end; writes the result and a line break to `out`, and with `stats` the
// statistics to `err`, one line per write. On a failure nothing is written to `out`.
[[nodiscard]] core::Result<void> run_fit_document(const FitDocumentRequest& request,
                                                  std::istream& in, std::ostream& out,
                                                  std::ostream& err);

} // namespace tavrel::maintenance
