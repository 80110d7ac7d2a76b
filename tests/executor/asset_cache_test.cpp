// The attachment tools with the attachment cache: downloads stored and answered from it, only for
// the context, provider and key that fetched them; deletions evicting; listings reporting what is
// cached; the base64 answer when the cache refuses a file.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "assets/call_cache.hpp"
#include "assets/manager.hpp"
#include "codec/json.hpp"
#include "core/asset.hpp"
#include "executor/arms.hpp"
#include "executor/dispatch_support.hpp"
#include "log/log.hpp"
#include "platform/crypto.hpp"
#include "platform/file_ops.hpp"
#include "support/fake_providers.hpp"
#include "support/files.hpp"

namespace tavrel::executor {
namespace asset_cache_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;
using testing::FakeProvider;
using testing::run_sync;

core::Bytes bytes_of(std::string_view text) {
    return core::Bytes(text.begin(), text.end());
}

json::Value download_args(std::string_view context_type, std::string_view key,
                          std::string_view asset_id) {
    json::Object o;
    o.append("context_type", json::Value(context_type));
    o.append("key", json::Value(key));
    o.append("asset_id", json::Value(asset_id));
    return json::Value(std::move(o));
}

// Gives a test its own temporary folder. cache() and manager() build new objects over the same
// "cache" directory inside it, so what one call leaves for the next passes through the disk, as it
// does between separate tool calls.
class AssetCache : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tavrel-asset-cache.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Resolves symbolic links, since /tmp can be one; the tests compare paths by their text
        // and need a single spelling of the root.
        m_root = fs::canonical(pattern);
    }
    void TearDown() override {
        // With the error code, a cleanup that fails does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // The cache of one tool call of context `owner`.
    std::shared_ptr<assets::CallCache> cache(const std::string& owner = "work",
                                             assets::AssetCacheSettings settings = {}) {
        // Set over whatever the caller passed, so the cache stays inside the test's own folder.
        settings.cache_dir = (m_root / "cache").string();
        return std::make_shared<assets::CallCache>(std::move(settings), owner);
    }
    // The folder as a manager of context `owner` opens it, to see what the index holds.
    std::shared_ptr<assets::AssetManager> manager(const std::string& owner = "work") {
        assets::AssetCacheSettings settings;
        settings.cache_dir = (m_root / "cache").string();
        auto opened = assets::AssetManager::open(settings, assets::system_now_ms, owner);
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // recorded here and the caller receives null.
        EXPECT_TRUE(opened.has_value());
        return opened ? *opened : nullptr;
    }
    // The cache is only borrowed. Passing cache().get() works because the temporary shared pointer
    // lives until the end of the full expression, by which time run_sync has returned.
    static core::Result<ToolOutput> download(const json::Value& args, const core::Provider& p,
                                             assets::CallCache* cache) {
        return run_sync(arm_download_asset(args, p, cache));
    }
    [[nodiscard]] const fs::path& root() const { return m_root; }

  private:
    fs::path m_root;
};

TEST_F(AssetCache, ADownloadIsStoredAndThenAnsweredFromTheCache) {
    auto store = cache();
    FakeProvider provider("github");
    provider.script.answer("download_attachment", bytes_of("file content"));
    const json::Value args = download_args("issue", "gh#7", "https://x.test/files/report.pdf");
    auto first = download(args, provider, store.get());
    ASSERT_TRUE(first) << first.error().to_string();
    // A copy of the whole answer, kept to be compared with that of the second download.
    const auto answer = *first->get_if<ToolOutput::AssetDownload>();
    EXPECT_TRUE(answer.cached);
    // A cached answer gives a path in place of the content; the two forms are told apart by which
    // of local_path and data is set.
    EXPECT_FALSE(answer.data.has_value());
    EXPECT_EQ(answer.size, 12u);
    EXPECT_EQ(answer.asset_id, "https://x.test/files/report.pdf");
    ASSERT_TRUE(answer.local_path.has_value());
    const fs::path file(*answer.local_path);
    // The key "gh#7" becomes the folder "gh_7" below "issues". The file name ends in the last
    // segment of the asset id, after a prefix, because the arguments carry no filename of their
    // own.
    EXPECT_TRUE(file.string().starts_with((root() / "cache" / "issues" / "gh_7").string()));
    EXPECT_TRUE(file.filename().string().ends_with("-report.pdf")) << file;
    EXPECT_EQ(tavrel::testing::read_file(file), "file content");

    // The next call of a fresh manager (the next tool call) is a hit without the provider.
    FakeProvider again("github");
    // This provider has no answers scripted, so the call can succeed only from the index and file
    // that the first cache object left on disk.
    auto second = download(args, again, cache().get());
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(*second->get_if<ToolOutput::AssetDownload>(), answer);
    EXPECT_TRUE(again.script.calls().empty());
}

TEST_F(AssetCache, AHitIsOnlyForTheSameContextProviderAndKey) {
    // The server and project a provider points at are part of what identifies a cached file,
    // besides the context, the provider, the context type, the key and the asset id.
    const core::ProviderScope here{"https://git.a.test/api/v4", "grp/proj"};
    {
        FakeProvider github("github");
        github.where = here;
        github.script.answer("download_attachment", bytes_of("secret of context work"));
        // Stores the one entry that the rows below have to miss, filed under work, github, issue,
        // K-1 and this scope.
        ASSERT_TRUE(download(download_args("issue", "K-1", "55"), github, cache("work").get()));
    }
    struct Case {
        const char* what;
        std::string owner;
        std::string provider;
        std::string context_type;
        std::string key;
        core::ProviderScope where;
    };
    // A row differs from the stored entry in exactly one respect while the asset id stays "55", so
    // a hit would point at the part that is being left out of the comparison.
    const Case misses[] = {
        {"another context", "other", "github", "issue", "K-1", here},
        {"another provider", "work", "jira", "issue", "K-1", here},
        {"another key", "work", "github", "issue", "K-2", here},
        {"the merge-request side", "work", "github", "mr", "K-1", here},
        // The same context re-pointed: another server, or another project on the same one.
        {"another server", "work", "github", "issue", "K-1", {"https://b.test", "grp/proj"}},
        {"another project", "work", "github", "issue", "K-1", {here.server, "zzz/other"}},
    };
    for (const auto& c : misses) {
        FakeProvider provider(c.provider);
        provider.where = c.where;
        const std::string op =
            c.context_type == "issue" ? "download_attachment" : "download_mr_attachment";
        provider.script.answer(op, bytes_of("fetched"));
        auto out =
            download(download_args(c.context_type, c.key, "55"), provider, cache(c.owner).get());
        ASSERT_TRUE(out) << c.what;
        // A miss shows in two ways: the provider was asked once, and the file at the returned path
        // holds the new bytes and not those of the stored entry.
        EXPECT_EQ(provider.script.ops(), std::vector<std::string>{op}) << c.what;
        EXPECT_EQ(tavrel::testing::read_file(*out->get_if<ToolOutput::AssetDownload>()->local_path),
                  "fetched")
            << c.what;
    }
    FakeProvider same("github");
    same.where = here;
    // Asked again after the six misses, which stored files for the same asset id as well, so this
    // also shows that none of them displaced the first entry. With nothing scripted, a miss would
    // make the call fail.
    auto hit = download(download_args("issue", "K-1", "55"), same, cache("work").get());
    ASSERT_TRUE(hit);
    EXPECT_TRUE(same.script.calls().empty()) << "where it was stored, it is found";
    // An unsupported context type is refused before the cache is looked at.
    FakeProvider github("github");
    auto refused = download(download_args("Issue", "K-1", "55"), github, cache("work").get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "unsupported context_type: 'Issue', expected 'issue' or 'mr'");
}

// An index of entries filed before the server and the project counted still opens; those
// entries are simply never served again.
TEST_F(AssetCache, EntriesFiledWithoutTheProvidersScopeAreNotServed) {
    // The form of the older ids: the asset id, "@", and the first 16 hex digits of the SHA-256 of
    // the JSON array of context, provider, type and key. Neither server nor project goes into the
    // hash, so the file could belong to any project.
    const std::string old_id =
        "55@" + platform::sha256_hex(R"(["work","github","issue","K-1"])").substr(0, 16);
    const fs::path folder = root() / "cache" / "issues" / "K-1";
    fs::create_directories(folder);
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the index is read; the same holds for the index written next.
    std::ofstream(folder / "old-file", std::ios::binary) << "a file of another project";
    // The size of 25 matches the text "a file of another project", and both times are the present,
    // so neither a wrong length nor age gives a reason to drop the entry.
    std::ofstream(root() / "cache" / "index.json", std::ios::binary)
        << R"({"version": 1, "assets": {")" << old_id << R"(": {"id": ")" << old_id
        << R"(", "filename": "55", "size": 25, "local_path": "issues/K-1/old-file",
           "context": {"type": "issue", "key": "K-1"}, "checksum_sha256": "x",
           "downloaded_at_ms": )"
        << assets::system_now_ms() << R"(, "last_accessed_ms": )" << assets::system_now_ms()
        << "}}}";
    auto opened = manager("work");
    ASSERT_TRUE(opened);
    // Without this check the test would also pass if the old index had been thrown away as a
    // whole, and the miss below would prove nothing about the ids.
    ASSERT_TRUE(opened->snapshot()->assets.contains(old_id)) << "the index loaded whole";
    auto store = cache("work");
    FakeProvider provider("github");
    provider.script.answer("download_attachment", bytes_of("fetched"));
    auto out = download(download_args("issue", "K-1", "55"), provider, store.get());
    ASSERT_TRUE(out);
    // Context, provider, type, key and asset id all match the old entry, yet the provider is
    // asked, and the file returned holds the fetched bytes.
    EXPECT_EQ(provider.script.ops(), std::vector<std::string>{"download_attachment"});
    EXPECT_EQ(tavrel::testing::read_file(*out->get_if<ToolOutput::AssetDownload>()->local_path),
              "fetched");
}

TEST_F(AssetCache, MergeRequestDownloadsAreFiledUnderTheMergeRequest) {
    auto store = cache();
    FakeProvider provider("github");
    provider.script.answer("download_mr_attachment", bytes_of("diff.png bytes"));
    ASSERT_TRUE(
        download(download_args("pull_request", "pr#3", "img/diff.png"), provider, store.get()));
    // Opens the folder anew, so the entry examined is the one that was written to disk.
    auto index = manager()->snapshot();
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->assets.size(), 1u);
    const assets::CachedAsset& entry = index->assets.begin()->second;
    // "pull_request" is filed under the merge-request context, and the index keeps the key as
    // given, "pr#3", although folder names have such characters replaced.
    EXPECT_EQ(entry.context, (core::AssetContext{core::AssetContext::MergeRequest{"pr#3"}}));
    // Only the last segment of "img/diff.png" is kept as the filename. The type stays unset: it is
    // not derived from the ".png" ending.
    EXPECT_EQ(entry.filename, "diff.png");
    EXPECT_EQ(entry.checksum_sha256, platform::sha256_hex("diff.png bytes"));
    EXPECT_FALSE(entry.mime_type.has_value());
    EXPECT_FALSE(entry.remote_url.has_value());
}

TEST_F(AssetCache, AgentTextNeverNamesAPathOutsideTheCache) {
    auto store = cache();
    FakeProvider provider("github");
    provider.script.answer("download_attachment", bytes_of("x"));
    // Both the key and the asset id take part in the stored path, so both try to climb out of the
    // folder here.
    auto out = download(download_args("issue", "../../..", "../../../../etc/passwd"), provider,
                        store.get());
    ASSERT_TRUE(out);
    const fs::path file(*out->get_if<ToolOutput::AssetDownload>()->local_path);
    // A comparison of the path text alone: a file outside the folder would give a relative path
    // starting with "..", and a climb in the middle would keep its ".." as a part. An empty result
    // means that no relative path could be formed, so it is ruled out first; otherwise the loop
    // would have nothing to check.
    const fs::path relative = file.lexically_relative(root() / "cache");
    EXPECT_FALSE(relative.empty());
    for (const auto& part : relative)
        EXPECT_NE(part, "..") << file;
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(AssetCache, ARefusedStoreFallsBackToBase64) {
    auto store = cache();
    FakeProvider provider("github");
    provider.script.answer("download_attachment", bytes_of("hello"));
    log::Capture capture;
    // The 250-character asset id is what the cache refuses here, since the key is ordinary and the
    // content only five bytes. The failed store does not fail the call: the bytes already fetched
    // are returned as base64 and a warning records why.
    auto out = download(download_args("issue", "K", std::string(250, 'x')), provider, store.get());
    ASSERT_TRUE(out) << out.error().to_string();
    const auto& answer = *out->get_if<ToolOutput::AssetDownload>();
    EXPECT_FALSE(answer.cached);
    EXPECT_EQ(answer.data, "aGVsbG8=");
    EXPECT_FALSE(answer.local_path.has_value());
    EXPECT_TRUE(capture.has(log::Level::Warn, "failed to cache asset, returning base64 fallback"));

    // A file over the base64 limit is answered with a path when the cache takes it.
    FakeProvider big("github");
    // One byte over the limit for base64 answers; the same download without a cache is refused.
    big.script.answer("download_attachment", core::Bytes(10'485'761, 0));
    auto large = download(download_args("issue", "K", "big"), big, store.get());
    ASSERT_TRUE(large) << large.error().to_string();
    EXPECT_TRUE(large->get_if<ToolOutput::AssetDownload>()->cached);
}

TEST_F(AssetCache, DeletingEvictsTheCachedCopy) {
    FakeProvider provider("github");
    provider.script.answer("download_attachment", bytes_of("x"));
    // A new cache object is made for each call in this test, so the eviction has to find the entry
    // through the index on disk.
    auto stored = download(download_args("issue", "K-1", "55"), provider, cache().get());
    ASSERT_TRUE(stored);
    const fs::path file(*stored->get_if<ToolOutput::AssetDownload>()->local_path);

    FakeProvider failing("github");
    failing.script.fail("delete_attachment", core::CoreError::forbidden("no"));
    // The provider refuses, so the arm returns its error and leaves the cache alone. Evicting
    // first would lose the copy of an attachment that still exists.
    EXPECT_FALSE(run_sync(arm_delete_asset(
        tavrel::testing::json_of(R"({"key":"K-1","asset_id":"55"})"), failing, cache().get())));
    EXPECT_TRUE(fs::exists(file)) << "a failed deletion leaves the cached copy";

    FakeProvider deleting("github");
    // One answer for each of the two deletions below.
    deleting.script.answer_ok("delete_attachment");
    deleting.script.answer_ok("delete_attachment");
    // The arguments carry no context type; the entry is found because deletion works on the issue
    // side, where the download was filed.
    auto deleted = run_sync(arm_delete_asset(
        tavrel::testing::json_of(R"({"key":"K-1","asset_id":"55"})"), deleting, cache().get()));
    ASSERT_TRUE(deleted) << deleted.error().to_string();
    EXPECT_FALSE(fs::exists(file));
    // Having nothing to evict is no error: the provider's deletion succeeded and the message is
    // the usual one.
    auto never = run_sync(
        arm_delete_asset(tavrel::testing::json_of(R"({"key":"K-1","asset_id":"never-cached"})"),
                         deleting, cache().get()));
    ASSERT_TRUE(never);
    EXPECT_EQ(never->get_if<ToolOutput::AssetDeletion>()->message,
              "Attachment 'never-cached' deleted from K-1");
}

TEST_F(AssetCache, ListingsReportWhatThisContextCached) {
    FakeProvider provider("github");
    provider.script.answer("download_attachment", bytes_of("cached bytes"));
    ASSERT_TRUE(download(download_args("issue", "K-1", "10"), provider, cache().get()));

    core::AssetMeta cached_one;
    cached_one.id = "10";
    cached_one.filename = "a.txt";
    // Both attachments carry the same filename and differ only in their id, so a listing that
    // matched by name would mark the second one as cached too.
    core::AssetMeta other = cached_one;
    other.id = "11";
    // Lists as the given context through a new cache object. On failure it returns an empty
    // vector, and the size check after the first call stops the test before an element is read.
    auto listing = [&](const std::string& owner) {
        FakeProvider lister("github");
        lister.script.answer("get_issue_attachments",
                             std::vector<core::AssetMeta>{cached_one, other});
        auto out = run_sync(arm_get_assets(tavrel::testing::json_of(R"(["issue","K-1"])"), lister,
                                           cache(owner).get()));
        EXPECT_TRUE(out);
        return out ? out->get_if<ToolOutput::Assets>()->attachments : std::vector<json::Value>{};
    };
    const auto mine = listing("work");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].find("cached")->as_bool(), true);
    // For a cached attachment the listing adds the checksum of the stored content and a path that
    // can be opened directly; one that is not cached gets neither key.
    EXPECT_EQ(mine[0].find("checksum_sha256")->as_string(), platform::sha256_hex("cached bytes"));
    EXPECT_EQ(tavrel::testing::read_file(mine[0].find("local_path")->as_string()), "cached bytes");
    EXPECT_EQ(json::write(mine[1]), R"({"id":"11","filename":"a.txt","cached":false})");
    // The same folder and the same attachments, seen from another context: the file is on disk,
    // but its path and checksum are not shown.
    const auto theirs = listing("other");
    EXPECT_EQ(json::write(theirs[0]), R"({"id":"10","filename":"a.txt","cached":false})");
}

// While another process holds the cache's lock: a call whose arguments do not read is refused
// without waiting, and the others give up at the bound, saying who holds the lock, rather than
// going on without the cache.
TEST_F(AssetCache, ALockHeldElsewhereFailsTheCallAtItsBoundAndNeverWaitsForBadArguments) {
    const fs::path lock_file = root() / "cache" / "index.lock";
    // No cache has been opened in this test yet, so the folder for the lock file has to be created
    // first.
    fs::create_directories(lock_file.parent_path());
    // The holder stays in scope until the end of the test, so the lock is held while the four
    // cases run. It is taken by this very process, which is why the expected message names
    // getpid().
    auto holder = platform::FileLock::acquire(lock_file);
    ASSERT_TRUE(holder.has_value());
    const std::string given_up = "IO error: Failed to lock the attachment cache: another tavrel "
                                 "process (pid " +
                                 std::to_string(::getpid()) + ") still holds " +
                                 lock_file.string() +
                                 " after 300 ms; if it is stopped, resume or end it, then try "
                                 "again";
    core::AssetMeta listed;
    listed.id = "10";
    listed.filename = "a.txt";
    struct Case {
        const char* name;
        ArmResult (*arm)(JsonArguments, const core::Provider&, assets::CallCache*);
        const char* args;
        std::string failure;
    };
    // The first two rows have valid arguments and must fail at the lock; the last two must fail on
    // their arguments, with the same errors as when the lock is free. The second of these reads
    // well but names an unknown context type, so that check too has to come before the lock.
    const Case cases[] = {
        {"get_assets", arm_get_assets, R"(["issue","K-1"])", given_up},
        {"download_asset", arm_download_asset, R"(["issue","K-1","10"])", given_up},
        {"get_assets, arguments that do not read", arm_get_assets, R"({"key":1})",
         "Invalid data: invalid get_assets params: 'key': invalid type: integer `1`, expected a "
         "string"},
        {"download_asset, an unknown context type", arm_download_asset, R"(["Issue","K-1","10"])",
         "Invalid data: unsupported context_type: 'Issue', expected 'issue' or 'mr'"},
    };
    for (const Case& c : cases) {
        FakeProvider provider("github");
        // Both operations could succeed, so a provider without an answer cannot be the cause of a
        // failure.
        provider.script.answer("get_issue_attachments", std::vector<core::AssetMeta>{listed});
        provider.script.answer("download_attachment", bytes_of("x"));
        // The default bound for bad arguments: a wait of any length would show.
        const bool reads = c.failure == given_up;
        assets::AssetCacheSettings settings;
        settings.cache_dir = (root() / "cache").string();
        assets::FolderLockWait wait;
        if (reads)
            wait.give_up_after = std::chrono::milliseconds(300);
        // Built directly and not through cache(), because the waiting time is passed to the
        // constructor.
        assets::CallCache store(settings, "work", wait);
        // A steady clock is not moved by changes to the system time, and it starts after the store
        // is built, so it measures the arm alone.
        const auto start = std::chrono::steady_clock::now();
        auto out = run_sync(c.arm(tavrel::testing::json_of(c.args), provider, &store));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().to_string(), c.failure) << c.name;
        // Arguments that do not read are refused before the lock is asked for: a wait would last
        // the 30 s of the default bound, far past this, however busy the machine.
        if (!reads) {
            EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
        }
    }
}

} // namespace
} // namespace asset_cache_test
} // namespace tavrel::executor
