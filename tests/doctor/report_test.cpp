// The doctor's run and its output: the list of checks, the id check, the selection, the context
// built from the files, the console and JSON reports (golden files under tests/fixtures/doctor,
// rewritten with TAVREL_UPDATE_GOLDEN=1), the details writer and the exit status.
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "doctor/doctor.hpp"
#include "doctor/doctor_test_support.hpp"
#include "log/secrets.hpp"
#include "support/golden.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::doctor {
namespace report_test {
namespace {

using namespace testing;
using tavrel::testing::expect_golden;
namespace json = codec::json;
namespace fs = std::filesystem;

maintenance::UpdateCheckResult unknown_version() {
    return {"1.2.3", std::nullopt, false, "standalone", "tavrel upgrade"};
}

// A run of the doctor on a context the test made, with the version block given.
struct Run {
    core::Result<int> status;
    std::string out;
};

Run run(DoctorOptions options, std::function<DoctorContext()> context,
        maintenance::UpdateCheckResult version = unknown_version()) {
    options.make_context = [context](bool verbose) {
        auto made = context();
        made.verbose = verbose;
        return made;
    };
    options.check_for_update =
        [version]() -> boost::asio::awaitable<maintenance::UpdateCheckResult> {
        co_return version;
    };
    std::ostringstream out;
    auto status = run_to_end(run_doctor(std::move(options), out));
    return {std::move(status), out.str()};
}

DoctorContext no_file() {
    DoctorContext context;
    context.config_file = "/cfg/tavrel-tools/config.toml";
    context.credential_store = std::make_shared<FakeStore>();
    context.services.config_dir = [] { return core::Result<fs::path>(fs::path("/cfg/none")); };
    return context;
}

TEST(DoctorRun, ListOfChecksInBothForms) {
    DoctorOptions options;
    options.list_checks = true;
    // Unknown ids are not looked at while listing.
    options.checks = {"no.such.check"};
    auto console = run(options, no_file);
    EXPECT_EQ(console.status.value_or(-1), 0);
    expect_golden("doctor/list-checks.txt", console.out);

    options.format = OutputFormat::Json;
    auto listed = run(options, no_file);
    auto parsed = json::parse(listed.out);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->as_array().size(), 19u);
    EXPECT_EQ(json::write(parsed->as_array().front()),
              R"({"id":"environment.os_support","category":"Environment",)"
              R"("name":"Operating system supported"})");
    EXPECT_TRUE(listed.out.ends_with("]\n"));
}

TEST(DoctorRun, UnknownIdsStopTheRunBeforeAnyCheck) {
    // One mistyped id is told the nearest; among several, none is singled out.
    struct Case {
        std::vector<std::string> ids;
        std::string unknown;
    };
    const Case cases[] = {
        {{"foo", "config.exists", "bar"}, "foo, bar."},
        {{"Config.Exists"}, "Config.Exists. Did you mean config.exists?"},
        {{"providers.githb", "providers.githb"},
         "providers.githb, providers.githb. Did you mean providers.github?"},
        {{"config.exists", " config.valid_toml", "x", "x"}, " config.valid_toml, x, x."},
        {{"nothing"}, "nothing."},
    };
    for (const auto& c : cases) {
        DoctorOptions options;
        options.checks = c.ids;
        bool built = false;
        auto r = run(options, [&] {
            built = true;
            return no_file();
        });
        ASSERT_FALSE(r.status);
        EXPECT_EQ(r.status.error().to_string(),
                  "Unknown doctor check(s): " + c.unknown +
                      " Use `tavrel doctor --list-checks` to see available IDs.");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(built);
    }
}

TEST(DoctorRun, SelectionRunsEachCheckOnceInRegistryOrder) {
    DoctorOptions options;
    options.format = OutputFormat::Json;
    options.checks = {"proxy.servers", "config.exists", "config.exists"};
    auto r = run(options, no_file);
    auto parsed = json::parse(r.out);
    ASSERT_TRUE(parsed) << r.out;
    const auto& results = parsed->find("results")->as_array();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].find("id")->as_string(), "config.exists");
    EXPECT_EQ(results[1].find("id")->as_string(), "proxy.servers");
    EXPECT_EQ(r.status.value_or(-1), 1);
}

TEST(DoctorRun, ChecksRunSideBySide) {
    // GitHub's stub answers only once GitLab's has been asked, and GitLab's check runs after
    // GitHub's in the registry: run one after another, GitHub's check would find a failure.
    std::mutex mutex;
    std::condition_variable asked;
    bool gitlab_asked = false;
    using tavrel::testing::CannedReply;
    using tavrel::testing::SeenRequest;
    tavrel::testing::LoopbackServer gitlab([&](const SeenRequest&) {
        {
            std::lock_guard lock(mutex);
            gitlab_asked = true;
        }
        asked.notify_all();
        return CannedReply{200, {}, R"({"username":"gl"})"};
    });
    tavrel::testing::LoopbackServer github([&](const SeenRequest&) {
        std::unique_lock lock(mutex);
        const bool in_time =
            asked.wait_for(lock, std::chrono::seconds(3), [&] { return gitlab_asked; });
        return in_time ? CannedReply{200, {}, R"({"login":"gh"})"}
                       : CannedReply{503, {}, "gitlab was not asked meanwhile"};
    });
    auto context = [&] {
        auto store = std::make_shared<FakeStore>();
        store->values["github.token"] = "t";
        store->values["gitlab.token"] = "t";
        auto made =
            context_with("[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"" + github.url() +
                             "\"\n[gitlab]\nurl = \"" + gitlab.url() + "\"\nproject_id = \"1\"\n",
                         store);
        made.services.network_time_limit = std::chrono::milliseconds(5000);
        return made;
    };
    DoctorOptions options;
    options.checks = {"providers.gitlab", "providers.github"};
    auto r = run(options, context);
    EXPECT_EQ(r.status.value_or(-1), 0) << r.out;
    EXPECT_NE(r.out.find("  [PASS] GitHub API authenticated as @gh\n"
                         "  [PASS] GitLab API authenticated as @gl\n"),
              std::string::npos)
        << r.out;
}

// A service that echoes the probe's token in its error body shows it masked in the report, in
// both forms and in its details, as sent or in base64.
TEST(DoctorRun, TheReportShowsNoCredentialAServiceEchoed) {
    const std::string token = "glpat-EchoedByTheDoctorsProbe";
    for (const std::string& echoed :
         {token, std::string("Z2xwYXQtRWNob2VkQnlUaGVEb2N0b3JzUHJvYmU="),
          std::string("Z2xwYXQtRWNob2VkQnlUaGVEb2N0b3JzUHJvYmU")}) {
        tavrel::testing::LoopbackServer gitlab([&](const tavrel::testing::SeenRequest&) {
            return tavrel::testing::CannedReply{401,
                                                {},
                                                R"({"message":"401 Unauthorized: PRIVATE-TOKEN )" +
                                                    echoed + R"( is revoked"})"};
        });
        auto context = [&] {
            auto store = std::make_shared<FakeStore>();
            store->values["gitlab.token"] = token;
            return context_with("[gitlab]\nurl = \"" + gitlab.url() + "\"\nproject_id = \"1\"\n",
                                store);
        };
        for (const auto format : {OutputFormat::Console, OutputFormat::Json}) {
            DoctorOptions options;
            options.checks = {"providers.gitlab"};
            options.verbose = true;
            options.format = format;
            const auto r = run(options, context);
            EXPECT_EQ(r.out.find(echoed), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("PRIVATE-TOKEN <redacted:credential> is revoked"),
                      std::string::npos)
                << r.out;
        }
    }
    log::forget_held_secrets();
}

// An upstream server's address shows in the report without its password, in both forms.
TEST(DoctorRun, TheReportShowsNoPasswordOfAnAddress) {
    for (const auto format : {OutputFormat::Console, OutputFormat::Json}) {
        DoctorOptions options;
        options.checks = {"proxy.servers"};
        options.verbose = true;
        options.format = format;
        const auto r = run(options, [] {
            return context_with("[[proxy_mcp_servers]]\nname = \"gw\"\n"
                                "url = \"http://gw:PW@127.0.0.1:9/mcp\"\n",
                                std::make_shared<FakeStore>());
        });
        EXPECT_EQ(r.out.find(":PW@"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("gw:<redacted:credential>@127.0.0.1:9"), std::string::npos) << r.out;
    }
}

TEST(DoctorRun, ReportGoldens) {
    auto context = [] {
        auto store = std::make_shared<FakeStore>();
        store->values["contexts.work.gitlab.token"] = "glpat-abcdefghijklmnopqrst";
        auto made = context_with(
            "active_context = \"work\"\n[contexts.work.github]\nowner = \"o\"\nrepo = \"r\"\n"
            "[contexts.work.gitlab]\nurl = \"http://127.0.0.1:9\"\nproject_id = \"1\"\n"
            "[builtin_tools]\ndisabled = [\"nope\"]\n",
            store);
        made.services.config_dir = [] { return core::Result<fs::path>(fs::path("/")); };
        return made;
    };
    // Every check but the network ones, whose wording comes from the system.
    const std::vector<std::string> ids = {"environment.config_dir", "environment.credential_store",
                                          "config.exists",          "config.valid_toml",
                                          "config.active_context",  "credentials.github",
                                          "credentials.gitlab",     "credentials.slack",
                                          "providers.github",       "mcp.tools",
                                          "proxy.servers"};
    DoctorOptions options;
    options.checks = ids;
    auto console = run(options, context);
    EXPECT_EQ(console.status.value_or(-1), 2);
    expect_golden("doctor/report-console.txt", console.out);

    options.verbose = true;
    expect_golden(
        "doctor/report-console-verbose.txt",
        run(options, context, {"1.2.3", "1.3.0", true, "npm", "npm update -g @tavrel-tools/cli"})
            .out);

    options.format = OutputFormat::Json;
    expect_golden(
        "doctor/report.json",
        run(options, context, {"1.2.3", "1.2.0", false, "standalone", "tavrel upgrade"}).out);
}

TEST(DoctorRun, VersionBlockForms) {
    DoctorOptions options;
    options.checks = {"mcp.tools"};
    const std::pair<maintenance::UpdateCheckResult, const char*> cases[] = {
        {{"1.2.3", "1.3.0", true, "npm", "npm update -g @tavrel-tools/cli"},
         "Version\n  Current: 1.2.3\n  Latest: 1.3.0\n  Status: Update available\n"
         "  Update with: npm update -g @tavrel-tools/cli\n\n"},
        {{"2.0.0", "1.3.0", false, "standalone", "tavrel upgrade"},
         "Version\n  Current: 2.0.0\n  Latest: 1.3.0\n  Status: Up to date\n\n"},
        {unknown_version(),
         "Version\n  Current: 1.2.3\n  Latest: unavailable\n  Status: Unable to check\n\n"},
    };
    for (const auto& [version, block] : cases) {
        auto r = run(options, no_file, version);
        EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
        // A filtered run prints only the groups it has.
        EXPECT_EQ(r.out.find("Environment"), std::string::npos);
        EXPECT_NE(r.out.find("\nMCP Server\n  [SKIP] Skipped because config could not be loaded\n"),
                  std::string::npos);
    }
}

TEST(DoctorRun, ExitStatusByTheWorstOutcome) {
    struct Case {
        DoctorSummary summary;
        int status;
    };
    const Case cases[] = {
        {{5, 0, 0, 3}, 0}, {{0, 0, 0, 18}, 0}, {{1, 1, 0, 0}, 1}, {{0, 4, 1, 0}, 2}, {{}, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(exit_status(c.summary), c.status);
}

// Information is no fault: its own marker and JSON status, counted with the passed checks.
TEST(DoctorRun, InformationCountsWithThePassedChecks) {
    DoctorOptions options;
    options.checks = {"environment.credential_store"};
    const auto context = [] {
        auto made = context_with("", std::make_shared<FakeStore>());
        made.secret_route = {storage::SecretHome::EnvironmentOnly, ""};
        return made;
    };
    auto console = run(options, context);
    EXPECT_EQ(console.status.value_or(-1), 0);
    EXPECT_NE(
        console.out.find("\nEnvironment\n  [INFO] Keychain switched off (TAVREL_SKIP_KEYCHAIN "
                         "is set): secrets are read from environment variables only\n\n"
                         "Summary: 0 error(s), 0 warning(s), 1 passed, 0 skipped\n"),
        std::string::npos)
        << console.out;
    options.format = OutputFormat::Json;
    auto json_form = run(options, context);
    EXPECT_NE(json_form.out.find("\"status\": \"info\""), std::string::npos) << json_form.out;
}

TEST(DoctorContextBuild, WhereTheConfigurationComesFrom) {
    char pattern[] = "/tmp/tavrel-doctor-context.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path global = root / "global.toml";
    auto sources = [&] {
        ContextSources s;
        s.working_folder = root / "work";
        s.config_path = [&] { return core::Result<fs::path>(global); };
        s.credential_store = std::make_shared<FakeStore>();
        return s;
    };
    fs::create_directories(root / "work");

    auto none = build_doctor_context(sources(), false);
    EXPECT_EQ(none.config_source, "global");
    EXPECT_EQ(none.config_file, global);
    EXPECT_FALSE(none.config_file_exists);
    EXPECT_FALSE(none.config || none.config_error);

    std::ofstream(global) << "active_context = \"x\"\n";
    auto parsed = build_doctor_context(sources(), true);
    EXPECT_TRUE(parsed.config_file_exists);
    ASSERT_TRUE(parsed.config);
    EXPECT_EQ(parsed.config->active_context, "x");
    EXPECT_TRUE(parsed.verbose);

    std::ofstream(global) << "this is = = not toml\n";
    auto broken = build_doctor_context(sources(), false);
    ASSERT_TRUE(broken.config_error);
    EXPECT_TRUE(broken.config_error->starts_with("Failed to parse config file: "));

    // A section without a required field: the error names the `config set` that adds it.
    std::ofstream(global) << "[jira]\nurl = \"https://acme.atlassian.net\"\n";
    auto lacking = build_doctor_context(sources(), false);
    ASSERT_TRUE(lacking.config_error);
    EXPECT_TRUE(lacking.config_error->ends_with(
        "missing field `project_key`. Run: tavrel config set jira.project_key <project_key>"))
        << *lacking.config_error;

    // A folder of that name in the working folder is taken, and cannot be read.
    fs::create_directories(root / "work" / ".tavrel.toml");
    auto local = build_doctor_context(sources(), false);
    EXPECT_EQ(local.config_source, "local");
    EXPECT_TRUE(local.config_file_exists);
    ASSERT_TRUE(local.config_error);
    EXPECT_TRUE(local.config_error->starts_with("Failed to read config file: "));
    fs::remove_all(root / "work" / ".tavrel.toml");

    auto s = sources();
    s.config_path = [] {
        return core::Result<fs::path>(
            core::fail(core::CoreError::config("Could not determine config directory")));
    };
    auto unknown = build_doctor_context(std::move(s), false);
    EXPECT_FALSE(unknown.config_file);
    EXPECT_EQ(unknown.config_source, "global");
    EXPECT_EQ(unknown.config_location_error,
              "Configuration error: Could not determine config directory");
    fs::remove_all(root);
}

TEST(DetailsWriter, LineShapes) {
    auto details = json::parse(R"({"path":"C:\\x","extra":null,"items":[1,{"a":true}],"n":2.5})");
    ASSERT_TRUE(details);
    std::ostringstream out;
    write_details(out, *details, 5);
    EXPECT_EQ(out.str(), "     path: C:\\x\n"
                         "     items:\n"
                         "       - 1\n"
                         "       -\n"
                         "         a: true\n"
                         "     n: 2.5\n");
    std::ostringstream bare;
    write_details(bare, json::Value("just text"), 5);
    EXPECT_EQ(bare.str(), "     just text\n");
    std::ostringstream empty;
    write_details(empty, json::Object{{"list", json::Array{}}}, 5);
    EXPECT_EQ(empty.str(), "     list:\n");
    EXPECT_EQ(scalar_text(json::Value(nullptr)), "null");
    EXPECT_EQ(scalar_text(json::Value("q\"")), "q\"");
}

} // namespace
} // namespace report_test
} // namespace tavrel::doctor
