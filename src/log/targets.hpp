// The targets of the program's log events: the module paths a user filters on.
#pragma once

#include <string_view>

namespace tavrel::log::targets {

inline constexpr std::string_view app = "tavrel";
inline constexpr std::string_view config = "tavrel_core::config";
inline constexpr std::string_view storage = "tavrel_storage";
inline constexpr std::string_view http_client = "tavrel_http::client";
inline constexpr std::string_view credential_gate = "tavrel_http::credential_gate";
inline constexpr std::string_view executor = "tavrel_executor::executor";
// Each provider's client logs under "tavrel_{word}::client", declared in its own folder
// (providers/{word}/log_target.hpp).
inline constexpr std::string_view mcp_server = "tavrel_mcp::server";
inline constexpr std::string_view mcp_transport = "tavrel_mcp::transport";
inline constexpr std::string_view mcp_proxy = "tavrel_mcp::proxy";
inline constexpr std::string_view mcp_routing = "tavrel_mcp::routing";
inline constexpr std::string_view mcp_telemetry = "tavrel_mcp::telemetry";
inline constexpr std::string_view skills_install = "tavrel_skills::install";
inline constexpr std::string_view assets_manager = "tavrel_assets::manager";
inline constexpr std::string_view assets_index = "tavrel_assets::index";
inline constexpr std::string_view assets_rotation = "tavrel_assets::rotation";
inline constexpr std::string_view tokenizer = "tavrel_format_pipeline::tokenizer";

} // namespace tavrel::log::targets
