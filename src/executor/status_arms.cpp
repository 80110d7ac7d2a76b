// The status and user tools: what values an agent may use when it creates or changes issues.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "codec/record.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {
namespace {

// Each member is optional, so the record can tell an argument left out from one that was given.
// arm_get_users passes that difference on, except for include_inactive, where absent and false
// become the same.
struct GetUsersParams {
    std::optional<std::string> user_id;
    std::optional<std::string> project_key;
    std::optional<std::string> search;
    std::optional<bool> include_inactive;
    std::optional<std::uint32_t> start_at;
    std::optional<std::uint32_t> max_results;
};

constexpr auto record_of(codec::Tag<GetUsersParams>) {
    using P = GetUsersParams;
    return codec::record<P>(
        "GetUsersParams", codec::field("user_id", &P::user_id),
        codec::field("project_key", &P::project_key), codec::field("search", &P::search),
        codec::field("include_inactive", &P::include_inactive),
        codec::field("start_at", &P::start_at), codec::field("max_results", &P::max_results));
}

// The tool's schema advertises the camelCase spellings; both are read.
constexpr KeyAlias k_get_users_aliases[] = {{"userId", "user_id"},
                                            {"projectKey", "project_key"},
                                            {"includeInactive", "include_inactive"},
                                            {"startAt", "start_at"},
                                            {"maxResults", "max_results"}};

// The unnamed Tag parameter carries no data and only picks this overload by type. The span points
// into an array at namespace scope, so it stays valid after the return.
constexpr std::span<const KeyAlias> aliases_of(codec::Tag<GetUsersParams>) {
    return k_get_users_aliases;
}

} // namespace

ArmResult arm_get_available_statuses(const JsonArguments& args, const core::Provider& provider) {
    // What was read is not used: the call is made for its refusal, which ends the tool before the
    // provider is asked.
    if (auto read = read_chunk_only("get_available_statuses", args); !read)
        co_return core::fail(std::move(read).error());
    auto statuses = co_await provider.get_statuses();
    if (!statuses)
        co_return core::fail(std::move(statuses).error());
    co_return ToolOutput::Statuses{std::move(*statuses)};
}

// Copies the arguments over field by field, so a new filter has to be added to the params, the
// record and this body, and to the aliases when it has a second spelling. With userId "ana" and
// maxResults 20, the options hold user_id "ana", max_results 20 and include_inactive false, while
// project_key, search and start_at stay empty.
ArmResult arm_get_users(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_defaulting<GetUsersParams>("get_users", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    core::GetUsersOptions options;
    options.user_id = std::move(params->user_id);
    options.project_key = std::move(params->project_key);
    options.search = std::move(params->search);
    // The provider's option is a plain flag: absent is the provider's default of active users.
    options.include_inactive = params->include_inactive.value_or(false);
    // Both stay optional, so an absent start or size reaches the provider as absent and not as 0.
    options.start_at = params->start_at;
    options.max_results = params->max_results;
    auto users = co_await provider.get_users(std::move(options));
    if (!users)
        co_return core::fail(std::move(users).error());
    co_return ToolOutput::Users{std::move(*users)};
}

} // namespace tavrel::executor
