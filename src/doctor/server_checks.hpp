// The built-in tools check and the proxy server check, with the pieces their tests look at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "config/proxy.hpp"
#include "doctor/check.hpp"

namespace tavrel::doctor {

// The configured names that are no built-in tool: `disabled` first, then `enabled`, each in
// its order, repeats kept.
[[nodiscard]] std::vector<std::string> unknown_tool_names(const std::vector<std::string>& disabled,
                                                          const std::vector<std::string>& enabled);

[[nodiscard]] CheckResult check_builtin_tools(const DoctorCheck& check,
                                              const DoctorContext& context);

struct ProxyServerOutcome {
    CheckStatus status = CheckStatus::Error;
    codec::json::Object entry;
    std::optional<std::string> fix_command;
    // The server did not answer in time: the check reports that as the one silence it is.
    bool timed_out = false;
};

// "authentication failed: {}" for a text holding "HTTP 401", "HTTP 403" or "Invalid token",
// otherwise "connectivity failed: {}".
[[nodiscard]] std::string classify_proxy_error(std::string_view text);

// One configured upstream server, ended within the network time limit.
[[nodiscard]] boost::asio::awaitable<ProxyServerOutcome>
check_proxy_server(const DoctorContext& context, const config::ProxyMcpServerConfig& server);

[[nodiscard]] boost::asio::awaitable<CheckResult> check_proxy_servers(const DoctorCheck& check,
                                                                      const DoctorContext& context);

} // namespace tavrel::doctor
