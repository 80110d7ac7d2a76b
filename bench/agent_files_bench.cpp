// REGISTER_MS: registering the server into a 45 MB `.claude.json` (an agent's file after months of
// use: thousands of projects, each with its prompt history), the whole read, check, change,
// write and replace. The target is well under a second: half of one; REGISTER_PEAK_MB, the
// registering process's peak memory, stays within three times the file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "onboarding/agent_files.hpp"
#include "platform/file_ops.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = tavrel::codec::json;
using Clock = std::chrono::steady_clock;

constexpr long long k_limit_ms = 500;
// The text read, the edited text and the written copy's buffers.
constexpr double k_limit_times_the_file = 3.0;
constexpr std::size_t k_target_bytes = 41u << 20;

// Words of the prompts people type: escapes, non-ASCII text, quotes.
constexpr const char* k_words[] = {
    "fix",     "the",         "bug",       "in",          "r\u00e9sum\u00e9", "parser",
    "\u2192",  "please",      "add",       "tests",       "\U0001F600",       "\"quoted\"",
    "C:\\src", "line\nbreak", "tab\there", "\x1b[31mred", "\u4e2d\u6587",     "\u2026",
};

// A document shaped like the agent's own: settings at the top, then one object per project.
std::string claude_json() {
    unsigned state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    auto sentence = [&](unsigned words) {
        std::string out;
        for (unsigned i = 0; i < words; ++i) {
            out += i == 0 ? "" : " ";
            out += k_words[(next() >> 8) % std::size(k_words)];
        }
        return out;
    };
    json::Object root;
    root.append("numStartups", 1234);
    root.append("firstStartTime", "2024-05-01T10:00:00.000Z");
    root.append("cachedChangelog", sentence(3000));
    auto project_value = [&](int project) {
        json::Array history;
        for (int entry = 0; entry < 50; ++entry) {
            history.push_back(json::Object{{"display", sentence(20 + (next() >> 8) % 60)},
                                           {"pastedContents", json::Object{}}});
        }
        return json::Value(json::Object{{"allowedTools", json::Array{}},
                                        {"history", std::move(history)},
                                        {"mcpServers", json::Object{}},
                                        {"hasTrustDialogAccepted", true},
                                        {"lastCost", (next() >> 8) / 1e6},
                                        {"lastAPIDuration", static_cast<int>(next() >> 16)},
                                        {"exampleFilesGeneratedAt", 1717000000000LL + project}});
    };
    // As many projects as make the size, judged by the first one.
    const std::size_t per_project = json::write_pretty(project_value(0)).size();
    json::Object projects;
    for (std::size_t project = 0; project * per_project < k_target_bytes; ++project) {
        projects.append("/home/user/src/project-" + std::to_string(project),
                        project_value(static_cast<int>(project)));
    }
    root.append("projects", std::move(projects));
    const std::string text = json::write_pretty(json::Value(std::move(root)));
    return text;
}

} // namespace

// The registration itself, as `init` runs it: in a process of its own, started afresh, so its
// memory is all new (a forked child would copy the generator's pages as it wrote to them).
int register_into(const char* file) {
    auto merged = tavrel::onboarding::merge_mcp_servers_json(
        "tavrel", file, tavrel::onboarding::plain_server_entry(), "claude");
    if (!merged)
        std::fprintf(stderr, "merge failed: %s\n", merged.error().to_string().c_str());
    return merged ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--register")
        return register_into(argv[2]);
    char pattern[] = "/tmp/tavrel-bench-agent-files.XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path folder = pattern;
    const fs::path file = folder / ".claude.json";
    const std::string text = claude_json();
    long long best = -1;
    double peak_mb = 0;
    for (int run = 0; run < 3; ++run) {
        {
            auto created = tavrel::platform::NewFile::create(file);
            if (!created || created->write_all(text) || created->close())
                return 1;
        }
        const auto start = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string path = file.string();
            ::execl("/proc/self/exe", "tavrel-bench-agent-files", "--register", path.c_str(),
                    static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || status != 0)
            return 1;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        best = best < 0 || ms < best ? ms : best;
        // ru_maxrss is in KiB on Linux.
        peak_mb = std::max(peak_mb, static_cast<double>(usage.ru_maxrss) / 1024.0);
        fs::remove(file);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::printf("registration into a %zu MB .claude.json, best of 3\n", text.size() >> 20);
    std::printf("REGISTER_MS %lld\n", best);
    std::printf("REGISTER_PEAK_MB %.1f\n", peak_mb);
    std::printf("%s REGISTER_MS is below %lld\n", best < k_limit_ms ? "PASS" : "FAIL", k_limit_ms);
    const double file_mb = static_cast<double>(text.size()) / (1 << 20);
    const bool within = peak_mb <= k_limit_times_the_file * file_mb;
    std::printf("%s REGISTER_PEAK_MB is within %.0fx the %.0f MB file\n", within ? "PASS" : "FAIL",
                k_limit_times_the_file, file_mb);
    return best < k_limit_ms && within ? 0 : 1;
}
