// The cache manager: opening and its clean-up, store, get, peek and remove, failures that must
// leave the index truthful, a crash part-way, and two processes sharing one folder.
#include "assets/manager.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/crypto.hpp"
#include "platform/file_ops.hpp"
#include "platform/scoped_env.hpp"
#include "temp_folder.hpp"

namespace tavrel::assets {
namespace manager_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Copies the characters without a terminating zero. A temporary made inside the store call lives
// until that call has returned; a request that is kept in a variable below is given a named vector
// instead.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

core::AssetContext issue(std::string key) {
    return core::AssetContext{core::AssetContext::Issue{std::move(key)}};
}

// The cache lies in a subfolder of the temporary folder, so the first opening has to make it.
// Managers opened through open() read the time from the member now, so a test moves time by
// changing that number, also after the opening.
class Manager : public ::testing::Test {
  protected:
    [[nodiscard]] fs::path root() const { return m_tmp.path() / "cache"; }

    // The cache folder is always set to root(), whatever the settings passed in say. Several calls
    // give several managers over one folder, which stands for restarts and for sharing. A failed
    // opening is recorded as a test failure and gives a null pointer. The clock refers to this
    // fixture, so a manager must not be used after the test has ended.
    std::shared_ptr<AssetManager> open(AssetCacheSettings settings = {}) {
        settings.cache_dir = root().string();
        auto opened = AssetManager::open(settings, [this] { return now; });
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug());
        return opened ? *opened : nullptr;
    }

    // The defaults for filename and context make two requests with the same id land at the same
    // path. A test that wants the file to move passes other ones.
    static AssetStoreRequest request(std::string id, const std::vector<std::uint8_t>& content,
                                     std::string filename = "file.txt",
                                     core::AssetContext context = issue("K-1")) {
        AssetStoreRequest r;
        r.context = std::move(context);
        r.filename = std::move(filename);
        r.content = content;
        r.asset_id = std::move(id);
        return r;
    }

    // Reads the file itself instead of asking a manager, so the tests see what was really saved.
    // An index that does not parse is reported and then treated as empty.
    [[nodiscard]] AssetIndex index_on_disk() const {
        auto index = parse_asset_index(read_file(root() / "index.json"));
        EXPECT_TRUE(index.has_value()) << (index ? "" : index.error());
        return index ? *index : AssetIndex{};
    }

    std::uint64_t now = 1'700'000'000'000;

  private:
    TempFolder m_tmp;
};

// Every entry names a file that is there, whole, with the recorded size and checksum.
void expect_truthful(const AssetIndex& index, const fs::path& root) {
    // The check runs from the index to the files. A file that no entry names is not noticed here;
    // tests that care about leftovers look for them separately.
    for (const auto& [key, entry] : index.assets) {
        EXPECT_EQ(key, entry.id);
        const fs::path path = root / entry.local_path;
        // The assertion ends this helper alone, so the calling test goes on after a missing file.
        ASSERT_TRUE(fs::is_regular_file(path)) << key;
        const std::string content = read_file(path);
        EXPECT_EQ(content.size(), entry.size) << key;
        // The size would miss content of equal length that was mixed or replaced; the checksum
        // catches that.
        EXPECT_EQ(platform::sha256_hex(content), entry.checksum_sha256) << key;
    }
}

TEST_F(Manager, StoreFilesByContextAndSanitisedName) {
    auto cache = open();
    const auto content = bytes("pdf bytes");
    auto stored =
        cache->store(request("10001", content, "docs/2024/My Report (final).pdf", issue("PROJ-7")));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    // The digest piece comes from the asset id, not from the content: the first 8 hexadecimal
    // digits of its SHA-256. The file name can therefore be worked out before the content is
    // known, and it stays the same when the content changes.
    const std::string digest = platform::sha256_hex("10001").substr(0, 8);
    // Only the last piece of the filename is used. In "My Report (final).pdf" the space and both
    // brackets turn into underscores, which gives "My_Report__final_.pdf". The entry itself keeps
    // the filename as it was given, folders included.
    EXPECT_EQ(stored->local_path,
              fs::path("issues") / "PROJ-7" / ("10001-" + digest + "-My_Report__final_.pdf"));
    EXPECT_EQ(stored->filename, "docs/2024/My Report (final).pdf");
    EXPECT_EQ(stored->size, content.size());
    EXPECT_EQ(stored->checksum_sha256, platform::sha256_hex("pdf bytes"));
    EXPECT_EQ(stored->downloaded_at_ms, now);
    EXPECT_EQ(stored->last_accessed_ms, now);
    EXPECT_EQ(read_file(root() / stored->local_path), "pdf bytes");
    // What store returns and what it saved must be the same entry, down to both times.
    EXPECT_EQ(index_on_disk().assets.at("10001"), *stored);

    struct Layout {
        core::AssetContext context;
        fs::path folders;
    };
    // One row for each remaining kind of context, with names that need cleaning: "/" and "!"
    // become "_", "1.2" keeps its dot, ".." becomes "__" so that it cannot mean the parent folder,
    // and an empty name becomes "unnamed" so that no level of the path is lost.
    const Layout layouts[] = {
        {core::AssetContext{core::AssetContext::IssueComment{"K", "c/1"}},
         fs::path("issue-comments") / "K" / "c_1"},
        {core::AssetContext{core::AssetContext::MergeRequest{"!7"}},
         fs::path("merge-requests") / "_7"},
        {core::AssetContext{core::AssetContext::MrComment{"7", ".."}},
         fs::path("mr-comments") / "7" / "__"},
        {core::AssetContext{core::AssetContext::Chat{"C1", "1.2"}},
         fs::path("chats") / "C1" / "1.2"},
        {core::AssetContext{core::AssetContext::KbPage{""}}, fs::path("kb") / "unnamed"},
    };
    for (const auto& layout : layouts) {
        // The id is the same in each round, so each store also moves the entry away from the
        // folder of the round before.
        auto r = cache->store(request("x", content, "f", layout.context));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->local_path.parent_path(), layout.folders);
    }
}

// The permission bits of what is at `path`.
unsigned mode_of(const fs::path& path) {
    // symlink_status looks at a link itself instead of what it points to. The mask keeps the nine
    // read, write and execute bits and drops the special ones.
    return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 0777U;
}

// The cache's folders and files name issues and hold attachments: they are the user's alone,
// those made now and the cache's own folders made open before; a folder the settings name that
// was there already stays as it was.
TEST_F(Manager, TheCacheIsTheUsersAlone) {
    // Under this mask a plain mkdir gives 0755 and a new file usually 0644. The tight modes
    // expected below must therefore come from the cache, and not from a strict mask in the shell
    // that runs the tests. The mask belongs to the whole process, so it is put back at the end.
    const mode_t old_mask = ::umask(022);
    auto cache = open();
    EXPECT_EQ(mode_of(root()), 0700U);
    // Made by hand with an open mode before the cache needs it, so the store that files under it
    // has to tighten a folder it did not make.
    fs::create_directory(root() / "merge-requests");
    fs::permissions(root() / "merge-requests", static_cast<fs::perms>(0755));
    auto stored = cache->store(request("1", bytes("x"), "a.pdf", issue("PROJ-7")));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    auto again = cache->store(request("2", bytes("y"), "b.pdf",
                                      core::AssetContext{core::AssetContext::MergeRequest{"7"}}));
    ASSERT_TRUE(again.has_value()) << again.error().debug();
    for (const fs::path& folder : {root() / "issues", root() / "issues" / "PROJ-7",
                                   root() / "merge-requests", root() / "merge-requests" / "7"})
        EXPECT_EQ(mode_of(folder), 0700U) << folder;
    EXPECT_EQ(mode_of(root() / stored->local_path), 0600U);
    EXPECT_EQ(mode_of(root() / "index.json"), 0600U);

    // The settings name root() too, yet that folder is 0700 because the opening made it. This one
    // exists before the opening, and its mode has to survive.
    const fs::path chosen = root().parent_path() / "chosen";
    fs::create_directory(chosen);
    fs::permissions(chosen, static_cast<fs::perms>(0755));
    ASSERT_TRUE(AssetManager::open({.cache_dir = chosen.string()}).has_value());
    EXPECT_EQ(mode_of(chosen), 0755U) << "a folder the settings name stays the user's choice";

    tavrel::testing::ScopedEnv env;
    const fs::path xdg = root().parent_path() / "xdg";
    // With no folder in the settings the cache goes below XDG_CACHE_HOME. Both levels are its own
    // there, so both are tightened although they existed with 0755.
    env.set("XDG_CACHE_HOME", xdg.string());
    fs::create_directories(xdg / "tavrel-tools" / "assets");
    fs::permissions(xdg / "tavrel-tools", static_cast<fs::perms>(0755));
    fs::permissions(xdg / "tavrel-tools" / "assets", static_cast<fs::perms>(0755));
    ASSERT_TRUE(AssetManager::open({}).has_value());
    EXPECT_EQ(mode_of(xdg / "tavrel-tools"), 0700U);
    EXPECT_EQ(mode_of(xdg / "tavrel-tools" / "assets"), 0700U);
    ::umask(old_mask);
}

TEST_F(Manager, FileNamesComeFromCheckedTextOnly) {
    auto cache = open();
    const auto content = bytes("x");
    struct Case {
        std::string id;
        std::string filename;
        std::string last_piece;
    };
    // Both kinds of slash separate pieces on every platform, so a name that ends in one has an
    // empty last piece and becomes "unnamed". A lone "." becomes "_", and the Windows path leaves
    // "system.ini". The ids are as hostile as the names, since they go into the file name as well.
    const Case cases[] = {
        {"../../etc/passwd", "../../etc/passwd", "-passwd"},
        {"a", "dir/", "-unnamed"},
        {"b", "dir\\", "-unnamed"},
        {"c", ".", "-_"},
        {"C:\\Windows", "C:\\Windows\\system.ini", "-system.ini"},
    };
    for (const auto& c : cases) {
        // The context key tries to climb out as well. Its slash becomes "_", and the resulting
        // ".._.." is an ordinary folder name, unlike ".." on its own.
        auto r = cache->store(request(c.id, content, c.filename, issue("../..")));
        ASSERT_TRUE(r.has_value()) << c.id;
        const std::string name = r->local_path.filename().string();
        EXPECT_TRUE(name.ends_with(c.last_piece)) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        // Everything stays below the cache root.
        EXPECT_EQ(std::distance(r->local_path.begin(), r->local_path.end()), 3);
        EXPECT_EQ(*std::next(r->local_path.begin()), ".._..");
    }
    // Two ids that sanitise alike stay apart through the digest piece.
    auto slash = cache->store(request("a/b", content));
    // Both ids turn into "a_b" once the slash and the colon are replaced. Without the digest of
    // the original id the second store would overwrite the first one's file.
    auto colon = cache->store(request("a:b", content));
    ASSERT_TRUE(slash && colon);
    EXPECT_NE(slash->local_path, colon->local_path);
    EXPECT_TRUE(slash->local_path.filename().string().starts_with("a_b-"));
}

TEST_F(Manager, AssetIds) {
    auto cache = open();
    const auto content = bytes("content");
    // Blanks and tabs around the id are dropped before it is used as the key, so the entry is
    // found under "id-1".
    auto spaced = cache->store(request("  id-1 \t", content));
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(spaced->id, "id-1");

    struct Refused {
        std::string id;
        std::string message;
    };
    // The first id is empty once trimmed. The second is one character over the limit, and the id
    // of exactly 200 below is accepted.
    const Refused refused[] = {
        {" \t ", "asset_id must not be empty"},
        {std::string(201, 'x'), "asset_id is 201 chars, max allowed is 200"},
    };
    for (const auto& r : refused) {
        auto stored = cache->store(request(r.id, content));
        ASSERT_FALSE(stored.has_value());
        EXPECT_EQ(stored.error().debug(), "Config(\"" + r.message + "\")");
    }
    EXPECT_TRUE(cache->store(request(std::string(200, 'x'), content)).has_value());
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xE2\x82\xAC"; // 300 bytes, 100 characters
    // At 300 bytes this id would fail a limit of 200 bytes; with 100 characters it passes, so the
    // limit counts characters.
    EXPECT_TRUE(cache->store(request(wide, content)).has_value());

    AssetStoreRequest unnamed = request("", content);
    // An absent id is something else than an empty one, which is refused. When it is absent, the
    // id is made from the content.
    unnamed.asset_id.reset();
    auto first = cache->store(unnamed);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, "sha256:" + platform::sha256_hex("content").substr(0, 16));
    // The prefix "sha256:" has 7 characters, and 16 digits of the checksum follow: 23 together.
    EXPECT_EQ(first->id.size(), 23u);
    // Equal content gives an equal id and so the same path. The second store must not delete that
    // path as the old file after writing the new one.
    auto again = cache->store(unnamed);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->local_path, first->local_path) << "rewritten in place";
    EXPECT_TRUE(fs::exists(root() / first->local_path));
}

TEST_F(Manager, StoringAnIdElsewhereDeletesTheOldFileAfterTheSave) {
    auto cache = open();
    const auto content = bytes("one");
    auto first = cache->store(request("id", content, "a.txt", issue("K-1")));
    // The id is the key, so this store takes over the entry. The new context and filename give
    // another path, and the first file would stay behind without an entry if it were not deleted.
    auto second = cache->store(request("id", bytes("two"), "b.txt", issue("K-2")));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(fs::exists(root() / first->local_path));
    EXPECT_EQ(read_file(root() / second->local_path), "two");
    EXPECT_EQ(index_on_disk().assets.size(), 1u);
}

TEST_F(Manager, Budget) {
    auto cache = open({.max_cache_size = "1000"});
    // One byte more than the whole budget can never fit, whatever is evicted. It is refused before
    // a folder is made, and nothing else has to give way for it.
    auto too_big = cache->store(request("big", std::vector<std::uint8_t>(1001, 'x')));
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().text(),
              "asset 'big' is 1001 bytes, which exceeds the cache budget of 1000 bytes; increase "
              "`[assets] max_cache_size` or split the file");
    EXPECT_FALSE(fs::exists(root() / "issues"));

    // A limit of "0" means no limit. This second manager opens while the first still exists, which
    // works because the folder's lock is not kept between operations.
    auto unlimited = open({.max_cache_size = "0"});
    EXPECT_TRUE(unlimited->store(request("big", std::vector<std::uint8_t>(5000, 'x'))).has_value());
}

TEST_F(Manager, ANewEntryEvictedAtOnceIsRefusedAndLeavesTheIndexTruthful) {
    // OldestFirst: the newest download is the last to go, so it is evicted only when everything
    // else has gone already and it still does not fit.
    auto cache =
        open({.max_cache_size = "100", .eviction_policy = EvictionPolicy::LeastRecentlyUsed});
    ASSERT_TRUE(cache->store(request("old", std::vector<std::uint8_t>(60, 'o'))).has_value());
    // The new entry is touched now, the old one earlier; 60 + 60 > 100 evicts the old one only.
    now += 10;
    ASSERT_TRUE(cache->store(request("new", std::vector<std::uint8_t>(60, 'n'))).has_value());
    EXPECT_EQ(index_on_disk().assets.size(), 1u);

    // With an older clock reading the new entry is the least recently used and goes itself.
    now -= 1000;
    // The entry "new" was last used at the start time plus 10 ms, and this one is stamped 990 ms
    // before the start. Together they need 120 of 100 bytes, so the least recently used has to go,
    // and that is the one just stored. The caller gets an error instead of an entry whose file is
    // already gone.
    auto evicted = cache->store(request("third", std::vector<std::uint8_t>(60, 't')));
    ASSERT_FALSE(evicted.has_value());
    EXPECT_EQ(
        evicted.error().text(),
        "asset 'third' was evicted immediately after store \xE2\x80\x94 the cache budget (100 "
        "bytes) is too small for this file (60 bytes) alongside existing entries");
    const AssetIndex after = index_on_disk();
    // The refused store must not cost the entry that was there before.
    EXPECT_EQ(after.assets.size(), 1u);
    EXPECT_TRUE(after.assets.contains("new"));
    expect_truthful(after, root());
}

TEST_F(Manager, AFailedStoreInPlaceDoesNotLeaveAStaleEntry) {
    auto cache = open();
    auto first = cache->store(request("id", bytes("old content")));
    ASSERT_TRUE(first.has_value());
    // The index can no longer be replaced: a folder stands in its place.
    fs::remove(root() / "index.json");
    // Writing a file below index.json makes a folder of that name, and a rename cannot put a file
    // in its place. The store gets as far as saving the index and fails there.
    write_file(root() / "index.json" / "blocker", "x");
    // Same id, filename and context, so the same path: the content is replaced in place. An old
    // entry would speak of 11 bytes where 19 were written.
    auto second = cache->store(request("id", bytes("new, longer content")));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), AssetError::Kind::CacheDir);
    // The old entry's size and checksum describe content that is gone: it must not be served.
    auto found = cache->get("id");
    // A failure or a miss are both acceptable here. What must not happen is a hit whose size or
    // checksum does not match the file.
    if (found && *found) {
        EXPECT_EQ(read_file((*found)->path).size(), (*found)->entry.size);
        EXPECT_EQ(platform::sha256_hex(read_file((*found)->path)), (*found)->entry.checksum_sha256);
    }
    EXPECT_FALSE(fs::exists(root() / first->local_path));
}

TEST_F(Manager, GetAndPeek) {
    auto cache = open();
    ASSERT_TRUE(cache->store(request("id", bytes("data"))).has_value());
    // A compact index shows whether a call rewrote the file.
    const std::string compact = codec::json::write(codec::to_json(index_on_disk()));
    // The save writes an indented text, so even an unchanged index that was written again would
    // differ from this one.
    write_file(root() / "index.json", compact);

    auto miss = cache->get("other");
    // A miss is a success with an empty optional inside; an error is kept for a cache that could
    // not be read. The outer and the inner result therefore need separate checks.
    ASSERT_TRUE(miss.has_value());
    EXPECT_FALSE(miss->has_value());
    EXPECT_EQ(read_file(root() / "index.json"), compact) << "a miss writes nothing";

    now += 5;
    auto peeked = cache->peek("id");
    ASSERT_TRUE(peeked && *peeked);
    // The clock has moved by 5 ms since the store, and the peek still reports the time of the
    // store. The get below, at the same clock reading, moves it to now.
    EXPECT_EQ((*peeked)->entry.last_accessed_ms, now - 5);
    EXPECT_EQ(read_file(root() / "index.json"), compact) << "a peek writes nothing";

    auto hit = cache->get("id");
    ASSERT_TRUE(hit && *hit);
    EXPECT_EQ((*hit)->entry.last_accessed_ms, now);
    EXPECT_EQ((*hit)->path, root() / (*hit)->entry.local_path);
    EXPECT_EQ(index_on_disk().assets.at("id").last_accessed_ms, now);
    // Only store trims ids. A lookup takes the id as it stands, so a caller should use the id from
    // the entry that store returned.
    EXPECT_FALSE(cache->get(" id").value().has_value()) << "ids are compared exactly";

    // Deletes the file behind the manager's back. The next get has to look at the disk, report a
    // miss and drop the entry from the saved index.
    fs::remove((*hit)->path);
    auto gone = cache->get("id");
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->has_value());
    EXPECT_TRUE(index_on_disk().assets.empty());
}

TEST_F(Manager, Remove) {
    auto cache = open();
    auto stored = cache->store(request("id", bytes("data")));
    ASSERT_TRUE(stored.has_value());
    const std::string text = read_file(root() / "index.json");
    // The fallback is the opposite of what is expected, so an error cannot pass for the answer.
    // For an unknown id the answer is false and the index is not touched; for a known one further
    // down it is true.
    EXPECT_EQ(cache->remove("nothing").value_or(true), false);
    EXPECT_EQ(read_file(root() / "index.json"), text);
    EXPECT_EQ(cache->remove("id").value_or(false), true);
    EXPECT_FALSE(fs::exists(root() / stored->local_path));
    EXPECT_TRUE(index_on_disk().assets.empty());

    auto again = cache->store(request("id", bytes("data")));
    // The file is gone before the removal. The entry still counts as removed, because the wanted
    // end is reached either way.
    fs::remove(root() / again->local_path);
    EXPECT_EQ(cache->remove("id").value_or(false), true) << "a file already gone is fine";
}

TEST_F(Manager, OpeningRepairsTheIndex) {
    {
        log::Capture capture;
        // The returned manager is dropped at once; these calls are made for what the opening does
        // to the folder.
        open();
        EXPECT_TRUE(capture.events().empty()) << "a fresh cache logs nothing";
        EXPECT_EQ(read_file(root() / "index.json"), "{\n  \"version\": 1,\n  \"assets\": {}\n}");
    }
    // The first text is no JSON. The second parses well but carries another version. Both end in
    // an empty cache, with different warnings.
    for (const char* broken : {"not json", R"({"version":2,"assets":{}})"}) {
        write_file(root() / "index.json", broken);
        // A file that no index entry names. It shows that the purge empties the folder itself and
        // does not work from the index, which cannot be read here.
        write_file(root() / "issues" / "K" / "stray", "x");
        log::Capture capture;
        open();
        const bool garbage = std::string_view(broken) == "not json";
        EXPECT_TRUE(
            capture.has(log::Level::Warn,
                        garbage ? "failed to parse asset index, purging cache and starting fresh"
                                : "asset index version mismatch, purging cache and rebuilding"));
        EXPECT_FALSE(fs::exists(root() / "issues"));
        EXPECT_TRUE(index_on_disk().assets.empty());
    }
}

TEST_F(Manager, OpeningDropsEntriesWithoutFilesOrWithUnsafePaths) {
    {
        auto cache = open();
        ASSERT_TRUE(cache->store(request("kept", bytes("k"))).has_value());
        auto lost = cache->store(request("lost", bytes("l")));
        ASSERT_TRUE(lost.has_value());
        // Deleted without telling the manager, so the saved index still names it.
        fs::remove(root() / lost->local_path);
    }
    AssetIndex index = index_on_disk();
    CachedAsset escape = index.assets.at("kept");
    escape.id = "escape";
    // A path that leads out of the cache root. It goes in through save_asset_index, which writes
    // paths without judging them, so the opening is what has to reject it.
    escape.local_path = fs::path("..") / "outside";
    index.assets.emplace("escape", escape);
    ASSERT_TRUE(save_asset_index(index, root()).has_value());

    log::Capture capture;
    // The clean-up event is at Debug level, so the level is raised for this opening and set back
    // afterwards, as it holds for later tests too.
    log::set_max_level(log::Level::Debug);
    open();
    log::set_max_level(log::Level::Info);
    EXPECT_TRUE(capture.has(log::Level::Warn, "dropping index entry with unsafe local_path"));
    EXPECT_TRUE(capture.has(log::Level::Debug, "asset cache startup cleanup"));
    for (const auto& event : capture.events(log::targets::assets_manager)) {
        if (event.message == "asset cache startup cleanup") {
            // Two entries go: "lost" has no file and "escape" has an unsafe path. The count is
            // read from the event's first field, as text, so the order of the fields is part of
            // what is checked.
            EXPECT_EQ(event.fields.front(), (std::pair<std::string, std::string>{"pruned", "2"}));
        }
    }
    EXPECT_EQ(index_on_disk().assets.size(), 1u);

    // The opening before saved the repaired index, so this one finds nothing to do. An index
    // repaired in memory alone would log the same clean-up again.
    log::Capture quiet;
    log::set_max_level(log::Level::Debug);
    open();
    log::set_max_level(log::Level::Info);
    EXPECT_FALSE(quiet.has(log::Level::Debug, "asset cache startup cleanup"))
        << "nothing to clean, no event";
}

TEST_F(Manager, OpeningAgesOutWithTheInjectedClock) {
    {
        auto cache = open();
        ASSERT_TRUE(cache->store(request("old", bytes("o"))).has_value());
    }
    // Seven days are 604,800,000 ms, and one more puts the entry just past the age that the
    // default settings allow. The entry was stamped from the same clock, so the test needs no
    // waiting.
    now += 7ULL * 24 * 3600 * 1000 + 1;
    auto cache = open();
    EXPECT_TRUE(index_on_disk().assets.empty());
    EXPECT_FALSE(fs::exists(root() / "issues" / "K-1" / "old"));
}

TEST_F(Manager, SettingsThatDoNotReadEndTheOpening) {
    // The sizes are read before the folder is made, so a typing error in the settings leaves no
    // trace on disk.
    auto bad_size = AssetManager::open({.cache_dir = root().string(), .max_cache_size = "10x"});
    ASSERT_FALSE(bad_size.has_value());
    EXPECT_EQ(bad_size.error().debug(), "Config(\"unknown size unit: x\")");
    EXPECT_FALSE(fs::exists(root())) << "nothing on disk touched";
    // An age needs a unit, unlike a size, where a plain "1000" is read as bytes.
    auto bad_age = AssetManager::open({.cache_dir = root().string(), .max_age = "90"});
    ASSERT_FALSE(bad_age.has_value());
}

TEST_F(Manager, AnExceptionInsideTheLockPoisonsTheManager) {
    bool explode = false;
    // The flag is captured by reference, so the clock can start to throw after the manager has
    // been opened and has stored an entry.
    auto opened = AssetManager::open({.cache_dir = root().string()}, [&explode] {
        if (explode)
            throw std::runtime_error("clock failure");
        return std::uint64_t{1};
    });
    ASSERT_TRUE(opened.has_value());
    auto cache = *opened;
    ASSERT_TRUE(cache->store(request("id", bytes("x"))).has_value());
    explode = true;
    // get asks the clock for the access time while it holds the manager's lock, so the exception
    // leaves in the middle of an operation. It reaches the caller unchanged.
    EXPECT_THROW((void)cache->get("id"), std::runtime_error);
    // The clock works again, so the failures below come from the poisoned state and not from
    // another exception. get, remove and store must each refuse, since none can know what the
    // broken operation left half done.
    explode = false;
    for (auto result : {cache->get("id").error(), cache->remove("id").error(),
                        cache->store(request("y", bytes("y"))).error()}) {
        EXPECT_EQ(result.debug(), "Poisoned(\"poisoned lock: another task failed inside\")");
    }
}

// A child process that stores attachment after attachment until it is killed.
pid_t spawn_store_loop(const fs::path& root, const std::string& prefix, int count) {
    // The child must leave through _exit. Returning would let it run the rest of the test and the
    // tear-down of the fixture a second time, on a folder the parent still uses. Code 2 means the
    // opening failed, 3 a store failed and 0 that the work is done.
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto cache = AssetManager::open({.cache_dir = root.string()});
        if (!cache)
            ::_exit(2);
        // A negative count runs until the process is killed. The ids repeat after 50 stores, so an
        // endless run goes on to replace existing files in place, which is the harder case for a
        // crash.
        for (int i = 0; count < 0 || i < count; ++i) {
            // For i = 0 the first id gets 100 bytes of "a"; at i = 50 it comes round again with
            // 1050 bytes of "y". An index that describes one of them next to a file holding the
            // other is noticed by size and by checksum.
            const std::string id = prefix + std::to_string(i % 50);
            // Contents of different sizes, so a torn write would show in the checksum.
            const std::vector<std::uint8_t> content(100 + (i * 7919) % 5000,
                                                    static_cast<std::uint8_t>('a' + i % 26));
            AssetStoreRequest r;
            r.context = issue("K");
            r.filename = id + ".bin";
            r.content = content;
            r.asset_id = id;
            if (!(*cache)->store(r))
                ::_exit(3);
        }
        ::_exit(0);
    }
    return pid;
}

// A holder that never lets go of the folder's lock (a command suspended at its terminal) is
// waited for only so long, by the opening and by every operation alike: a warning names it after
// a while, and the failure says who holds which lock for how long.
TEST_F(Manager, AHolderThatNeverLetsGoIsWaitedForBoundedAndNamed) {
    // Short bounds, so that the warning and the failure both come within half a second. The notice
    // must be due before the wait is given up, or no warning would be logged.
    const FolderLockWait bounded{.notice_after = std::chrono::milliseconds(100),
                                 .give_up_after = std::chrono::milliseconds(400)};
    const fs::path lock_file = root() / "index.lock";
    // The test holds the lock itself, so the pid that the messages name is its own.
    const std::string pid = std::to_string(::getpid());
    const std::string given_up = "Locked(\"another tavrel process (pid " + pid + ") still holds " +
                                 lock_file.string() +
                                 " after 400 ms; if it is stopped, resume or end it, then try "
                                 "again\")";
    std::shared_ptr<AssetManager> opened = open();
    ASSERT_NE(opened, nullptr);
    // Opened while nobody holds the lock, because an opening needs the lock too. The short bounds
    // are handed over here and hold for the manager's later operations.
    auto reopened =
        AssetManager::open({.cache_dir = root().string()}, system_now_ms, "work", bounded);
    ASSERT_TRUE(reopened.has_value());
    struct Case {
        const char* name;
        std::function<AssetResult<void>()> run;
    };
    // Each case reduces its outcome to success or an error, so an opening and a lookup can share
    // one loop.
    const Case cases[] = {
        {"open",
         [&]() -> AssetResult<void> {
             auto again =
                 AssetManager::open({.cache_dir = root().string()}, system_now_ms, "work", bounded);
             return again ? AssetResult<void>() : asset_fail(std::move(again).error());
         }},
        {"get",
         [&]() -> AssetResult<void> {
             auto found = (*reopened)->get("x");
             return found ? AssetResult<void>() : asset_fail(std::move(found).error());
         }},
    };
    for (const Case& c : cases) {
        // Kept in an optional so that the lock can be released in the middle of the round. The
        // lock also shuts out other users within the same process, which lets the test do without
        // a second one.
        std::optional<platform::FileLock> holder(platform::FileLock::acquire(lock_file).value());
        log::Capture capture;
        const auto result = c.run();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().debug(), given_up) << c.name;
        EXPECT_TRUE(capture.has(log::Level::Warn, "Waiting for another tavrel process (pid " + pid +
                                                      ") to release the attachment cache's lock"))
            << c.name;
        holder.reset();
        // The same call again, now with the lock free. This shows that giving up leaves the
        // manager usable; the lookup of "x" is a miss, which counts as success.
        EXPECT_TRUE(c.run().has_value()) << c.name << ": once the holder is gone";
    }
}

TEST_F(Manager, AProcessKilledPartWayLeavesAConsistentCache) {
    open();
    for (int round = 0; round < 8; ++round) {
        // Each round goes on with the folder the last one left, so damage that one opening
        // overlooked would show in a later round.
        const pid_t child = spawn_store_loop(root(), "crash-", -1);
        ASSERT_GT(child, 0);
        // The waits run from 20 ms to 69 ms in steps of 7, so the kill falls at different points
        // of the child's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 7));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Tells a killed child from one that stopped by itself. Had the opening or a store failed,
        // the child would have left early and the round would prove nothing about crashes. Waiting
        // for it first also makes sure that it has stopped writing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        // Whatever the moment, the index parses and describes whole files.
        auto cache = open();
        // The opening also has to get the lock, so this shows that a killed process does not leave
        // the folder locked.
        ASSERT_NE(cache, nullptr);
        // The index is read after the opening, which may have dropped entries first. Losing the
        // store that was under way is allowed; an entry that does not match its file is not.
        expect_truthful(index_on_disk(), root());
        // And the cache goes on working.
        ASSERT_TRUE(cache->store(request("crash-0", bytes("after"), "crash-0.bin", issue("K")))
                        .has_value());
        expect_truthful(index_on_disk(), root());
    }
}

TEST_F(Manager, TwoProcessesSharingTheFolderLoseNoEntry) {
    open();
    // The prefixes keep the two sets of ids apart, and 50 rounds use each of the 50 ids once.
    // Neither process replaces an entry of its own or of the other.
    const pid_t a = spawn_store_loop(root(), "a-", 50);
    const pid_t b = spawn_store_loop(root(), "b-", 50);
    for (pid_t child : {a, b}) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // Checks that both children finished their stores. A child that failed half way would
        // otherwise look like lost entries below.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const AssetIndex index = index_on_disk();
    // Two times 50 entries. If a process saved the index it remembered from its own last store, it
    // would wipe out what the other had added since, and the total would fall short. Each store
    // therefore has to start from the index on disk.
    EXPECT_EQ(index.assets.size(), 100u);
    expect_truthful(index, root());
}

} // namespace
} // namespace manager_test
} // namespace tavrel::assets
