// `tavrel doctor`: the context of a run, the run itself, the list of checks and the report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "core/result.hpp"
#include "doctor/check.hpp"
#include "maintenance/update_check.hpp"

namespace tavrel::doctor {

enum class OutputFormat : std::uint8_t { Console, Json };

struct DoctorSummary {
    std::uint64_t passed = 0;
    std::uint64_t warnings = 0;
    std::uint64_t errors = 0;
    std::uint64_t skipped = 0;
};

struct CheckListEntry {
    std::string id;
    std::string category;
    std::string name;
};

// Where the context comes from; the defaults are the program's own.
struct ContextSources {
    // The folder searched for ".tavrel.toml"; empty: the working folder, as a relative path.
    std::filesystem::path working_folder;
    // The global configuration file.
    std::function<core::Result<std::filesystem::path>()> config_path;
    std::shared_ptr<const storage::CredentialStore> credential_store;
    storage::SecretRoute secret_route;
    DoctorServices services;
};

// The program's sources: the working folder, config_path, the credential chain chosen at start
// and where this machine keeps secrets.
[[nodiscard]] ContextSources default_context_sources();

// The configuration file read and parsed once (no overlay, no defaults for a missing file).
[[nodiscard]] DoctorContext build_doctor_context(ContextSources sources, bool verbose);

struct DoctorOptions {
    // Requested ids as written, repeats included; empty runs every check.
    std::vector<std::string> checks;
    bool list_checks = false;
    OutputFormat format = OutputFormat::Console;
    bool verbose = false;
    // Called once the ids were found good; builds the context.
    std::function<DoctorContext(bool verbose)> make_context;
    // The version block of the report.
    std::function<boost::asio::awaitable<maintenance::UpdateCheckResult>()> check_for_update;
};

// The exit status (2 with an error, 1 with a warning, 0 otherwise), or the error of unknown ids.
// The checks run side by side on the caller's executor, each ending within its own limit; the
// report keeps the registry's order.
[[nodiscard]] boost::asio::awaitable<core::Result<int>> run_doctor(DoctorOptions options,
                                                                   std::ostream& out);

[[nodiscard]] DoctorSummary summarize(const std::vector<CheckResult>& results);
// 2, 1 or 0 by the worst outcome.
[[nodiscard]] int exit_status(const DoctorSummary& summary);

void print_check_list(std::ostream& out, const std::vector<CheckListEntry>& entries,
                      OutputFormat format);
void print_console_report(std::ostream& out, const maintenance::UpdateCheckResult& version,
                          const std::vector<CheckResult>& results, bool verbose);
// The JSON document: version, results, summary.
[[nodiscard]] codec::json::Value report_json(const maintenance::UpdateCheckResult& version,
                                             const std::vector<CheckResult>& results,
                                             const DoctorSummary& summary);
void write_details(std::ostream& out, const codec::json::Value& value, std::size_t indent);
// A string's own text, any other value as compact JSON.
[[nodiscard]] std::string scalar_text(const codec::json::Value& value);

} // namespace tavrel::doctor
