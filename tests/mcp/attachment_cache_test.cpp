// Local execution opens the attachment cache for the attachment tools, for the active context.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "assets/index.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "platform/scoped_env.hpp"
#include "support/fake_providers.hpp"
#include "support/files.hpp"

namespace tavrel::mcp {
namespace attachment_cache_test {
namespace {

namespace fs = std::filesystem;
using testing::FakeProvider;

// Runs the attachment tools in this process against a scripted provider and judges them by the
// index file they leave on disk. Each test gets its own temporary directory as XDG_CACHE_HOME, so
// an index found there was written by that test's own calls. Calls go through execute_local_tool
// with the test's registry, whose active context decides which context a download belongs to.
class AttachmentCache : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrel-mcp-cache.XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and m_root
        // may only be taken from it afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_env.set("XDG_CACHE_HOME", m_root.string());
    }
    void TearDown() override {
        std::error_code ec;
        // With the error code overload, a failed removal is ignored instead of throwing out of the
        // teardown.
        fs::remove_all(m_root, ec);
    }
    [[nodiscard]] fs::path index_file() const {
        return m_root / "tavrel-tools" / "assets" / "index.json";
    }
    [[nodiscard]] std::size_t cached_entries() const {
        auto index = assets::parse_asset_index(tavrel::testing::read_file(index_file()));
        // An index that does not parse also counts as 0, so only a count above zero proves that a
        // readable index exists.
        return index ? index->assets.size() : 0;
    }
    static ToolCallResult call(ContextRegistry& registry, const std::string& tool,
                               std::string_view args) {
        // The server state is built anew for each call, so entries counted across two calls have
        // been kept on disk, not in that state.
        const ServerState server({.local_executor = dispatch_executor()});
        return testing::run_async(
            execute_local_tool(registry, server, tool, tavrel::testing::parse_json(args)));
    }

  private:
    fs::path m_root;
    tavrel::testing::ScopedEnv m_env;
};

// No issues, no attachments listed, and an empty file under any attachment id.
std::shared_ptr<FakeProvider> empty_github() {
    auto github = std::make_shared<FakeProvider>("github");
    github->script.answer("get_issues", core::ProviderResult<core::Issue>{});
    github->script.answer("get_issue_attachments", std::vector<core::AssetMeta>{});
    github->script.answer("download_attachment", core::Bytes{});
    return github;
}

TEST_F(AttachmentCache, OnlyTheAttachmentToolsOpenIt) {
    ContextRegistry registry;
    registry.add_provider("default", empty_github());
    // Both contexts answer alike, so only the context itself can set their downloads apart.
    registry.add_provider("other", empty_github());
    call(registry, "get_issues", "{}");
    EXPECT_FALSE(fs::exists(index_file())) << "other tools leave the cache alone";

    const std::string args = R"({"context_type":"issue","key":"K-1","asset_id":"55"})";
    const ToolCallResult first = call(registry, "download_asset", args);
    ASSERT_EQ(first.content.size(), 1u);
    EXPECT_FALSE(first.is_error.value_or(false)) << first.content[0].text();
    EXPECT_EQ(cached_entries(), 1u);
    EXPECT_NE(first.content[0].text().find("\"cached\": true"), std::string::npos)
        << first.content[0].text();

    // The same id asked for in another context is that context's own download.
    ASSERT_TRUE(registry.set_active_context("other"));
    call(registry, "download_asset", args);
    // With the same arguments, an index keyed by asset id alone would stay at 1.
    EXPECT_EQ(cached_entries(), 2u);
}

// The tool opens the cache once it has read its arguments: a call refused for them never
// touches it (nor waits for its lock).
TEST_F(AttachmentCache, ACallWhoseArgumentsAreRefusedLeavesItAlone) {
    ContextRegistry registry;
    registry.add_provider("default", empty_github());
    // In turn: a number as the key, "Issue" where the test above passes "issue", and an asset id
    // with neither context type nor key.
    const std::pair<const char*, const char*> refused[] = {
        {"get_assets", R"({"key":1})"},
        {"download_asset", R"({"context_type":"Issue","key":"K-1","asset_id":"55"})"},
        {"delete_asset", R"({"asset_id":"55"})"},
    };
    for (const auto& [tool, args] : refused) {
        const ToolCallResult result = call(registry, tool, args);
        EXPECT_TRUE(result.is_error.value_or(false)) << tool;
        EXPECT_FALSE(fs::exists(index_file())) << tool;
    }
}

} // namespace
} // namespace attachment_cache_test
} // namespace tavrel::mcp
