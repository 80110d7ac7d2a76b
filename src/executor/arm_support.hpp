// What several tool arms share: the log target of dispatch and the custom-fields step that
// follows the creation of an issue or an epic.
#pragma once

#include <string>
#include <string_view>

#include "codec/json.hpp"
#include "core/issue.hpp"
#include "core/provider.hpp"
#include "executor/tool_output.hpp"
#include "log/targets.hpp"

namespace tavrel::executor {

// A copy of the arguments' `customFields` member, whatever it holds; none when it is missing or
// the arguments are not an object.
[[nodiscard]] std::optional<codec::json::Value> custom_fields_copy(const codec::json::Value& args);

// After a create: when the arguments' `customFields` is a non-empty array, hands its elements to
// set_custom_fields on the created issue. On failure the WARN event `warning` (field `error`) is
// written and the answer says so after the issue's usual text; otherwise the answer is the issue.
[[nodiscard]] core::AsyncResult<ToolOutput>
finish_with_custom_fields(const codec::json::Value& args, const core::Provider& provider,
                          core::Issue created, std::string_view warning);

} // namespace tavrel::executor
