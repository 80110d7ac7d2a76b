// Install manifests: the text written, what reading accepts and refuses, and a replacement that
// never leaves a moment without a manifest.
#include "skills/manifest.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/stopped_holder.hpp"

#include "skills_fixture.hpp"

namespace tavrel::skills {
namespace manifest_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Both skills carry the same InstalledSkill value, so in the written text only their keys differ.
// The lower-case name goes in first on purpose: "Zeta" must still come out ahead of "alpha",
// because 'Z' sorts before 'a' byte by byte.
Manifest sample() {
    Manifest m;
    m.installed_from = "tavrel-tools 0.23.0";
    InstalledSkill s;
    s.version = 3;
    // The 125 milliseconds make the round trip show that fractions of a second survive. The result
    // is dereferenced unchecked, so this text has to stay a valid RFC 3339 time.
    s.installed_at = *parse_rfc3339("2025-06-01T09:30:00.125Z");
    s.source = "embedded";
    // No real file is hashed here: 64 letters have the length of a SHA-256 digest in hex, and the
    // size is a free choice.
    s.files.emplace("SKILL.md", InstalledFile{std::string(64, 'a'), 42});
    m.skills.emplace("alpha", s);
    m.skills.emplace("Zeta", s);
    return m;
}

TEST(Manifest, WrittenTextAndRoundTrip) {
    TempFolder tmp;
    // Neither "new" nor "target" exists yet, so the write has to make the parent folders itself.
    const fs::path path = tmp.path() / "new" / "target" / ".manifest.json";
    ASSERT_TRUE(write_manifest(sample(), path).has_value());
    const std::string text = read_file(path);
    // The whole text is compared, which pins the member order, the two-space indent and the
    // absence of a line break after the last brace.
    EXPECT_EQ(text, "{\n"
                    "  \"version\": 1,\n"
                    "  \"installed_from\": \"tavrel-tools 0.23.0\",\n"
                    "  \"skills\": {\n"
                    "    \"Zeta\": {\n"
                    "      \"version\": 3,\n"
                    "      \"installed_at\": \"2025-06-01T09:30:00.125Z\",\n"
                    "      \"source\": \"embedded\",\n"
                    "      \"files\": {\n"
                    "        \"SKILL.md\": {\n"
                    "          \"sha256\": \"" +
                        std::string(64, 'a') +
                        "\",\n"
                        "          \"size\": 42\n"
                        "        }\n"
                        "      }\n"
                        "    },\n"
                        "    \"alpha\": {\n"
                        "      \"version\": 3,\n"
                        "      \"installed_at\": \"2025-06-01T09:30:00.125Z\",\n"
                        "      \"source\": \"embedded\",\n"
                        "      \"files\": {\n"
                        "        \"SKILL.md\": {\n"
                        "          \"sha256\": \"" +
                        std::string(64, 'a') +
                        "\",\n"
                        "          \"size\": 42\n"
                        "        }\n"
                        "      }\n"
                        "    }\n"
                        "  }\n"
                        "}");
    // A failed read turns into an empty Manifest, which differs from sample(), so the check fails
    // without touching a missing value.
    EXPECT_EQ(read_manifest(path).value_or(Manifest{}), sample());
    // Everything left in the folder is counted, and the manifest itself is the one entry allowed.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(path.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";

    // This second write goes over an existing manifest. A default Manifest has version 1, a null
    // installed_from and an empty skills object that stays on one line.
    ASSERT_TRUE(write_manifest(Manifest{}, path).has_value());
    EXPECT_EQ(read_file(path),
              "{\n  \"version\": 1,\n  \"installed_from\": null,\n  \"skills\": {}\n}");
}

TEST(Manifest, Reading) {
    TempFolder tmp;
    const fs::path path = tmp.path() / ".manifest.json";
    // A missing file is no error: it reads as the default Manifest. An empty file is different and
    // is refused in the table below.
    auto missing = read_manifest(path);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, Manifest{});
    EXPECT_FALSE(fs::exists(path)) << "nothing is created";

    struct Case {
        const char* text;
        bool ok;
    };
    // A version other than 1 is accepted, and so are unknown members at the top or inside a skill.
    // An array is read by position: [1,null,{}] gives version 1, no installed_from and no skills.
    // A missing version or installed_at, a repeated member and text after the closing brace are
    // refused.
    const Case cases[] = {
        {"", false},
        {"{}", false},
        {R"({"version":7})", true},
        {R"({"version":1,"skills":{"a":{"version":1,"source":"embedded","files":{}}}})", false},
        {R"({"version":1,"x":[1],"skills":{"a":{"version":1,"installed_at":"2025-01-01T00:00:00+02:00","source":"s","files":{},"y":2}}})",
         true},
        {R"([1,null,{}])", true},
        {R"({"version":1} trailing)", false},
        {R"({"version":1,"version":1})", false},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        auto r = read_manifest(path);
        EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error().message());
        // Bad content has its own kind of error, apart from the Io kind that a folder in the
        // manifest's place gives at the end of this test.
        if (!r) {
            EXPECT_EQ(r.error().kind(), SkillError::Kind::InvalidManifest);
        }
    }
    write_file(path, "{}");
    EXPECT_NE(read_manifest(path).error().message().find("missing field `version`"),
              std::string::npos);
    write_file(path, R"({"version":7})");
    // The number is handed on as it was read, neither refused nor lowered to 1.
    EXPECT_EQ(read_manifest(path)->version, 7u);
    write_file(
        path,
        R"({"version":1,"skills":{"a":{"version":1,"installed_at":"2025-01-01T02:00:00+02:00","source":"s","files":{}}}})");
    // Times are kept as instants and written in UTC: 02:00 at +02:00 is 00:00Z. A whole second is
    // written without a fraction, unlike the .125 in sample().
    EXPECT_EQ(format_rfc3339(read_manifest(path)->skills.at("a").installed_at),
              "2025-01-01T00:00:00Z");

    // Extra members are dropped when the manifest is written back.
    write_file(path, R"({"version":1,"extra":true,"skills":{}})");
    ASSERT_TRUE(write_manifest(*read_manifest(path), path).has_value());
    EXPECT_EQ(read_file(path).find("extra"), std::string::npos);

    // The file has to go first, since a folder cannot be made under a name that a file holds. Only
    // a missing manifest reads as empty; one that exists but cannot be read as a file is an error.
    fs::remove(path);
    fs::create_directories(path);
    auto folder = read_manifest(path);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), SkillError::Kind::Io);
}

TEST(Manifest, ALinkInItsPlaceIsNotWrittenThrough) {
    TempFolder tmp;
    write_file(tmp.path() / "elsewhere", "precious");
    fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / ".manifest.json");
    // The write must fail outright. Following the link would overwrite the file it points to.
    auto written = write_manifest(Manifest{}, tmp.path() / ".manifest.json");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), SkillError::Kind::Io);
    EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "precious");
}

TEST(Manifest, AReaderNeverFindsTheManifestMissingWhileItIsReplaced) {
    TempFolder tmp;
    const fs::path path = tmp.path() / ".manifest.json";
    ASSERT_TRUE(write_manifest(sample(), path).has_value());
    // The writer is a process of its own, so reads and replacements really overlap. The child
    // leaves through _exit, which skips the destructor of tmp and the test framework's exit work;
    // otherwise it could clear the folder while the parent still reads it.
    const pid_t writer = ::fork();
    if (writer == 0) {
        for (int i = 0; i < 400; ++i) {
            if (!write_manifest(sample(), path))
                ::_exit(1);
        }
        ::_exit(0);
    }
    // Each manifest written here has two skills, and read_manifest answers a missing file with an
    // empty one. A successful read without skills therefore means the file was gone for a moment.
    int empty_reads = 0;
    for (int i = 0; i < 4000; ++i) {
        auto read = read_manifest(path);
        if (read && read->skills.empty())
            ++empty_reads;
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    // WEXITSTATUS means something only after a normal exit, hence the WIFEXITED test in front.
    // Status 1 is the child's sign that a write failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(empty_reads, 0) << "a reader saw no manifest, and would have taken every installed "
                                 "skill for one of unknown history";
}

// A holder of a target's lock that is alive but stopped (an install suspended at its terminal)
// never lets go: the next install says after a while whom it waits for, and gives up at its bound
// with an error that says the same.
TEST(LockTarget, AHolderThatIsStoppedIsWaitedForBoundedAndNamed) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "skills";
    tavrel::testing::StoppedHolder holder([&] { return lock_target(target); });
    // Without this check a holder that never got the lock would let the second lock_target
    // succeed, and nothing would be waited for.
    ASSERT_TRUE(holder.holds());

    log::Capture capture;
    // The first duration is when the warning is logged, the second when the wait is given up. The
    // error text therefore says 400 ms, and the warning comes about 300 ms earlier.
    auto waited =
        lock_target(target, std::chrono::milliseconds(100), std::chrono::milliseconds(400));
    // The pid is taken before the holder is ended, since both expected texts need it.
    const std::string pid = std::to_string(holder.pid());
    holder.end();

    const fs::path lock_file = target / ".manifest.json.lock";
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().message(),
              "filesystem error at `" + lock_file.string() + "`: another tavrel process (pid " +
                  pid + ") still holds " + lock_file.string() +
                  " after 400 ms; if it is stopped, resume or end it, then try again");
    const auto events = capture.events("tavrel_skills::install");
    // One warning for the whole wait: it is not repeated between 100 ms and 400 ms.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].message, "Waiting for another tavrel process (pid " + pid +
                                     ") to release the install target's lock");

    // Once the holder is gone, the lock is free again at once.
    EXPECT_TRUE(lock_target(target, std::chrono::milliseconds(100), std::chrono::milliseconds(400))
                    .has_value());
}

} // namespace
} // namespace manifest_test
} // namespace tavrel::skills
