// Creating and updating issues: the "fields" documents Jira takes, priority names and custom
// fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/json.hpp"
#include "core/issue_inputs.hpp"

namespace tavrel::providers::jira {

// The Jira priority name of a shared priority word: urgent "Highest", high "High", normal
// "Medium", low "Low"; any other text (other letter case included) unchanged.
[[nodiscard]] std::string priority_name(std::string_view word);

// Appends the members of `custom_fields` (when it is an object) whose names begin with
// "customfield_" to `fields`; every other member is left out with a WARN, so a custom field can
// never replace a standard one. Returns how many were added.
std::size_t merge_custom_fields(codec::json::Object& fields,
                                const std::optional<codec::json::Value>& custom_fields);

// The "fields" object of a create: project, summary, issue type, then what the input gives
// (description as a document on Cloud and as text on a self-hosted server, labels, priority, the
// first assignee by account id or by user name, components), then the custom fields.
[[nodiscard]] codec::json::Object create_fields(const core::CreateIssueInput& input,
                                                const std::string& project,
                                                const std::string& issue_type, bool self_hosted);

// The "fields" object of an update: only what the input changes, custom fields last; empty when it
// changes nothing.
[[nodiscard]] codec::json::Object update_fields(const core::UpdateIssueInput& input,
                                                bool self_hosted);

} // namespace tavrel::providers::jira
