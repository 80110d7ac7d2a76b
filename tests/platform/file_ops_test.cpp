// Exclusive creation, single-write appends, the inter-process lock, SHA-256 and random bytes.
#include "platform/crypto.hpp"
#include "platform/file_ops.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace tavrel::platform {
namespace file_ops_test {
namespace {

namespace fs = std::filesystem;

// Hashing, encoding, signatures and random bytes are checked on values in memory, while the file
// and lock tests each work in a fresh temporary folder that is removed afterwards. The writing
// calls return an error code that is false on success, so EXPECT_FALSE around them means that the
// write worked. The lock tests start a second thread or a bounded wait against a lock already
// held, and let go of it before they join or try again.
class FileOps : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tavrel-file-ops.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports a failed clean-up here instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST(Crypto, Sha256OfKnownTexts) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Base64BothWays) {
    // RFC 4648's test vectors.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), std::optional<std::string>(bytes)) << text;
    }
    // The length is given because the first byte is NUL. The 16 bits 00 FF, padded to 18, split
    // into 0, 15 and 60, which are "A", "P" and "8"; one "=" fills the group of four.
    EXPECT_EQ(base64_encode(std::string_view("\0\xff", 2)), "AP8=");
    // In order: a group one character short, a lone character, a character outside the alphabet in
    // a text of valid length, and padding with no data.
    for (const std::string_view bad : {"Zg=", "Z", "Zm9v!A==", "===="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Crypto, Ed25519SignatureChecks) {
    // RFC 8032, section 7.1, test 2: the one-byte message 0x72.
    const std::array<unsigned char, 32> key = {0x3d, 0x40, 0x17, 0xc3, 0xe8, 0x43, 0x89, 0x5a,
                                               0x92, 0xb7, 0x0a, 0xa7, 0x4d, 0x1b, 0x7e, 0xbc,
                                               0x9c, 0x98, 0x2c, 0xcf, 0x2e, 0xc4, 0x96, 0x8c,
                                               0xc0, 0xcd, 0x55, 0xf1, 0x2a, 0xf4, 0x66, 0x0c};
    const unsigned char signature[64] = {
        0x92, 0xa0, 0x09, 0xa9, 0xf0, 0xd4, 0xca, 0xb8, 0x72, 0x0e, 0x82, 0x0b, 0x5f,
        0x64, 0x25, 0x40, 0xa2, 0xb2, 0x7b, 0x54, 0x16, 0x50, 0x3f, 0x8f, 0xb3, 0x76,
        0x22, 0x23, 0xeb, 0xdb, 0x69, 0xda, 0x08, 0x5a, 0xc1, 0xe4, 0x3e, 0x15, 0x99,
        0x6e, 0x45, 0x8f, 0x36, 0x13, 0xd0, 0xf1, 0x1d, 0x8c, 0x38, 0x7b, 0x2e, 0xae,
        0xb4, 0x30, 0x2a, 0xee, 0xb0, 0x0d, 0x29, 0x16, 0x12, 0xbb, 0x0c, 0x00};
    // The signature is raw bytes ending in zero, with no terminator after it, so the view needs
    // its length spelled out.
    const std::string_view signed_text(reinterpret_cast<const char*>(signature), 64);
    EXPECT_TRUE(ed25519_verify(key, "\x72", signed_text));
    // The message differs from the signed one in a single bit.
    EXPECT_FALSE(ed25519_verify(key, "\x73", signed_text));
    EXPECT_FALSE(ed25519_verify(key, "\x72", signed_text.substr(0, 63)));
}

TEST(Crypto, RandomBytesDiffer) {
    std::array<unsigned char, 16> a{};
    std::array<unsigned char, 16> b{};
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    // Both arrays start as zeros, so a call that claimed success without filling them would fail
    // here. Two random 16-byte values are equal by chance once in 2^128.
    EXPECT_NE(a, b);
}

TEST_F(FileOps, NewFileIsExclusive) {
    auto first = NewFile::create(m_dir / "f");
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->write_all("hello"));
    EXPECT_FALSE(first->close());
    // The first file is closed by now: it is the file's existence that refuses the second
    // creation, not an open handle.
    auto second = NewFile::create(m_dir / "f");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), std::errc::file_exists);
    // The refused creation has not emptied the file either.
    EXPECT_EQ(tavrel::testing::read_file(m_dir / "f"), "hello");
}

TEST_F(FileOps, AppendCreatesAndNeverTruncates) {
    EXPECT_FALSE(append_to_file(m_dir / "log", "one\n"));
    EXPECT_FALSE(append_to_file(m_dir / "log", "two\n"));
    EXPECT_EQ(tavrel::testing::read_file(m_dir / "log"), "one\ntwo\n");
    // Appending makes a missing file but not a missing folder, so this one returns an error.
    EXPECT_TRUE(append_to_file(m_dir / "missing" / "log", "x"));
    auto bytes = read_file_bytes(m_dir / "log");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, "one\ntwo\n");
    EXPECT_FALSE(read_file_bytes(m_dir / "missing").has_value());
}

// A document written over a longer one is exactly the new bytes; nothing is made where the folder
// is missing or a folder stands at the path.
TEST_F(FileOps, AWrittenFileHoldsExactlyItsBytes) {
    const fs::path doc = m_dir / "doc.md";
    EXPECT_FALSE(write_file_bytes(doc, "a longer first text\r\n"));
    // The first text has 21 bytes and this one 6; without truncation the last 15 old bytes would
    // still follow.
    EXPECT_FALSE(write_file_bytes(doc, "short\n"));
    EXPECT_EQ(tavrel::testing::read_file(doc), "short\n");
    EXPECT_FALSE(write_file_bytes(doc, ""));
    EXPECT_EQ(tavrel::testing::read_file(doc), "");
    EXPECT_EQ(write_file_bytes(m_dir / "missing" / "doc.md", "x"),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(write_file_bytes(m_dir, "x"), std::errc::is_a_directory);
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

// A full disk part-way through an append (here the file size limit) leaves the file as it was;
// a line appended after a torn one starts on a line of its own.
TEST_F(FileOps, AnAppendLandsWholeOrNotAtAll) {
    const fs::path log = m_dir / "log";
    ASSERT_FALSE(append_line(log, "one"));
    // The size limit is set in a child because a lowered hard limit cannot be raised again by an
    // ordinary process, and it would hold for all later tests.
    const pid_t child = ::fork();
    if (child == 0) {
        // By default SIGXFSZ kills a process that writes past its limit. Ignored, it lets the
        // write fail with an error that the append can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The log holds 4 bytes, "one" and its newline, so 6 more fit under the limit of 10. The
        // long append can thus get partly written before it fails, and those bytes have to be
        // taken back.
        const rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool refused = static_cast<bool>(append_line(log, std::string(100, 'x'))) &&
                             static_cast<bool>(append_to_file(log, std::string(100, 'y')));
        // Leaves without returning into the test framework, whose TearDown would delete the folder
        // the parent still uses. Exit code 0 means that both appends reported an error.
        std::_Exit(refused ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "both appends fail";
    EXPECT_EQ(tavrel::testing::read_file(log), "one\n");

    // Plays a writer that died mid-line: "tw" has no newline. The temporary stream closes at the
    // end of the statement, so the bytes are in the file before the next append looks at it.
    std::ofstream(log, std::ios::app | std::ios::binary) << "tw";
    ASSERT_FALSE(append_line(log, "three"));
    // The file now ends in a newline, so none is added in front and no blank line appears.
    ASSERT_FALSE(append_line(log, "four"));
    EXPECT_EQ(tavrel::testing::read_file(log), "one\ntw\nthree\nfour\n");
    ASSERT_FALSE(append_line(m_dir / "new", "first"));
    EXPECT_EQ(tavrel::testing::read_file(m_dir / "new"), "first\n");
}

TEST_F(FileOps, TheLockExcludesASecondHolder) {
    auto held = FileLock::acquire(m_dir / "lock");
    ASSERT_TRUE(held.has_value());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        // The lock is taken a second time within the same process, so it has to exclude threads as
        // well as other processes.
        auto second = FileLock::acquire(m_dir / "lock");
        entered = second.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "the second holder waits";
    *held = FileLock::acquire(m_dir / "other").value();
    // The assignment above dropped the first lock by replacing it. Joining before that would hang,
    // as the thread waits for that very lock.
    other.join();
    EXPECT_TRUE(entered.load());
}

// A caller that gives up ends the wait within a tenth of a second, and never leaves the lock
// taken: one the wait gets just as the caller gives up is let go at once.
TEST_F(FileOps, ABoundedWaitEndsWhenItsCallerGivesUp) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool held;
        // The answer of `abandoned` to its n-th question (from 1) and the time since the start.
        bool (*abandoned)(int asked, milliseconds since);
    };
    const Case cases[] = {
        {"held, given up after 150 ms", true,
         [](int, milliseconds since) { return since >= milliseconds(150); }},
        {"free, given up from the start", false, [](int, milliseconds) { return true; }},
        {"free, given up once taken", false, [](int asked, milliseconds) { return asked > 1; }},
    };
    // Each round uses the same lock path, so a lock left behind by one case would also spoil the
    // next.
    for (const Case& c : cases) {
        const fs::path path = m_dir / "wait.lock";
        std::optional<FileLock> holder;
        if (c.held)
            holder.emplace(FileLock::acquire(path).value());
        const auto start = std::chrono::steady_clock::now();
        int asked = 0;
        LockWait wait;
        // Far longer than the 5 seconds allowed below, so a wait that ignored its caller and ran
        // to its own limit would fail the test.
        wait.give_up_after = std::chrono::seconds(30);
        // Counts its calls, so the last case can say no to the first question and yes to the
        // second, when the free lock has already been taken.
        wait.abandoned = [&] {
            return c.abandoned(++asked, std::chrono::duration_cast<milliseconds>(
                                            std::chrono::steady_clock::now() - start));
        };
        auto taken = FileLock::acquire(path, wait);
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(taken.has_value()) << c.name;
        EXPECT_EQ(taken.error(), std::errc::operation_canceled) << c.name;
        EXPECT_LT(waited, milliseconds(5000)) << c.name;
        // Lets go of the lock in the held case; in the others there is no holder and this does
        // nothing.
        holder.reset();
        LockWait at_once;
        // With no time to wait, the attempt succeeds only if the lock is free right now. The lock
        // it gets is a temporary, released at the end of the statement.
        at_once.give_up_after = milliseconds(0);
        EXPECT_TRUE(FileLock::acquire(path, at_once).has_value())
            << c.name << ": the lock is free once its holder let go";
    }
}

TEST_F(FileOps, TheLockOfAFileSitsBesideItAndIsNeverALink) {
    const fs::path config = m_dir / "config.toml";
    EXPECT_EQ(lock_file_for(config), m_dir / "config.toml.lock");
    auto held = FileLock::acquire_for(config);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(fs::is_regular_file(m_dir / "config.toml.lock"));
    EXPECT_FALSE(fs::exists(config)) << "the guarded file is not touched";
    std::atomic<bool> entered{false};
    // Goes by the lock file's own path while the holder went through acquire_for, which shows that
    // both reach the same lock.
    std::thread other([&] { entered = FileLock::acquire(lock_file_for(config)).has_value(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "a second writer of the same file waits";
    *held = FileLock::acquire(m_dir / "other").value();
    other.join();
    EXPECT_TRUE(entered.load());

    // A link planted where the lock file goes would have the lock create a file elsewhere.
    const fs::path elsewhere = m_dir / "elsewhere";
    // The link's target does not exist, so a creating open that followed the link would make it.
    fs::create_symlink(elsewhere, m_dir / "settings.json.lock");
    EXPECT_FALSE(FileLock::acquire_for(m_dir / "settings.json").has_value());
    EXPECT_FALSE(fs::exists(elsewhere));
}

} // namespace
} // namespace file_ops_test
} // namespace tavrel::platform
