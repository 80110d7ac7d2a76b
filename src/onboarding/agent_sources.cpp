// The agent sources: where each agent keeps its sessions and how they are counted. Only
// metadata and listings are read, except Codex's history file; every failure counts as absence,
// and the walks that could grow with years of history are capped.
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "codec/json.hpp"
#include "onboarding/agents.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"

namespace tavrel::onboarding {
namespace {

namespace fs = std::filesystem;

// Bounds the transcripts counted, not the entries visited: folders and other files do not use it
// up. A count of exactly 20000 therefore means that many or more.
constexpr std::size_t k_claude_file_cap = 20000;
// Bounds the entries looked at, sessions or not, so the count may end below 5000 while later
// entries go unseen.
constexpr std::size_t k_copilot_entry_cap = 5000;
// Bounds the lines read, including those skipped as unusable. The session count is usually
// smaller, since it counts distinct ids.
constexpr std::size_t k_codex_line_cap = 200000;
// Bounds the sessions counted over all groups together, not per group.
constexpr std::uint64_t k_kimi_session_cap = 50000;

// Following links: a link to a folder counts.
bool is_folder(const fs::path& path) {
    // With an error code the call answers false instead of throwing, so a path that cannot be
    // looked at is simply no folder.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// By the listing: a link is not a folder, wherever it points.
bool listed_as_folder(const fs::directory_entry& entry) {
    // The link itself is examined, not its target. The recursive Claude walk depends on this: a
    // link pointing back up the tree would otherwise be entered again and again. A failed look
    // also answers false.
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Answers by the error code alone, so anything that can be looked at through its links counts, a
// folder as much as a file.
bool has_metadata(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// The text after the last dot, when that dot does not start the name.
std::string extension_of(const fs::path& path) {
    // "a.b.jsonl" gives "jsonl", while ".jsonl", "notes" and "notes." all give the empty text. The
    // dot is not part of the result and the case is kept, so callers compare with "jsonl", never
    // ".jsonl".
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

// Callers pass paths without first checking that they exist: a missing or unreadable one gives no
// time, which keep_latest then ignores.
std::optional<AgentTime> modified_at(const fs::path& path) {
    std::error_code ec;
    const auto stamp = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    // The file clock may count from an epoch of its own, so its stamp must be converted to the
    // system clock before the sign test below can mean "before 1970".
    const auto sys = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(stamp));
    // Times before 1970 are taken for a clock that was never set.
    if (sys.time_since_epoch().count() < 0)
        return std::nullopt;
    return sys;
}

// An absent candidate changes nothing and an absent `latest` takes the first time offered, so
// callers may feed times in any order, including listing order, which is unspecified.
void keep_latest(std::optional<AgentTime>& latest, const std::optional<AgentTime>& candidate) {
    if (candidate && (!latest || *candidate > *latest))
        latest = candidate;
}

// The readable entries of a folder, in listing order; stops at the first unreadable one or
// when `visit` says so.
template <class Visit> void for_each_entry(const fs::path& folder, Visit visit) {
    // A folder that is missing or cannot be opened yields no visits, which lets callers pass paths
    // they have not tested.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    // increment(ec) is used because a range-based for would advance with ++, which throws when the
    // listing fails midway. What was visited before such a failure stays counted.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return;
        // `visit` answers true to go on and false to stop. It ends only this listing, so a nested
        // walk has to tell the outer one by other means.
        if (!visit(*it))
            return;
    }
}

// Zero becomes "unknown", so an agent with no sessions and one whose sessions could not be listed
// are reported alike.
std::optional<std::uint64_t> count_or_absent(std::uint64_t count) {
    return count > 0 ? std::optional<std::uint64_t>(count) : std::nullopt;
}

// A folder with entries, all of them named `name` (an empty name matches none).
bool holds_only(const fs::path& folder, std::string_view name) {
    if (name.empty())
        return false;
    // Two flags are needed to tell an empty folder from a matching one. With `name` "config.toml",
    // a folder of just that file gives true; adding "history.jsonl" sets `other` and gives false;
    // an empty folder leaves `any` false and gives false.
    bool any = false;
    bool other = false;
    for_each_entry(folder, [&](const fs::directory_entry& entry) {
        any = true;
        other = entry.path().filename() != name;
        return !other;
    });
    return any && !other;
}

// A source whose presence is its program on PATH or its folder.
class FolderSource : public AgentSource {
  public:
    // The fixed sequence for every source: find the folder, note the paths, decide presence, then
    // count. Subclasses supply the steps and cannot change the order, as the method is final.
    DetectedAgent scan(const fs::path& home) const final {
        DetectedAgent agent;
        agent.id = std::string(id());
        agent.display_name = std::string(display_name());
        const fs::path folder = agent_folder(home);
        // Filled before the presence test, so an agent that is not found still reports where it
        // was looked for.
        agent.paths_checked = checked_paths(folder);
        if (!present(folder)) {
            agent.status = AgentStatus::NotFound;
            return agent;
        }
        agent.status = AgentStatus::Found;
        count_sessions(folder, agent);
        return agent;
    }

  protected:
    // Only computes the path; the folder need not exist. Some sources take it from the environment
    // instead of `home`.
    [[nodiscard]] virtual fs::path agent_folder(const fs::path& home) const = 0;
    // Serves the report only: neither the presence test nor the counting goes by this list.
    [[nodiscard]] virtual std::vector<fs::path> checked_paths(const fs::path& folder) const = 0;
    [[nodiscard]] virtual bool present(const fs::path& folder) const {
        // A program on PATH is enough, even without a folder. Otherwise the folder must exist and
        // hold something besides the registration file; an empty folder passes too, since
        // holds_only is false for it.
        return platform::find_program(id()).has_value() ||
               (is_folder(folder) && !holds_only(folder, registration_file()));
    }
    // The file `init` writes its registration into inside the agent's folder, if it does: a
    // folder holding that alone was made by an earlier registration, not by the agent.
    [[nodiscard]] virtual std::string_view registration_file() const { return {}; }
    // May run when the folder does not exist, because a program on PATH already makes the agent
    // present. Implementations leave `sessions` and `last_used` unset for what they cannot find.
    virtual void count_sessions(const fs::path& folder, DetectedAgent& agent) const = 0;
};

class ClaudeSource final : public FolderSource {
  public:
    std::string_view id() const override { return "claude"; }
    std::string_view display_name() const override { return "Claude Code"; }

  protected:
    fs::path agent_folder(const fs::path& home) const override { return home / ".claude"; }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "projects"};
    }
    // Makes two separate walks: a capped one through the whole tree for the count, then one over
    // the project folders for the last use, which is not cut short when the count reaches its cap.
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        const fs::path projects = folder / "projects";
        if (!is_folder(projects))
            return;
        std::uint64_t files = 0;
        std::vector<fs::path> stack = {projects};
        while (!stack.empty() && files < k_claude_file_cap) {
            // Moved out rather than referenced: the visit below pushes onto the same stack, which
            // may reallocate and would leave a reference dangling.
            const fs::path current = std::move(stack.back());
            stack.pop_back();
            for_each_entry(current, [&](const fs::directory_entry& entry) {
                if (listed_as_folder(entry))
                    stack.push_back(entry.path());
                else if (extension_of(entry.path()) == "jsonl")
                    ++files;
                // The cap is tested here to leave a large folder at once, and again in the outer
                // loop so that folders still on the stack are not opened.
                return files < k_claude_file_cap;
            });
        }
        agent.sessions = count_or_absent(files);
        // Only the transcripts directly inside each project folder tell the last use.
        for_each_entry(projects, [&](const fs::directory_entry& project) {
            // Links are followed here, unlike in the count above; the walk goes just one level
            // down, so a circular link cannot trap it.
            if (is_folder(project.path()))
                for_each_entry(project.path(), [&](const fs::directory_entry& entry) {
                    if (extension_of(entry.path()) == "jsonl")
                        keep_latest(agent.last_used, modified_at(entry.path()));
                    return true;
                });
            return true;
        });
    }
};

// A session takes one of two forms under session-state: a .jsonl file of its own, or a folder
// holding events.jsonl.
class CopilotSource final : public FolderSource {
  public:
    std::string_view id() const override { return "copilot"; }
    std::string_view display_name() const override { return "GitHub Copilot CLI"; }

  protected:
    // A .copilot folder with nothing but this file is not taken as a sign of the agent.
    std::string_view registration_file() const override { return "mcp-config.json"; }
    fs::path agent_folder(const fs::path& home) const override { return home / ".copilot"; }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "session-state"};
    }
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        std::uint64_t sessions = 0;
        std::size_t examined = 0;
        for_each_entry(folder / "session-state", [&](const fs::directory_entry& entry) {
            ++examined;
            // A link to a folder lands in this branch, as the listing does not call it a folder,
            // and then counts only if its own name ends in .jsonl.
            if (!listed_as_folder(entry)) {
                if (extension_of(entry.path()) == "jsonl") {
                    ++sessions;
                    keep_latest(agent.last_used, modified_at(entry.path()));
                }
            } else if (const fs::path events = entry.path() / "events.jsonl";
                       has_metadata(events)) {
                ++sessions;
                keep_latest(agent.last_used, modified_at(events));
            }
            // Tested after the entry is handled, so the 5000th is still counted before the walk
            // stops.
            return examined < k_copilot_entry_cap;
        });
        agent.sessions = count_or_absent(sessions);
    }
};

class CodexSource final : public FolderSource {
  public:
    std::string_view id() const override { return "codex"; }
    std::string_view display_name() const override { return "Codex CLI"; }

  protected:
    // edit_codex_config creates the folder and writes this file even where Codex was never used,
    // so the file alone must not count as Codex being present.
    std::string_view registration_file() const override { return "config.toml"; }
    fs::path agent_folder(const fs::path& home) const override { return home / ".codex"; }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "history.jsonl"};
    }
    // Sessions are not files here but ids repeated across the lines of one history file, which is
    // read line by line so that its size does not matter to memory.
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        std::ifstream in(folder / "history.jsonl", std::ios::binary);
        if (!in)
            return;
        // A session may have many lines, so ids are gathered in a set: lines with ids a, a and b
        // count as two sessions.
        std::set<std::string, std::less<>> ids;
        std::int64_t latest = 0;
        std::string line;
        for (std::size_t n = 0; n < k_codex_line_cap && std::getline(in, line); ++n) {
            // The file is opened in binary mode, so a line ending in CR LF keeps its CR after
            // getline and loses it here.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A line that is not text ends the reading, keeping what was counted before it.
            if (!platform::is_valid_utf8(line))
                break;
            // A line that does not parse or is not an object is passed over and reading goes on,
            // unlike one of invalid UTF-8, which ends it.
            const auto value = codec::json::parse(line);
            if (!value || !value->is_object())
                continue;
            // The id and the time are taken independently: a line with only one of them still
            // contributes that one.
            if (const auto* id = value->find("session_id"); id && id->is_string())
                ids.insert(id->as_string());
            if (const auto* ts = value->find("ts");
                ts && ts->is_uint() && ts->as_uint() <= 9223372036854775807ULL)
                latest = std::max(latest, static_cast<std::int64_t>(ts->as_uint()));
        }
        agent.sessions = count_or_absent(ids.size());
        // `latest` is still 0 when no line gave a usable time, and `last_used` then stays unset.
        // The value counts seconds since 1970: 1700000000 is a moment in November 2023.
        if (latest >= 1)
            agent.last_used = AgentTime(std::chrono::seconds(latest));
    }
};

// Sessions lie two levels down, as sessions/{group}/{session}/context.jsonl; a session folder
// without that file is not counted.
class KimiSource final : public FolderSource {
  public:
    std::string_view id() const override { return "kimi"; }
    std::string_view display_name() const override { return "Kimi Code CLI"; }

  protected:
    std::string_view registration_file() const override { return "mcp.json"; }
    fs::path agent_folder(const fs::path& home) const override {
        // Set counts, even to the empty text.
        if (auto value = platform::env_value("KIMI_SHARE_DIR"))
            return fs::path(*value);
        return home / ".kimi";
    }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "sessions"};
    }
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        std::uint64_t sessions = 0;
        bool capped = false;
        for_each_entry(folder / "sessions", [&](const fs::directory_entry& group) {
            if (is_folder(group.path()))
                for_each_entry(group.path(), [&](const fs::directory_entry& session) {
                    // Returning false ends this group only, so `capped` carries the stop to the
                    // outer walk. The test comes before counting, which keeps the total from
                    // passing the cap.
                    if (sessions >= k_kimi_session_cap) {
                        capped = true;
                        return false;
                    }
                    const fs::path context = session.path() / "context.jsonl";
                    if (is_folder(session.path()) && has_metadata(context)) {
                        ++sessions;
                        keep_latest(agent.last_used, modified_at(context));
                    }
                    return true;
                });
            return !capped;
        });
        agent.sessions = count_or_absent(sessions);
    }
};

class CursorSource final : public FolderSource {
  public:
    std::string_view id() const override { return "cursor"; }
    std::string_view display_name() const override { return "Cursor"; }

  protected:
    fs::path agent_folder(const fs::path& home) const override {
        // Tried ahead of the platform branches, so APPDATA decides on any system where it is set.
        if (auto value = platform::env_value("APPDATA"))
            return fs::path(*value) / "Cursor";
#ifdef _WIN32
        return home / "AppData/Roaming" / "Cursor";
#else
        // Cursor keeps its user data in the configuration folder here.
        if (auto config = platform::env_value("XDG_CONFIG_HOME");
            config && !config->empty() && fs::path(*config).is_absolute())
            return fs::path(*config) / "Cursor";
        // Reached when XDG_CONFIG_HOME is unset, empty or relative; the XDG rules have relative
        // values ignored.
        return home / ".config" / "Cursor";
#endif
    }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "User/workspaceStorage"};
    }
    // Each workspace folder stands for one session, so the figure is the number of workspaces
    // opened, not of conversations.
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        const fs::path storage = folder / "User/workspaceStorage";
        std::uint64_t workspaces = 0;
        for_each_entry(storage, [&](const fs::directory_entry& entry) {
            if (listed_as_folder(entry))
                ++workspaces;
            // Asked of every entry, folder or not: where there is no state.vscdb below it,
            // modified_at gives nothing and the latest time stands.
            keep_latest(agent.last_used, modified_at(entry.path() / "state.vscdb"));
            return true;
        });
        agent.sessions = count_or_absent(workspaces);
    }
};

class GeminiSource final : public FolderSource {
  public:
    std::string_view id() const override { return "gemini"; }
    std::string_view display_name() const override { return "Gemini CLI"; }

  protected:
    fs::path agent_folder(const fs::path& home) const override { return home / ".gemini"; }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "history", folder / "state.json", folder / "settings.json"};
    }
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        std::uint64_t sessions = 0;
        for_each_entry(folder / "history", [&](const fs::directory_entry& entry) {
            if (listed_as_folder(entry))
                ++sessions;
            return true;
        });
        agent.sessions = count_or_absent(sessions);
        // The folder's own time serves as a fallback when neither file exists. It also competes
        // with theirs, since the newest of the three wins.
        for (const fs::path& path : {folder / "state.json", folder / "settings.json", folder})
            keep_latest(agent.last_used, modified_at(path));
    }
};

class AntigravitySource final : public FolderSource {
  public:
    std::string_view id() const override { return "antigravity"; }
    std::string_view display_name() const override { return "Antigravity"; }

  protected:
    fs::path agent_folder(const fs::path& home) const override {
        return home / ".gemini/antigravity";
    }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "conversations"};
    }
    // It has no program of its own: a folder with anything in it is the sign.
    bool present(const fs::path& folder) const override {
        // Replaces the default test, so neither a program on PATH nor an empty folder makes this
        // agent present.
        if (!is_folder(folder))
            return false;
        std::error_code ec;
        const fs::directory_iterator it(folder, ec);
        // One step of the listing is enough: an iterator equal to the default one is at its end,
        // meaning the folder is empty. A folder that cannot be opened counts as absent.
        return !ec && it != fs::directory_iterator();
    }
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        std::uint64_t conversations = 0;
        for_each_entry(folder / "conversations", [&](const fs::directory_entry& entry) {
            // Goes by the name alone; the conversation files are never opened.
            if (extension_of(entry.path()) == "pb") {
                ++conversations;
                keep_latest(agent.last_used, modified_at(entry.path()));
            }
            return true;
        });
        agent.sessions = count_or_absent(conversations);
    }
};

class OpenCodeSource final : public FolderSource {
  public:
    std::string_view id() const override { return "opencode"; }
    std::string_view display_name() const override { return "OpenCode"; }

  protected:
    // Its data folder, the XDG one on every system.
    fs::path agent_folder(const fs::path& home) const override {
        if (auto data = platform::env_value("XDG_DATA_HOME");
            data && !data->empty() && fs::path(*data).is_absolute())
            return fs::path(*data) / "opencode";
        return home / ".local" / "share" / "opencode";
    }
    std::vector<fs::path> checked_paths(const fs::path& folder) const override {
        return {folder, folder / "opencode.db", folder / "opencode.db-wal"};
    }
    // Its sessions live in an SQLite database, which is not read: the database's last change is
    // the last use, and the session count stays unknown.
    void count_sessions(const fs::path& folder, DetectedAgent& agent) const override {
        // In write-ahead mode SQLite puts new commits in the -wal file first, so the main file's
        // time can lag behind the real last use. The newer of the two is kept.
        for (const fs::path& path : {folder / "opencode.db", folder / "opencode.db-wal"})
            keep_latest(agent.last_used, modified_at(path));
    }
};

} // namespace

// Builds fresh sources on each call and hands their ownership to the caller. The order of the
// lines below is the order in which the caller receives the agents.
std::vector<std::unique_ptr<AgentSource>> agent_sources() {
    std::vector<std::unique_ptr<AgentSource>> sources;
    sources.push_back(std::make_unique<ClaudeSource>());
    sources.push_back(std::make_unique<CopilotSource>());
    sources.push_back(std::make_unique<CodexSource>());
    sources.push_back(std::make_unique<KimiSource>());
    sources.push_back(std::make_unique<CursorSource>());
    sources.push_back(std::make_unique<GeminiSource>());
    sources.push_back(std::make_unique<AntigravitySource>());
    sources.push_back(std::make_unique<OpenCodeSource>());
    return sources;
}

} // namespace tavrel::onboarding
