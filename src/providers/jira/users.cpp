// People of the site: the assignable users of a project, or a search of the whole site.
#include <utility>

#include "core/issue_inputs.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/records.hpp"

namespace tavrel::providers::jira {

core::AsyncResult<core::ProviderResult<core::User>>
JiraClient::get_users(core::GetUsersOptions options) const {
    const std::string paging = "&startAt=" + std::to_string(options.start_at.value_or(0)) +
                               "&maxResults=" + std::to_string(options.max_results.value_or(50));
    std::string url;
    if (options.project_key) {
        url = m_api_base +
              "/user/assignable/search?project=" + frame::percent_encode(*options.project_key);
    } else if (m_self_hosted) {
        // A self-hosted server lists nobody for an empty name; "." matches every user.
        const std::string search = options.search.value_or(std::string());
        url = m_api_base + "/user/search?username=" +
              frame::percent_encode(search.empty() ? std::string(".") : search);
    } else {
        url = m_api_base +
              "/user/search?query=" + frame::percent_encode(options.search.value_or(std::string()));
    }
    auto users = co_await get<std::vector<JiraUser>>(url + paging);
    if (!users)
        co_return core::fail(std::move(users).error());
    core::ProviderResult<core::User> out;
    out.items.reserve(users->size());
    for (const auto& user : *users)
        out.items.push_back(map_jira_user(user));
    co_return out;
}

} // namespace tavrel::providers::jira
