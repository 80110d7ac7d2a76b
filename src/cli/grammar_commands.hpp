// The builders of the eighteen top-level commands, each complete with its subcommands and
// arguments; `build_cli_subcommands` appends them to the root in this order.
#pragma once

#include "cli/grammar.hpp"

namespace tavrel::cli {

[[nodiscard]] Command build_init_command();            // grammar_init.cpp
[[nodiscard]] Command build_mcp_command();             // grammar_server.cpp
[[nodiscard]] Command build_config_command();          // grammar_server.cpp
[[nodiscard]] Command build_context_command();         // grammar_server.cpp
[[nodiscard]] Command build_issues_command();          // grammar_items.cpp
[[nodiscard]] Command build_mrs_command();             // grammar_items.cpp
[[nodiscard]] Command build_test_command();            // grammar_items.cpp
[[nodiscard]] Command build_proxy_command();           // grammar_proxy.cpp
[[nodiscard]] Command build_tools_command();           // grammar_tools.cpp
[[nodiscard]] Command build_docs_command();            // docs_cli.cpp
[[nodiscard]] Command build_skills_command();          // grammar_skills.cpp
[[nodiscard]] Command build_agents_command();          // grammar_agents.cpp
[[nodiscard]] Command build_onboard_command();         // grammar_agents.cpp
[[nodiscard]] Command build_trace_command();           // grammar_trace.cpp
[[nodiscard]] Command build_doctor_command();          // grammar_doctor.cpp
[[nodiscard]] Command build_upgrade_command();         // grammar_doctor.cpp
[[nodiscard]] Command build_benchmark_command();       // grammar_bench.cpp
[[nodiscard]] Command build_format_pipeline_command(); // grammar_bench.cpp

} // namespace tavrel::cli
