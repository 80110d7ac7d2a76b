// A throw-away home and project folder for runs of the real program as a child: its
// configuration file, `tavrel ...` with a clean environment, the report scripts that drive it
// through an MCP client, and the checks of what those runs give.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/paths.hpp"

namespace tavrel::testing {

// Every child request that is not for a loopback server goes to a closed port, so a test that
// names a real host (a mocked answer can) never reaches it.
inline constexpr const char* k_closed_proxy = "all_proxy=http://127.0.0.1:1 no_proxy=127.0.0.1";

class ProgramHome {
  public:
    // Below the system temporary folder, named after `name` and this process; removed with it.
    explicit ProgramHome(std::string_view name)
        : m_root(std::filesystem::temp_directory_path() /
                 ("tavrel-" + std::string(name) + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(home() / ".config" / "tavrel-tools");
        std::filesystem::create_directories(work());
    }
    ~ProgramHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;

    [[nodiscard]] std::filesystem::path home() const { return m_root / "home"; }
    [[nodiscard]] std::filesystem::path work() const { return m_root / "work"; }
    [[nodiscard]] std::filesystem::path err_file() const { return m_root / "child.err"; }

    // The configuration file the program reads in this home.
    void write_config(std::string_view toml) const {
        std::ofstream(home() / ".config" / "tavrel-tools" / "config.toml", std::ios::binary)
            << toml;
    }

    // `tavrel {arguments}` in the project folder with only PATH, this home, no keychain, no
    // colour, the closed proxy and `environment` ("NAME=value ...", quoted where needed).
    [[nodiscard]] ChildRun tavrel(const std::string& arguments,
                                  const std::string& environment = {}) const {
        const char* path = std::getenv("PATH");
        const std::string command = "cd " + shell_quoted(work().string()) +
                                    " && env -i PATH=" + shell_quoted(path ? path : "") +
                                    " HOME=" + shell_quoted(home().string()) +
                                    " TAVREL_SKIP_KEYCHAIN=1 NO_COLOR=1 " + k_closed_proxy + " " +
                                    environment + " " + shell_quoted(program_path()) + " " +
                                    arguments;
        return run_command(command, err_file());
    }

    // tests/e2e/{script} with `program`, this home and project folder, then `arguments`.
    [[nodiscard]] ScriptRun script(std::string_view script,
                                   const std::vector<std::string>& arguments,
                                   const std::string& program = program_path()) const {
        std::vector<std::string> all{program, home().string(), work().string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_json_script(source_dir() / "tests" / "e2e" / std::string(script), all);
    }

  private:
    std::filesystem::path m_root;
};

// The whole environment ("NAME=value" each) of a quiet run of the program in `home` with
// GitHub's token: only PATH, the home, no keychain, no colour and the closed proxy.
inline std::vector<std::string> quiet_environment(const ProgramHome& home) {
    const char* path = std::getenv("PATH");
    return {"PATH=" + std::string(path ? path : ""),
            "HOME=" + home.home().string(),
            "TAVREL_SKIP_KEYCHAIN=1",
            "TAVREL_GITHUB_TOKEN=t",
            "NO_COLOR=1",
            "all_proxy=http://127.0.0.1:1",
            "no_proxy=127.0.0.1"};
}

// Whether the MCP SDK the report scripts use is missing from tests/peers.
inline bool mcp_sdk_missing() {
    return !std::filesystem::exists(source_dir() / "tests" / "peers" / "node_modules" /
                                    "@modelcontextprotocol" / "sdk");
}

// The member `key` of a report's object: a missing one fails the test and reads as null.
inline const codec::json::Value& member(const codec::json::Value& value, const std::string& key) {
    static const codec::json::Value none;
    const codec::json::Value* found = value.find(key);
    EXPECT_NE(found, nullptr) << "no member " << key << " in " << codec::json::write(value);
    return found ? *found : none;
}

// Standard error without the log lines the program writes there, which must not be warnings or
// errors.
inline std::string without_log_lines(const std::string& text) {
    static const std::regex log_line(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+Z +(TRACE|DEBUG|INFO|WARN|ERROR) .*)");
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        std::smatch level;
        const std::string bare = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
        if (std::regex_match(bare, level, log_line))
            EXPECT_EQ(level[1], "INFO") << line;
        else
            kept += line;
        start = end;
    }
    return kept;
}

// What a quick command run as a child must give: its exit status, its standard output (the
// command's result alone, no log line) and a standard error that holds `err`, or holds nothing
// but log lines when `err` is empty.
inline void expect_quick_run(const ChildRun& run, int status, const std::string& out,
                             const std::string& err) {
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_EQ(run.out, out);
    if (err.empty())
        EXPECT_EQ(without_log_lines(run.err), "") << run.err;
    else
        EXPECT_THAT(run.err, ::testing::HasSubstr(err));
}

// A quick command against a provider and what it must give (as expect_quick_run reads them).
struct QuickCase {
    const char* arguments;
    // Whether the provider's token is in the command's environment.
    bool with_token;
    int status;
    std::string out;
    // A text standard error holds; empty: it must be empty.
    std::string err;

    // The case's name in a failure's trace.
    [[nodiscard]] std::string label() const {
        return std::string(arguments) + (with_token ? "" : ", no token");
    }
};

// `tavrel {arguments}` of `quick` in `home`, with `token` ("NAME=value") in its environment where
// the case asks for it, gives what the case says.
inline void expect_quick_case(const ProgramHome& home, const std::string& token,
                              const QuickCase& quick) {
    expect_quick_run(home.tavrel(quick.arguments, quick.with_token ? token : std::string()),
                     quick.status, quick.out, quick.err);
}

// Each of `names` is among the tools a client's report lists.
inline void expect_tools_listed(const codec::json::Value& report,
                                std::initializer_list<const char*> names) {
    std::vector<std::string> tools;
    for (const auto& tool : member(report, "tools").as_array())
        tools.push_back(std::string(tool.as_string()));
    for (const char* name : names)
        EXPECT_THAT(tools, ::testing::Contains(std::string(name)));
}

// The text of the answer `name` among a report's cases, which must be an error or not as
// `is_error` says.
inline std::string answer_text(const codec::json::Value& cases, const std::string& name,
                               bool is_error) {
    const codec::json::Value& answer = member(cases, name);
    std::string text(member(answer, "text").as_string());
    EXPECT_EQ(member(answer, "isError").as_bool(), is_error) << text;
    return text;
}

// A case a client called and what its answer must be.
struct AnswerCase {
    const char* name;
    bool is_error;
    // Texts the answer holds.
    std::vector<std::string> holds;
};

// Every case's answer among the report's "cases" is as its row says; `also` checks each text
// further where a suite asks more of every answer.
inline void expect_answers(const codec::json::Value& report, std::span<const AnswerCase> rows,
                           const std::function<void(const std::string&)>& also = {}) {
    const codec::json::Value& cases = member(report, "cases");
    for (const AnswerCase& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = answer_text(cases, row.name, row.is_error);
        for (const auto& part : row.holds)
            EXPECT_THAT(text, ::testing::HasSubstr(part));
        if (also)
            also(text);
    }
}

} // namespace tavrel::testing
