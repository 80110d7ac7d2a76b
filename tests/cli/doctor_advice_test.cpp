// Every piece of advice `tavrel doctor` gives is a command that works in the state it was given
// for: from each state below, the advice is followed, as a person would type it, until none is
// left. Each advised command must succeed, and none may be advised twice.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cmd_fixture.hpp"
#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/paths.hpp"

namespace tavrel::cli {
namespace doctor_advice_test {
namespace {

namespace json = codec::json;
namespace fs = std::filesystem;

class DoctorAdvice : public test_support::CommandTest {
  protected:
    testing::ChildRun program(const std::string& arguments) {
        return testing::run_command("TAVREL_NO_UPDATE_CHECK=1 " +
                                        testing::shell_quoted(testing::program_path()) + " " +
                                        arguments,
                                    global_file().parent_path().parent_path() / "run.err");
    }

    // The commands the report's set-up checks advise, by the check that advises them.
    std::map<std::string, std::string> advice() {
        const testing::ChildRun run = program("doctor --format json");
        auto report = json::parse(run.out);
        EXPECT_TRUE(report) << run.out << run.err;
        std::map<std::string, std::string> commands;
        if (!report)
            return commands;
        const json::Value* results = report->find("results");
        EXPECT_TRUE(results && results->is_array()) << run.out;
        if (!results || !results->is_array())
            return commands;
        for (const auto& result : results->as_array()) {
            const json::Value* fix = result.find("fix_command");
            const json::Value* id = result.find("id");
            // The set-up's own checks; a credential's advice ends in a service that must answer,
            // which the checks' own tests stand in for.
            if (fix && fix->is_string() && id && id->is_string() &&
                (id->as_string().starts_with("environment.") ||
                 id->as_string().starts_with("config.")))
                commands[id->as_string()] = fix->as_string();
        }
        return commands;
    }
};

// The placeholders a person fills in, and `--yes` where a person would answer the questions.
std::string as_typed(std::string command) {
    const std::pair<std::string, std::string> fills[] = {
        {"<owner>", "acme"},
        {"<repo>", "widgets"},
        {"<url>", "https://ghe.example.com/api/v3"},
    };
    for (const auto& [placeholder, value] : fills) {
        for (auto at = command.find(placeholder); at != std::string::npos;
             at = command.find(placeholder))
            command.replace(at, placeholder.size(), value);
    }
    if (command == "tavrel init" || command.starts_with("tavrel init "))
        command += " --yes";
    return command;
}

TEST_F(DoctorAdvice, EveryAdvisedCommandWorksUntilNoneIsLeft) {
    struct State {
        const char* what;
        const char* project_file; // null: none
        const char* user_file;    // null: none
    };
    const State states[] = {
        {"nothing set up", nullptr, nullptr},
        {"a project file naming no context", "# nothing yet\n", nullptr},
        {"a project file whose active context is gone", "active_context = \"x\"\n", nullptr},
        {"an address without its scheme", nullptr,
         "[github]\nowner = \"acme\"\nrepo = \"widgets\"\nbase_url = \"ghe.example.com\"\n"},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.what);
        fs::remove_all(global_file().parent_path());
        fs::remove(project_file());
        if (state.project_file)
            write(project_file(), state.project_file);
        if (state.user_file)
            write(global_file(), state.user_file);
        std::vector<std::string> followed;
        for (int round = 0; round < 6; ++round) {
            const auto advised = advice();
            if (advised.empty())
                break;
            const auto& [check, command] = *advised.begin();
            ASSERT_TRUE(command.starts_with("tavrel ")) << check << ": " << command;
            for (const auto& done : followed)
                ASSERT_NE(done, command) << check << " advises again what was done";
            followed.push_back(command);
            const testing::ChildRun run = program(as_typed(command).substr(7));
            EXPECT_EQ(run.status, 0) << check << ": " << as_typed(command) << "\n"
                                     << run.out << run.err;
        }
        EXPECT_TRUE(advice().empty()) << "advice left after following it";
        EXPECT_FALSE(followed.empty() && state.project_file == nullptr &&
                     state.user_file == nullptr)
            << "an empty set-up gets advice";
    }
}

} // namespace
} // namespace doctor_advice_test
} // namespace tavrel::cli
