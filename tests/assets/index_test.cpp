// The index file: its exact text, what its reader accepts and refuses, the save, and the purge.
#include "assets/index.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "temp_folder.hpp"

namespace tavrel::assets {
namespace index_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// A complete entry: both optional members are set, so a test that wants one absent resets it on
// its own copy. The path is relative to the cache root. No file stands behind the entry, and the
// checksum is just 64 letters, so it suits tests of the text and the save but not those that
// compare an entry with its file.
CachedAsset sample_entry() {
    CachedAsset a;
    a.id = "10001";
    // The escapes are the two UTF-8 bytes of "é". The second one ends after A9 because the "p"
    // that follows is no hexadecimal digit.
    a.filename = "docs/r\xC3\xA9port \"final\".pdf";
    a.mime_type = "application/pdf";
    a.size = 1234;
    a.local_path = fs::path("issues") / "PROJ-7" / "10001-abcdef01-r_port__final_.pdf";
    a.context = core::AssetContext{core::AssetContext::Issue{"PROJ-7"}};
    a.checksum_sha256 = std::string(64, 'a');
    a.remote_url = "https://example.test/a/b";
    a.downloaded_at_ms = 1700000000000;
    a.last_accessed_ms = 1700000000500;
    return a;
}

TEST(IndexText, EmptyIndexIsFourLines) {
    // The text ends at the last brace with no line feed, and an empty map stays on one line as {}.
    auto text = asset_index_text(AssetIndex{});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\n  \"version\": 1,\n  \"assets\": {}\n}");
}

// Pins the member order, the indent of two spaces per level and the escaping: quotes inside a
// filename get a backslash, while the bytes of "é" go out as they are. A change to any of these
// changes files that users already have.
TEST(IndexText, EntryLayoutAndRoundTrip) {
    AssetIndex index;
    index.assets.emplace("10001", sample_entry());
    auto text = asset_index_text(index);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\n"
                     "  \"version\": 1,\n"
                     "  \"assets\": {\n"
                     "    \"10001\": {\n"
                     "      \"id\": \"10001\",\n"
                     "      \"filename\": \"docs/r\xC3\xA9port \\\"final\\\".pdf\",\n"
                     "      \"mime_type\": \"application/pdf\",\n"
                     "      \"size\": 1234,\n"
                     "      \"local_path\": \"issues/PROJ-7/10001-abcdef01-r_port__final_.pdf\",\n"
                     "      \"context\": {\n"
                     "        \"type\": \"issue\",\n"
                     "        \"key\": \"PROJ-7\"\n"
                     "      },\n"
                     "      \"checksum_sha256\": \"" +
                         std::string(64, 'a') +
                         "\",\n"
                         "      \"remote_url\": \"https://example.test/a/b\",\n"
                         "      \"downloaded_at_ms\": 1700000000000,\n"
                         "      \"last_accessed_ms\": 1700000000500\n"
                         "    }\n"
                         "  }\n"
                         "}");
    // The exact text above checks the writer, and reading it back to an equal index checks that
    // the reader undoes the escapes and finds each member again.
    auto back = parse_asset_index(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, index);
}

TEST(IndexText, OptionalMembersAreLeftOutNotNull) {
    // Starts from the full entry and clears its two optional members. The search for "null" covers
    // the whole text, which works because no sample value contains that word.
    CachedAsset a = sample_entry();
    a.mime_type.reset();
    a.remote_url.reset();
    AssetIndex index;
    index.assets.emplace(a.id, a);
    auto text = asset_index_text(index);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("mime_type"), std::string::npos);
    EXPECT_EQ(text->find("remote_url"), std::string::npos);
    EXPECT_EQ(text->find("null"), std::string::npos);
    auto back = parse_asset_index(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, index);
}

// The members of one valid entry, without braces and without the two optional members. It has no
// comma at the end, so a test can append ",name:value". Other tests replace pieces of it by exact
// spelling, so a change here must be matched in their search texts.
constexpr std::string_view k_entry_body =
    R"("id":"a","filename":"f","size":1,"local_path":"issues/K/f",)"
    R"("context":{"type":"issue","key":"K"},"checksum_sha256":"00",)"
    R"("downloaded_at_ms":5,"last_accessed_ms":6)";

// Puts the members into an entry named "a". The three closing braces end the entry, the assets and
// the index.
std::string index_with(std::string_view entry_members) {
    return R"({"version":1,"assets":{"a":{)" + std::string(entry_members) + "}}}";
}

TEST(IndexReader, Accepts) {
    struct Case {
        const char* what;
        std::string text;
    };
    // A std::string copy, because the cases below join it with + to further members.
    const std::string entry(k_entry_body);
    // In the array forms position replaces the name: version, then assets; in an entry id,
    // filename, mime_type, size, local_path, context, checksum, remote_url and the two times, with
    // null holding the place of an absent optional. 4294967295 is the largest 32-bit unsigned
    // number. The reader takes versions other than 1 as well; refusing them is left to the opening
    // of the cache.
    const Case cases[] = {
        {"version alone", R"({"version":1})"},
        {"members in any order, white space", "\n {\"assets\" : {} ,\t\"version\":1}\r\n"},
        {"unknown members at every level",
         R"({"x":[1,{"y":2}],"version":1,"assets":{"a":{"id":"a","filename":"f","size":1,)"
         R"("local_path":"p","context":{"type":"issue","more":{"z":[]},"key":"K"},)"
         R"("checksum_sha256":"00","extra":[null],"downloaded_at_ms":5,"last_accessed_ms":6}}})"},
        {"a null mime_type reads as absent", index_with(entry + R"(,"mime_type":null)")},
        {"context with type last",
         index_with(R"("id":"a","filename":"f","size":1,"local_path":"p",)"
                    R"("context":{"chat_id":"c","message_id":"m","type":"chat"},)"
                    R"("checksum_sha256":"00","downloaded_at_ms":5,"last_accessed_ms":6)")},
        {"array forms", R"([1,{"a":["a","f",null,1,"p",["kb_page","pg"],"00",null,5,6]}])"},
        {"index as array without assets", "[7]"},
        {"largest version", R"({"version":4294967295})"},
    };
    // The error is read only when there is one, since a result that holds a value has no error to
    // print.
    for (const auto& c : cases) {
        auto r = parse_asset_index(c.text);
        EXPECT_TRUE(r.has_value()) << c.what << ": " << (r ? "" : r.error());
    }
    std::string second(k_entry_body);
    // The 8 is the length of "id":"a" with its quotes and colon. The entry stays under the name
    // "a" while its id becomes "b", so the id shows which of the two was kept. It also shows that
    // the reader does not compare the name with the id.
    second.replace(second.find(R"("id":"a")"), 8, R"("id":"b")");
    auto twice = parse_asset_index(R"({"version":1,"assets":{"a":{)" + entry + R"(},"a":{)" +
                                   second + "}}}");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->assets.at("a").id, "b") << "the later of two equal names is read";
    // The same array text as in the table, now for its meaning: a context array starts with the
    // tag, and its members follow.
    auto array_context =
        parse_asset_index(R"([1,{"a":["a","f",null,1,"p",["kb_page","pg"],"00",null,5,6]}])");
    ASSERT_TRUE(array_context.has_value());
    EXPECT_EQ(array_context->assets.at("a").context,
              (core::AssetContext{core::AssetContext::KbPage{"pg"}}));
}

// The entry body with the first `from` replaced by `to`.
std::string entry_with(std::string_view from, std::string_view to) {
    // The first match counts. Searching for "issue" with its quotes therefore finds the context's
    // tag and passes over "issues/K/f" in the path. A piece that does not occur in the body is
    // reported by its text.
    std::string entry(k_entry_body);
    const auto at = entry.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return index_with(entry.replace(at, from.size(), to));
}

TEST(IndexReader, Refuses) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string entry(k_entry_body);
    // Numbers must be plain unsigned integers, so 10.0 and 1e3 are refused although their values
    // are whole. 4294967296 is one more than the largest version accepted above. A member given
    // twice is refused, unlike two assets of the same name, where the later one is read. The last
    // case has nine elements where an entry needs ten.
    const Case cases[] = {
        {"not JSON", "not json"},
        {"trailing text", R"({"version":1} x)"},
        {"no version", R"({"assets":{}})"},
        {"version twice", R"({"version":1,"version":1})"},
        {"negative version", R"({"version":-1})"},
        {"version too large", R"({"version":4294967296})"},
        {"third array element", R"([1,{},2])"},
        {"size with a fraction", entry_with(R"("size":1)", R"("size":10.0)")},
        {"negative size", entry_with(R"("size":1)", R"("size":-1)")},
        {"size with an exponent", entry_with(R"("size":1)", R"("size":1e3)")},
        {"quoted size", entry_with(R"("size":1)", R"("size":"10")")},
        {"member twice", index_with(entry + R"(,"id":"a")")},
        {"missing checksum", entry_with(R"("checksum_sha256":"00",)", "")},
        {"capitalised tag", entry_with(R"("issue")", R"("Issue")")},
        {"numeric key", entry_with(R"("key":"K")", R"("key":12)")},
        {"type twice", entry_with(R"("type":"issue")", R"("type":"issue","type":"issue")")},
        {"no type", entry_with(R"("type":"issue",)", "")},
        {"entry array one short", R"([1,{"a":["a","f",null,1,"p",["kb_page","pg"],"00",null,5]}])"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse_asset_index(c.text).has_value()) << c.what << ": " << c.text;

    // The message has to give both the tag that was found and the tags that are known, so that a
    // user can correct the file from the message alone.
    auto unknown = parse_asset_index(entry_with(R"("issue")", R"("wiki")"));
    ASSERT_FALSE(unknown.has_value());
    for (const char* name :
         {"wiki", "issue", "issue_comment", "merge_request", "mr_comment", "chat", "kb_page"})
        EXPECT_NE(unknown.error().find(name), std::string::npos) << unknown.error();
}

TEST(SaveIndex, CreatesTheRootAndReplacesTheFile) {
    TempFolder tmp;
    // Two levels that do not exist yet, so the save has to make the parent as well as the root.
    const fs::path root = tmp.path() / "a" / "b";
    AssetIndex index;
    ASSERT_TRUE(save_asset_index(index, root).has_value());
    EXPECT_EQ(read_file(root / "index.json"), "{\n  \"version\": 1,\n  \"assets\": {}\n}");
    index.assets.emplace("10001", sample_entry());
    ASSERT_TRUE(save_asset_index(index, root).has_value());
    auto back = parse_asset_index(read_file(root / "index.json"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, index);
    // Only the index is left: the temporary file was renamed.
    std::size_t entries = 0;
    // Counts whatever lies in the folder rather than looking for a name, so a leftover temporary
    // file shows up whatever it is called.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(SaveIndex, APathThatIsNotUnicodeIsASerializationError) {
    TempFolder tmp;
    write_file(tmp.path() / "index.json", "old");
    AssetIndex index;
    CachedAsset a = sample_entry();
    // The byte FF occurs nowhere in valid UTF-8, so this path has no JSON text. The save must
    // notice before it touches the old file, whose content is compared below.
    a.local_path = fs::path("issues") / "bad\xFF";
    index.assets.emplace(a.id, a);
    auto saved = save_asset_index(index, tmp.path());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), AssetError::Kind::Serialization);
    EXPECT_EQ(saved.error().json_error()->message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(tmp.path() / "index.json"), "old");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file";
}

TEST(SaveIndex, ARenameThatFailsLeavesTheOldFile) {
    TempFolder tmp;
    // A folder in the index's place cannot be replaced by a file.
    write_file(tmp.path() / "index.json" / "inner", "x");
    // The failure comes at the last step, when the new text has already been written to a
    // temporary file. That is why the count below matters: the failed save has to clear up after
    // itself.
    auto saved = save_asset_index(AssetIndex{}, tmp.path());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), AssetError::Kind::CacheDir);
    EXPECT_TRUE(
        saved.error().text().starts_with("persist index: failed to persist temporary file: "))
        << saved.error().debug();
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "the temporary file is gone";
}

// Covers a loose file, a nested folder and a link to a folder outside. The link itself must go
// while the file behind it stays; a purge that walked through the link would delete files outside
// the cache.
TEST(PurgeCacheDir, KeepsTheIndexAndNeverFollowsLinks) {
    TempFolder tmp;
    const fs::path root = tmp.path() / "root";
    const fs::path outside = tmp.path() / "outside";
    write_file(root / "index.json", "{}");
    write_file(root / "index.lock", "");
    write_file(root / "loose", "x");
    write_file(root / "issues" / "K" / "f", "y");
    write_file(outside / "precious", "z");
    fs::create_directory_symlink(outside, root / "link");
    purge_cache_dir(root);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root))
        left.push_back(e.path().filename().string());
    // The order in which a directory is listed is unspecified, so the names are sorted before they
    // are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"index.json", "index.lock"}));
    EXPECT_EQ(read_file(outside / "precious"), "z");
}

TEST(PurgeCacheDir, AMissingRootIsLogged) {
    TempFolder tmp;
    // The capture has to exist before the purge runs. The purge hands nothing back to this test,
    // so the warning is what shows that it failed.
    log::Capture capture;
    purge_cache_dir(tmp.path() / "missing");
    EXPECT_TRUE(capture.has(log::Level::Warn, "failed to list cache directory for purge"));
}

} // namespace
} // namespace index_test
} // namespace tavrel::assets
