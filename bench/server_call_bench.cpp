// Whole tools/call answers of a `tavrel mcp` of this build, its GitHub or Slack context on a
// loopback stand-in: each call timed from its request line to the last byte of its answer line.
//   JOB_LOG_CALL_CURL_X  get_job_logs of a 100 MB log (its default view), in multiples of the
//                        time the `curl` command takes to fetch the same log into /dev/null (at
//                        most 2; the best of five fresh servers against the best of five
//                        fetches, taken in turn). The answer's size and digest are printed beside
//                        it, so that a change of speed shows whether it changed the answer too.
//   DIFF_CHUNKS_<agent>  get_merge_request_diffs of a pull request of 300 files (2.1 MB of
//                        patches, three pages of GitHub's list) read chunk by chunk to the last,
//                        as the agent's answer cap cuts it: the readings of the file list the
//                        stand-in served (at most 1 for the whole read), the time of all the
//                        calls and a digest of their answers.
//   COMMENT_CHUNKS_<agent>  350 comments of 1.8 KB (0.6 MB, four pages of GitHub's list) read
//                        chunk by chunk to the last as the agent's cap cuts them, by each tool
//                        that shows them: get_issue_comments, get_issue (the issue and its
//                        comments) and get_merge_request_discussions (a pull request's reviews,
//                        review threads and comments, the first two empty), each from a fresh
//                        server and stand-in. Lines: one walk of the pages for all the chunks (a
//                        reading of each list's first page, a request for each page, counted at
//                        the stand-in) and every comment in exactly one chunk.
//   SLACK_FIRST_CALL     a fresh server's first get_chat_messages of a chat of 20 authors its
//                        cache does not know, all named by the workspace's member list: within
//                        1 s, one read of the history, none of the authors shown by the id;
//                        then a call for another chat of the same authors right after, within
//                        the history's pacing (1.2 s) and 0.5 s. The requests are counted by
//                        method at the stand-in and printed.
//   SLACK_FIRST_CALL_STRANGERS  the same chats, written by authors the member list does not
//                        name; users.info names every fourth and answers user_not_found for the
//                        others. Calls one after another, each printed with its time, requests
//                        by method and authors shown by the id: each within the lookup's 5 s
//                        and 0.5 s, no id asked for twice, and the calls come to one that reads
//                        the history alone, within the history's pacing and 0.5 s.
// Each prints its figures and PASS or FAIL. A first argument runs only the cases whose names
// begin with it. The program measured is this build's, or the one BENCH_PROGRAM names (an older
// build, to set its figures beside these).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_log.hpp"
#include "server_child.hpp"
#include "support/raw_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::testing::raw_head;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;
using tavrel::testing::send_all;

bool g_failed = false;

void verdict(bool pass, const std::string& what) {
    std::printf("%s %s\n", pass ? "PASS" : "FAIL", what.c_str());
    g_failed = g_failed || !pass;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// FNV-1a of the bytes: the same answer before and after a change reads the same.
std::uint64_t digest(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

using Environment = std::vector<std::pair<const char*, std::string>>;

const char* program() {
    const char* named = std::getenv("BENCH_PROGRAM");
    return named != nullptr && *named != 0 ? named : TAVREL_PROGRAM;
}

// The default context's GitHub section on `url`.
Environment github_context(const std::string& url) {
    return {{"TAVREL_CONTEXTS_DEFAULT_GITHUB_OWNER", "acme"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_REPO", "widgets"},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_URL", url},
            {"TAVREL_CONTEXTS_DEFAULT_GITHUB_TOKEN", "ghp_bench"}};
}

// A fresh home and no stored configuration or keychain, then the context's variables.
Environment server_environment(const std::filesystem::path& home, const Environment& context) {
    Environment out = {
        {"HOME", home.string()}, {"TAVREL_SKIP_KEYCHAIN", "1"}, {"TAVREL_NO_CONFIG", "1"}};
    out.insert(out.end(), context.begin(), context.end());
    return out;
}

// A `tavrel mcp` whose default context is `context` (github_context, a Slack section),
// introduced as `client`; its answer lines are read whole.
class Server {
  public:
    Server(const std::string& name, const Environment& context, std::string client)
        : m_name(name), m_client(std::move(client)), m_home("tavrel-bench-call-", name),
          m_child(program(), {"mcp"}, server_environment(m_home.path(), context)) {}

    bool send(std::string_view line) { return m_child.send(line); }

    // The next whole line, or none once the output ends or two minutes pass.
    std::optional<std::string> read_line() {
        std::string line;
        const auto keep = [&line](std::string_view piece) { line.append(piece); };
        if (!m_child.read_line(keep, Clock::now() + std::chrono::minutes(2)))
            return std::nullopt;
        return line;
    }

    std::optional<std::string> answer_to(int id) {
        const std::string mark = "\"id\":" + std::to_string(id) + ",";
        while (auto line = read_line())
            if (line->find(mark) != std::string::npos)
                return line;
        return std::nullopt;
    }

    // The handshake and a first tools/list; a FAIL line when they do not come.
    bool start_session() {
        send(tavrel::bench::session_start(m_client));
        const bool started = answer_to(1) && answer_to(2);
        if (!started)
            verdict(false, m_name + ": no session");
        return started;
    }

  private:
    std::string m_name;
    std::string m_client;
    tavrel::bench::Home m_home;
    tavrel::bench::ServerChild m_child;
};

std::string call_line(int id, std::string_view tool, std::string_view arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
           R"(","arguments":)" + std::string(arguments) + "}}\n";
}

// ---------------------------------------------------------------------------------------------
// A job log against curl

// The seconds the curl command takes to fetch the URL into nothing, or none when it cannot be
// run here.
std::optional<double> curl_seconds(const std::string& url) {
    const std::string command =
        "curl --silent --show-error --fail --noproxy '*' --output /dev/null '" + url + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return seconds_since(start);
}

// Rounds of a curl fetch and a call in turn, the best of each: a busy moment of the machine then
// slows one of each kind, not all of one.
constexpr int k_rounds = 5;

void job_log_against_curl() {
    const std::string name = "JOB_LOG_CALL_CURL_X";
    const std::string log = tavrel::bench::make_build_log(100'000'000);
    const std::string reply_head = raw_head("text/plain", log.size());
    RawPeer github([&](int fd, const RawRequest& request) {
        if (request.target.find("/actions/jobs/") == std::string::npos)
            return send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}");
        return send_all(fd, reply_head) && send_all(fd, log);
    });
    std::optional<double> fetched;
    double best = 0;
    std::string answer;
    for (int round = 0; round < k_rounds; ++round) {
        const auto fetch = curl_seconds(github.url("/repos/acme/widgets/actions/jobs/1/logs"));
        if (!fetch) {
            std::printf("%s skipped: curl cannot be run here\n", name.c_str());
            return;
        }
        fetched = fetched ? std::min(*fetched, *fetch) : *fetch;
        Server server(name, github_context(github.url()), "bench");
        if (!server.start_session())
            return;
        const auto sent = Clock::now();
        server.send(call_line(3, "get_job_logs", R"({"jobId":"1"})"));
        auto got = server.answer_to(3);
        const double took = seconds_since(sent);
        if (!got || got->find("\"isError\":true") != std::string::npos) {
            verdict(false, name + ": " + (got ? got->substr(0, 200) : "no answer"));
            return;
        }
        best = round == 0 ? took : std::min(best, took);
        answer = std::move(*got);
    }
    const double times = best / *fetched;
    std::printf("%s %.2f (limit 2.0; the call %.3f s, curl's fetch %.3f s; answer %zu bytes, "
                "digest %016llx)\n",
                name.c_str(), times, best, *fetched, answer.size(),
                static_cast<unsigned long long>(digest(answer)));
    verdict(times <= 2.0, name + " a 100 MB job log through the whole call within 2x curl");
}

// ---------------------------------------------------------------------------------------------
// Every chunk of a pull request's diffs

constexpr int k_files = 300;
constexpr int k_page = 100;

// File `i` as GitHub lists it, with a patch of some 7 KB of hunks.
std::string file_entry(int i) {
    std::string patch;
    for (int hunk = 0; patch.size() < 7'000; ++hunk) {
        patch += "@@ -" + std::to_string(hunk * 40 + 1) + ",6 +" + std::to_string(hunk * 40 + 1) +
                 ",7 @@ fn handler_" + std::to_string(hunk) + "()\\n";
        patch += "     let request = parse(input)?;\\n     let limit = config.limit();\\n";
        patch += "-    let answer = run(request, limit);\\n";
        patch += "+    let answer = run(request, limit).await?;\\n";
        patch += "+    metrics::record(\\\"handler_" + std::to_string(i) + "\\\", &answer);\\n";
        patch += "     respond(answer)\\n }\\n";
    }
    const std::string filename = "src/module_" + std::to_string(i) + "/handler.rs";
    return R"({"sha":"abc","filename":")" + filename +
           R"(","status":"modified","additions":60,"deletions":20,"changes":80,"patch":")" + patch +
           "\"}";
}

// A GitHub list, page by page as GitHub serves it (k_page items a page); its first page asked for
// is a reading of the whole list.
struct ListPages {
    std::vector<std::string> pages;
    std::size_t bytes = 0;
    std::atomic<int> readings{0};
    std::atomic<int> requests{0};

    template <class Entry> ListPages(int count, const Entry& entry) {
        for (int first = 0; first == 0 || first < count; first += k_page) {
            std::string page = "[";
            for (int i = first; i < std::min(count, first + k_page); ++i) {
                if (i != first)
                    page += ',';
                page += entry(i);
            }
            page += "]";
            bytes += page.size();
            pages.push_back(std::move(page));
        }
    }
};

// A loopback GitHub serving the lists and the objects set up before its first request, each at
// its path, a list with the link to its next page.
class GitHubStandIn {
  public:
    GitHubStandIn()
        : m_peer([this](int fd, const RawRequest& request) { return answer(fd, request); }) {}

    template <class Entry> ListPages& list(std::string path, int count, const Entry& entry) {
        m_lists.push_back({std::move(path), std::make_unique<ListPages>(count, entry)});
        return *m_lists.back().second;
    }
    void object(std::string path, std::string body) {
        m_objects.emplace_back(std::move(path), std::move(body));
    }
    [[nodiscard]] std::string url() const { return m_peer.url(); }

    // What the lists served: their pages and bytes, the requests for them, and the most readings
    // of any one.
    struct Walk {
        int pages = 0;
        std::size_t bytes = 0;
        int requests = 0;
        int most_readings = 0;
    };
    [[nodiscard]] Walk walk() const {
        Walk out;
        for (const auto& [path, list] : m_lists) {
            out.pages += static_cast<int>(list->pages.size());
            out.bytes += list->bytes;
            out.requests += list->requests.load();
            out.most_readings = std::max(out.most_readings, list->readings.load());
        }
        return out;
    }

  private:
    bool answer(int fd, const RawRequest& request) {
        const std::string& target = request.target;
        const std::string path = target.substr(0, target.find('?'));
        for (const auto& [at, body] : m_objects)
            if (at == path)
                return send_all(fd, raw_head("application/json", body.size()) + body);
        for (const auto& [at, list] : m_lists)
            if (at == path)
                return page(fd, target, at, *list);
        return send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}");
    }

    bool page(int fd, const std::string& target, const std::string& path, ListPages& list) {
        ++list.requests;
        const auto at = target.find("&page=");
        const std::size_t number = std::max<std::size_t>(
            at == std::string::npos ? 1 : std::stoul(target.substr(at + 6)), 1);
        if (number == 1)
            ++list.readings;
        const std::string& page = list.pages[std::min(number, list.pages.size()) - 1];
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\n";
        if (number < list.pages.size())
            head += "Link: <" + m_peer.url(path + "?per_page=100&page=") +
                    std::to_string(number + 1) + ">; rel=\"next\"\r\n";
        return send_all(fd, head + "\r\n") && send_all(fd, page);
    }

    std::vector<std::pair<std::string, std::unique_ptr<ListPages>>> m_lists;
    std::vector<std::pair<std::string, std::string>> m_objects;
    // Last: it serves until it is gone, before the lists it reads.
    RawPeer m_peer;
};

// "[chunks] ... in M chunks:" at the head of an answer's text: M, or 0 without one.
std::uint64_t chunk_count(const std::string& line) {
    static const std::regex header(R"(\[chunks\] [^\\"]* in (\d+) chunks:)");
    std::smatch m;
    return std::regex_search(line, m, header) ? std::stoull(m[1].str()) : 0;
}

// Every chunk of one call's answer, read in turn as an agent reads them.
struct ChunkedReading {
    std::uint64_t chunks = 0;
    std::size_t bytes = 0;
    std::uint64_t digest = 0;
    double seconds = 0;
};

// The call of `tool` with `arguments` (an object's members, without braces), then each chunk its
// first answer names; `seen` is given every answer line. None, after a FAIL line, when an answer
// does not come or is an error.
template <class Seen>
std::optional<ChunkedReading> read_every_chunk(Server& server, const std::string& name,
                                               std::string_view tool, const std::string& arguments,
                                               const Seen& seen) {
    ChunkedReading out;
    const auto started = Clock::now();
    for (std::uint64_t chunk = 1; chunk == 1 || chunk <= out.chunks; ++chunk) {
        const int id = 2 + static_cast<int>(chunk);
        server.send(call_line(id, tool,
                              "{" + arguments +
                                  (chunk == 1 ? "" : ",\"chunk\":" + std::to_string(chunk)) + "}"));
        const auto got = server.answer_to(id);
        if (!got || got->find("\"isError\":true") != std::string::npos) {
            verdict(false, name + ": chunk " + std::to_string(chunk) + ": " +
                               (got ? got->substr(0, 200) : "no answer"));
            return std::nullopt;
        }
        if (chunk == 1)
            out.chunks = chunk_count(*got);
        out.bytes += got->size();
        out.digest = out.digest * 31 + digest(*got);
        seen(*got);
    }
    out.seconds = seconds_since(started);
    return out;
}

// How often each of `count` marks, mark(i), stands in the answers given to `count_in`.
template <class Mark> struct MarkCounts {
    std::vector<int> times;
    Mark mark;

    MarkCounts(int count, Mark marking)
        : times(static_cast<std::size_t>(count), 0), mark(marking) {}
    void count_in(const std::string& line) {
        for (std::size_t i = 0; i < times.size(); ++i)
            for (auto at = line.find(mark(static_cast<int>(i))); at != std::string::npos;
                 at = line.find(mark(static_cast<int>(i)), at + 1))
                ++times[i];
    }
    [[nodiscard]] int shown() const {
        return static_cast<int>(std::ranges::count_if(times, [](int n) { return n > 0; }));
    }
    [[nodiscard]] int shown_once() const { return static_cast<int>(std::ranges::count(times, 1)); }
};

void diff_chunks(const char* agent, const char* client) {
    const std::string name = std::string("DIFF_CHUNKS_") + agent;
    GitHubStandIn github;
    const ListPages& listed = github.list("/repos/acme/widgets/pulls/1/files", k_files, file_entry);
    Server server(name, github_context(github.url()), client);
    if (!server.start_session())
        return;
    MarkCounts files(k_files,
                     [](int i) { return "src/module_" + std::to_string(i) + "/handler.rs"; });
    const auto read = read_every_chunk(server, name, "get_merge_request_diffs", R"("key":"pr#1")",
                                       [&](const std::string& line) { files.count_in(line); });
    if (!read)
        return;
    std::printf(
        "%s: %.1f MB of diffs in %llu chunks, %d of %d files shown, %zu bytes answered; "
        "%d readings of the file list (%d requests), %.3f s in all; answers' digest %016llx\n",
        name.c_str(), static_cast<double>(listed.bytes) / 1e6,
        static_cast<unsigned long long>(read->chunks), files.shown(), k_files, read->bytes,
        listed.readings.load(), listed.requests.load(), read->seconds,
        static_cast<unsigned long long>(read->digest));
    verdict(read->chunks > 1, name + " the diffs come in chunks");
    verdict(listed.readings.load() == 1, name + " every chunk from one reading of the provider");
}

// ---------------------------------------------------------------------------------------------
// Every chunk of an issue's comments

constexpr int k_comments = 350;

// "[c-0042]": the mark comment 42's text begins with, found once in whatever shows it.
std::string comment_mark(int i) {
    char mark[16];
    std::snprintf(mark, sizeof mark, "[c-%04d]", i);
    return mark;
}

// Comment `i` as GitHub lists it: some 1.8 KB of prose in three paragraphs after its mark.
std::string comment_entry(int i) {
    std::string body = comment_mark(i);
    for (int paragraph = 0; paragraph < 3; ++paragraph) {
        body += paragraph == 0 ? " " : "\\n\\n";
        for (int sentence = 0; sentence < 5; ++sentence)
            body += "The retry loop in the worker still holds the lease while it sleeps, so "
                    "a second worker waits on it. ";
    }
    return R"({"id":)" + std::to_string(5000 + i) + R"(,"body":")" + body +
           R"(","user":{"login":"reviewer)" + std::to_string(i % 7) + R"(","id":)" +
           std::to_string(70 + i % 7) +
           R"(},"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})";
}

// The issue and pull request 1 as GitHub gives them.
std::string issue_object(std::string_view kind) {
    return R"({"id":9001,"number":1,"title":"The worker holds its lease while it sleeps",)"
           R"("state":"open","body":"Seen on the )" +
           std::string(kind) +
           R"( side first.","user":{"login":"octo","id":7},"labels":[],"assignees":[],)"
           R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z",)"
           R"("html_url":"https://github.com/acme/widgets/issues/1"})";
}

// A tool that shows the issue's comments, and the GitHub it reads them from.
struct CommentReader {
    const char* tool;
    const char* arguments;
    void (*set_up)(GitHubStandIn& github);
};

void comment_chunks(const char* agent, const char* client) {
    const std::string name = std::string("COMMENT_CHUNKS_") + agent;
    const auto comments_only = [](GitHubStandIn& github) {
        github.list("/repos/acme/widgets/issues/1/comments", k_comments, comment_entry);
    };
    const auto with_the_issue = [](GitHubStandIn& github) {
        github.object("/repos/acme/widgets/issues/1", issue_object("issue"));
        github.list("/repos/acme/widgets/issues/1/comments", k_comments, comment_entry);
    };
    // Its reviews and review threads are empty lists: the conversation is all comments.
    const auto pull_request = [](GitHubStandIn& github) {
        github.list("/repos/acme/widgets/pulls/1/reviews", 0, comment_entry);
        github.list("/repos/acme/widgets/pulls/1/comments", 0, comment_entry);
        github.list("/repos/acme/widgets/issues/1/comments", k_comments, comment_entry);
    };
    for (const CommentReader& reader : {
             CommentReader{"get_issue_comments", R"("key":"gh#1")", comments_only},
             CommentReader{"get_issue", R"("key":"gh#1")", with_the_issue},
             CommentReader{"get_merge_request_discussions", R"("key":"pr#1")", pull_request},
         }) {
        const std::string what = name + " " + reader.tool;
        GitHubStandIn github;
        reader.set_up(github);
        Server server(name, github_context(github.url()), client);
        if (!server.start_session())
            return;
        MarkCounts comments(k_comments, comment_mark);
        const auto read =
            read_every_chunk(server, what, reader.tool, reader.arguments,
                             [&](const std::string& line) { comments.count_in(line); });
        if (!read)
            continue;
        const auto walk = github.walk();
        std::printf("%s: %d comments (%.1f MB, %d pages) in %llu chunks, %d shown, %d of them "
                    "once, %zu bytes answered; %d readings of each list (%d requests), %.3f s "
                    "in all; answers' digest %016llx\n",
                    what.c_str(), k_comments, static_cast<double>(walk.bytes) / 1e6, walk.pages,
                    static_cast<unsigned long long>(read->chunks), comments.shown(),
                    comments.shown_once(), read->bytes, walk.most_readings, walk.requests,
                    read->seconds, static_cast<unsigned long long>(read->digest));
        verdict(read->chunks > 1, what + " the comments come in chunks");
        verdict(walk.most_readings == 1 && walk.requests == walk.pages,
                what + " one walk of the comment pages for every chunk");
        verdict(comments.shown_once() == k_comments, what + " every comment in exactly one chunk");
    }
}

// ---------------------------------------------------------------------------------------------
// A Slack first call

constexpr int k_authors = 20;
// Slack's pacing of the history (its tier: fifty calls a minute) and what a call may take beside.
constexpr double k_history_pacing_s = 1.2;
constexpr double k_call_s = 0.5;
constexpr double k_first_call_s = 1.0;

std::string author_id(int i) {
    return "U0BENCH" + std::to_string(10 + i);
}
// "Writer 17.": no name is a part of another.
std::string author_name(int i) {
    return "Writer " + std::to_string(10 + i) + ".";
}

// Who the stand-in's workspace knows: the member list names all the authors, or none of them
// (they left, or write from another workspace of a shared channel) and users.info names every
// fourth and answers user_not_found for the others.
enum class Authors { Members, Strangers };

// A stand-in stranger users.info names.
bool named_by_info(int i) {
    return i % 4 == 0;
}

// A loopback Slack whose chats (C1, C2, ...) hold two messages of each of k_authors authors, and
// whose member list is one page of fifty members; the requests counted by method, and users.info's
// by the id asked for.
struct SlackStandIn {
    Authors authors;
    std::mutex mutex;
    std::map<std::string, int> requests;
    std::map<std::string, int> info_asked;
    RawPeer peer;

    explicit SlackStandIn(Authors known = Authors::Members)
        : authors(known),
          peer([this](int fd, const RawRequest& request) { return answer(fd, request); }) {}

    [[nodiscard]] std::map<std::string, int> counted() {
        const std::lock_guard lock(mutex);
        return requests;
    }
    // The ids users.info was asked for more than once.
    [[nodiscard]] int asked_again() {
        const std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(info_asked.begin(), info_asked.end(),
                                              [](const auto& asked) { return asked.second > 1; }));
    }

    // The value of a form body's pair, as sent (the ids and chats here need no decoding).
    static std::string form_value(const std::string& body, const std::string& name) {
        const std::string key = name + "=";
        const auto at = body.find(key);
        if (at == std::string::npos)
            return "";
        const auto from = at + key.size();
        return body.substr(from, body.find('&', from) - from);
    }

    static std::string history(std::string_view chat) {
        std::string reply = R"({"ok":true,"messages":[)";
        for (int i = 0; i < 2 * k_authors; ++i)
            reply += std::string(i == 0 ? "" : ",") + R"({"ts":"17124480)" +
                     std::to_string(10 + i) + R"(.000100","user":")" + author_id(i % k_authors) +
                     R"(","text":"Status of )" + std::string(chat) + ", item " + std::to_string(i) +
                     R"(: the release waits on review."})";
        return reply + R"(],"has_more":false})";
    }

    static std::string user(int i) {
        return R"({"id":")" + author_id(i) + R"(","name":"writer)" + std::to_string(10 + i) +
               R"(","profile":{"display_name":")" + author_name(i) + R"("}})";
    }

    [[nodiscard]] std::string members() const {
        const int first = authors == Authors::Members ? 0 : k_authors;
        std::string reply = R"({"ok":true,"members":[)";
        for (int i = first; i < first + k_authors + 30; ++i)
            reply += std::string(i == first ? "" : ",") + user(i);
        return reply + R"(],"response_metadata":{"next_cursor":""}})";
    }

    static std::string info(const std::string& body) {
        const std::string id = form_value(body, "user");
        for (int i = 0; i < k_authors; ++i)
            if (id == author_id(i) && named_by_info(i))
                return R"({"ok":true,"user":)" + user(i) + "}";
        return R"({"ok":false,"error":"user_not_found"})";
    }

    bool answer(int fd, const RawRequest& request) {
        const std::string method = request.target.substr(request.target.rfind('/') + 1);
        {
            const std::lock_guard lock(mutex);
            ++requests[method];
            if (method == "users.info")
                ++info_asked[request.body];
        }
        std::string body = R"({"ok":false,"error":"unknown_method"})";
        if (method == "conversations.history")
            body = history(form_value(request.body, "channel"));
        else if (method == "users.list")
            body = members();
        else if (method == "users.info")
            body = info(request.body);
        else if (method == "auth.test")
            body = R"({"ok":true,"team":"Acme","user":"tavrel","team_id":"T1","user_id":"U0"})";
        return send_all(fd, raw_head("application/json", body.size()) + body);
    }
};

// "conversations.history 1, users.list 1": the requests by method.
std::string by_method(const std::map<std::string, int>& requests) {
    std::string out;
    for (const auto& [method, count] : requests)
        out += (out.empty() ? "" : ", ") + method + " " + std::to_string(count);
    return out.empty() ? "none" : out;
}

// The authors of an answer whose names it does not show: shown by their ids.
int shown_as_ids(const std::string& answer) {
    int ids = 0;
    for (int i = 0; i < k_authors; ++i)
        ids += answer.find(author_name(i)) == std::string::npos ? 1 : 0;
    return ids;
}

struct ChatCall {
    double seconds;
    int ids_shown;
};

// One get_chat_messages of `chat`, timed from its request line to its answer; a FAIL line and
// none when it does not answer or answers an error.
std::optional<ChatCall> chat_call(Server& server, const std::string& name, int id,
                                  std::string_view chat) {
    const auto sent = Clock::now();
    server.send(
        call_line(id, "get_chat_messages", R"({"chat_id":")" + std::string(chat) + R"("})"));
    const auto got = server.answer_to(id);
    const double took = seconds_since(sent);
    if (!got || got->find("\"isError\":true") != std::string::npos) {
        verdict(false,
                name + ": " + std::string(chat) + ": " + (got ? got->substr(0, 200) : "no answer"));
        return std::nullopt;
    }
    return ChatCall{took, shown_as_ids(*got)};
}

int count_of(const std::map<std::string, int>& requests, const std::string& method) {
    const auto found = requests.find(method);
    return found == requests.end() ? 0 : found->second;
}

// What was asked between two countings, by method.
std::map<std::string, int> asked_between(const std::map<std::string, int>& before,
                                         const std::map<std::string, int>& after) {
    std::map<std::string, int> out;
    for (const auto& [method, count] : after)
        if (count > count_of(before, method))
            out[method] = count - count_of(before, method);
    return out;
}

Environment slack_context(SlackStandIn& slack) {
    return {{"TAVREL_CONTEXTS_DEFAULT_SLACK_URL", slack.peer.url("/api/")},
            {"TAVREL_CONTEXTS_DEFAULT_SLACK_TOKEN", "xoxb-bench"}};
}

void slack_first_call() {
    const std::string name = "SLACK_FIRST_CALL";
    SlackStandIn slack;
    Server server(name, slack_context(slack), "bench");
    if (!server.start_session())
        return;
    const auto before = slack.counted();
    const auto first = chat_call(server, name, 3, "C1");
    if (!first)
        return;
    const auto after_first = slack.counted();
    const auto second = chat_call(server, name, 4, "C2");
    if (!second)
        return;
    const auto after_second = slack.counted();
    const int first_reads = count_of(asked_between(before, after_first), "conversations.history");
    std::printf("%s: the session's start asked %s\n", name.c_str(), by_method(before).c_str());
    std::printf("%s: first call %.3f s (limit %.1f s), %d of %d authors shown as ids; requests "
                "so far: %s\n",
                name.c_str(), first->seconds, k_first_call_s, first->ids_shown, k_authors,
                by_method(after_first).c_str());
    std::printf("%s: a second call for another chat right after, %.3f s (limit %.1f s: the "
                "history's pacing %.1f s and %.1f s), %d of %d authors shown as ids; requests "
                "in all: %s\n",
                name.c_str(), second->seconds, k_history_pacing_s + k_call_s, k_history_pacing_s,
                k_call_s, second->ids_shown, k_authors, by_method(after_second).c_str());
    verdict(first->seconds <= k_first_call_s, name + " the first call within 1 s");
    verdict(first_reads == 1, name + " the first call reads the history once");
    verdict(first->ids_shown == 0, name + " the first call names all 20 authors");
    verdict(second->seconds <= k_history_pacing_s + k_call_s,
            name + " a second call within the history's pacing and 0.5 s");
    verdict(second->ids_shown == 0, name + " the second call names all 20 authors");
}

// The most time a call spends on names (the client's bound), and the most calls made in turn.
constexpr double k_name_lookup_s = 5.0;
constexpr int k_most_stranger_calls = 6;

// Authors the member list does not name: each is asked for by users.info, one at users.info's
// pace, across calls as the lookup's time allows. An id Slack answered user_not_found is not
// asked for again, so the calls come to an end of asking: then a call reads the history alone.
void slack_strangers() {
    const std::string name = "SLACK_FIRST_CALL_STRANGERS";
    SlackStandIn slack(Authors::Strangers);
    Server server(name, slack_context(slack), "bench");
    if (!server.start_session())
        return;
    int strangers_named = 0;
    for (int i = 0; i < k_authors; ++i)
        strangers_named += named_by_info(i) ? 1 : 0;
    bool within_bound = true;
    std::optional<ChatCall> settled;
    std::map<std::string, int> settled_asked;
    for (int call = 1; call <= k_most_stranger_calls && !settled; ++call) {
        const auto before = slack.counted();
        // A chat of its own each time: the session's answer to a call the same as an earlier one
        // refers to that one.
        const auto got = chat_call(server, name, 2 + call, "C" + std::to_string(call));
        if (!got)
            return;
        const auto asked = asked_between(before, slack.counted());
        std::printf("%s: call %d %.3f s, %d of %d authors shown as ids; requests: %s\n",
                    name.c_str(), call, got->seconds, got->ids_shown, k_authors,
                    by_method(asked).c_str());
        within_bound = within_bound && got->seconds <= k_name_lookup_s + k_call_s;
        if (count_of(asked, "users.info") == 0 && count_of(asked, "users.list") == 0) {
            settled = got;
            settled_asked = asked;
        }
    }
    const int again = slack.asked_again();
    std::printf("%s: ids users.info was asked for more than once: %d; requests in all: %s\n",
                name.c_str(), again, by_method(slack.counted()).c_str());
    verdict(within_bound, name + " every call within the lookup's 5 s and 0.5 s");
    verdict(again == 0, name + " no id is asked for twice: user_not_found is remembered");
    verdict(settled.has_value(), name + " the calls come to a call that asks for no name");
    if (!settled)
        return;
    verdict(count_of(settled_asked, "conversations.history") == 1 && settled_asked.size() == 1,
            name + " that call reads the history alone");
    verdict(settled->seconds <= k_history_pacing_s + k_call_s,
            name + " that call within the history's pacing and 0.5 s");
    verdict(settled->ids_shown == k_authors - strangers_named,
            name + " the authors users.info named are named, the others shown by the id");
}

} // namespace

int main(int argc, char** argv) {
    // A first argument runs only the cases whose names begin with it.
    const std::string_view only = argc > 1 ? argv[1] : "";
    if (std::string_view("JOB_LOG_CALL_CURL_X").starts_with(only))
        job_log_against_curl();
    if (std::string_view("SLACK_FIRST_CALL").starts_with(only))
        slack_first_call();
    if (std::string_view("SLACK_FIRST_CALL_STRANGERS").starts_with(only))
        slack_strangers();
    for (const auto& [agent, client] :
         {std::pair{"CLAUDE_CODE", "claude-code"}, std::pair{"OPENCODE", "opencode"},
          std::pair{"GEMINI_CLI", "gemini-cli-mcp-client"},
          std::pair{"CODEX", "codex-mcp-client"}}) {
        if ((std::string("DIFF_CHUNKS_") + agent).starts_with(only))
            diff_chunks(agent, client);
        if ((std::string("COMMENT_CHUNKS_") + agent).starts_with(only))
            comment_chunks(agent, client);
    }
    return g_failed ? 1 : 0;
}
