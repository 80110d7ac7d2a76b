// The CI tools, in table order: get_pipeline, get_job_logs. The pipeline of a branch or merge
// request, and one job's log in the mode its arguments choose.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/ci.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {

namespace {

// The provider's input read straight from the arguments; failed logs are asked for unless the
// arguments say false.
struct GetCiRunArgs : core::CiRunQuery {};

// The member pointers name fields inherited from core::CiRunQuery, so decoded values land directly
// in the provider's input type.
constexpr auto record_of(codec::Tag<GetCiRunArgs>) {
    using P = GetCiRunArgs;
    return codec::record<P>("GetPipelineParams", codec::field("branch", &P::branch),
                            codec::field("mrKey", &P::mr_key),
                            codec::field("includeFailedLogs", &P::include_failed_logs).nullable());
}

// A count of the machine word, named as such in the reasons ("expected usize"); null is none.
struct UsizeCodec {
    // Only null and non-negative integers pass. A negative integer is an invalid value, while a
    // string, float or bool is an invalid type.
    template <class Src> static codec::Decoded<std::optional<std::uint64_t>> read(const Src& src) {
        switch (src.kind()) {
        case codec::SourceKind::Null:
            return std::optional<std::uint64_t>();
        case codec::SourceKind::UInt:
            return std::optional<std::uint64_t>(src.get_uint());
        case codec::SourceKind::Int:
            // The sign is tested before the cast: -1 would otherwise become 18446744073709551615,
            // which choose_mode would then quietly lower to a cap.
            if (src.get_int() >= 0)
                return std::optional<std::uint64_t>(static_cast<std::uint64_t>(src.get_int()));
            return tl::unexpected(codec::decode_error(
                src, codec::invalid_value_message(codec::describe_int(src.get_int()), "usize")));
        default:
            return tl::unexpected(codec::invalid_type(src, "usize"));
        }
    }
    // The inverse of read: an empty count is written as null, which read turns back into an empty
    // count.
    static codec::json::Value write(const std::optional<std::uint64_t>& v) {
        return v ? codec::json::Value(*v) : codec::json::Value(nullptr);
    }
};

// The optional members keep "not given" apart from a given zero, and choose_mode relies on that
// difference.
struct GetJobLogsParams {
    std::string job_id;
    std::optional<std::string> pattern;
    std::optional<std::uint64_t> context;
    std::optional<std::uint64_t> max_matches;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    std::optional<bool> full;
};

constexpr auto record_of(codec::Tag<GetJobLogsParams>) {
    using P = GetJobLogsParams;
    return codec::record<P>(
        "GetJobLogsParams", codec::field("jobId", &P::job_id), codec::field("pattern", &P::pattern),
        codec::field("context", &P::context).with<UsizeCodec>(),
        codec::field("maxMatches", &P::max_matches).with<UsizeCodec>(),
        codec::field("offset", &P::offset).with<UsizeCodec>(),
        codec::field("limit", &P::limit).with<UsizeCodec>(), codec::field("full", &P::full));
}

constexpr std::uint64_t k_default_context = 5;
constexpr std::uint64_t k_max_context = 50;
constexpr std::uint64_t k_default_matches = 20;
constexpr std::uint64_t k_max_matches = 100;
constexpr std::uint64_t k_default_page_lines = 200;
// Serves twice: as the cap on a given limit, and as the line count of the full mode when no limit
// is given.
constexpr std::uint64_t k_max_lines = 1000;

// Search, then full, then a window, then the provider's own choice; the caps apply silently.
core::JobLogOptions choose_mode(GetJobLogsParams& params) {
    // Capped once here because both the full and the window mode use it: 5000 becomes 1000. It
    // stays empty when not given, so the window test below can still tell.
    const std::optional<std::uint64_t> limit =
        params.limit ? std::optional<std::uint64_t>(std::min(*params.limit, k_max_lines))
                     : std::nullopt;
    core::JobLogOptions options;
    // Presence alone decides, so an empty pattern also selects the search, and full, offset and
    // limit are then ignored.
    if (params.pattern) {
        core::JobLogOptions::Search search;
        search.pattern = std::move(*params.pattern);
        // An absent context gives 5, a given 0 stays 0, and 80 is lowered to 50.
        search.context = std::min(params.context.value_or(k_default_context), k_max_context);
        search.max_matches =
            std::min(params.max_matches.value_or(k_default_matches), k_max_matches);
        options.mode = std::move(search);
    } else if (params.full.value_or(false)) {
        // A given limit shortens the full log, while an offset has no effect here.
        options.mode = core::JobLogOptions::Full{limit.value_or(k_max_lines)};
    } else if (params.offset || limit) {
        // Either argument is enough: an offset of 400 alone asks for 200 lines from there, and a
        // limit alone starts at offset 0.
        core::JobLogOptions::Paginated page;
        page.offset = params.offset.value_or(0);
        page.limit = limit.value_or(k_default_page_lines);
        options.mode = page;
    } else {
        // Reached also when only context or maxMatches is given, since those two count only beside
        // a pattern.
        options.mode = core::JobLogOptions::Smart{};
    }
    return options;
}

} // namespace

ArmResult arm_get_pipeline(JsonArguments args, const core::Provider& provider) {
    auto params = read_defaulting<GetCiRunArgs>("get_pipeline", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The conversion keeps just the base part, which loses nothing because GetCiRunArgs adds no
    // members.
    auto pipeline = co_await provider.get_pipeline(core::CiRunQuery(std::move(*params)));
    if (!pipeline)
        co_return core::fail(std::move(pipeline).error());
    co_return ToolOutput::CiRun{std::move(*pipeline)};
}

ArmResult arm_get_job_logs(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<GetJobLogsParams>("get_job_logs", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // This moves the pattern out of params but leaves job_id whole for the call below.
    core::JobLogOptions options = choose_mode(*params);
    auto log = co_await provider.get_job_logs(params->job_id, std::move(options));
    if (!log)
        co_return core::fail(std::move(log).error());
    co_return ToolOutput::JobLog{std::move(*log)};
}

} // namespace tavrel::executor
