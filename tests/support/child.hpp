// Running a child process through the shell from a test: quoting, its output and status, and the
// node scripts that drive the program through a peer and print one JSON report.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "support/files.hpp"

namespace tavrel::testing {

// One shell word, whatever the text holds.
inline std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct ChildRun {
    std::string out;
    std::string err;
    // The exit status, or -1 when the child did not exit by itself.
    int status = -1;
};

// Standard error goes through `err_file` (removed afterwards) so that a chatty child cannot
// block on a full pipe while its standard output is read.
inline ChildRun run_command(const std::string& command, const std::filesystem::path& err_file) {
    ChildRun run;
    std::FILE* pipe = ::popen((command + " 2>" + shell_quoted(err_file.string())).c_str(), "r");
    if (pipe == nullptr) {
        run.err = "cannot start a shell";
        return run;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = read_file(err_file);
    std::error_code ignored;
    std::filesystem::remove(err_file, ignored);
    return run;
}

// What a report script printed, or why there is nothing.
struct ScriptRun {
    std::optional<codec::json::Value> report;
    std::string failure;
};

// `node <script> <arguments...>`, whose standard output must be one JSON document. `peers` names
// what must be installed for it, for the failure message.
inline ScriptRun run_json_script(const std::filesystem::path& script,
                                 const std::vector<std::string>& arguments,
                                 std::string_view peers = "the MCP SDK") {
    std::string command = "node " + shell_quoted(script.string());
    for (const auto& argument : arguments)
        command += " " + shell_quoted(argument);
    const auto err_file =
        std::filesystem::temp_directory_path() /
        ("tavrel-script-" + script.stem().string() + "-" + std::to_string(::getpid()));
    const ChildRun child = run_command(command, err_file);
    ScriptRun run;
    if (child.status != 0) {
        run.failure = "the script failed (status " + std::to_string(child.status) + "):\n" +
                      child.out + child.err + "\n(is " + std::string(peers) +
                      " installed? run `npm ci` in tests/peers)";
        return run;
    }
    auto parsed = codec::json::parse(child.out);
    if (!parsed) {
        run.failure =
            "the script printed no JSON: " + parsed.error().to_string() + "\n" + child.out;
        return run;
    }
    run.report = std::move(*parsed);
    return run;
}

inline bool node_available() {
    return std::system("command -v node >/dev/null 2>&1") == 0;
}

} // namespace tavrel::testing
