// The keychain store against a real Secret Service, checked with secret-tool as an independent
// client: what tavrel stores secret-tool finds, and the other way round.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "platform/keychain.hpp"
#include "platform/scoped_env.hpp"
#include "storage/credential_chain.hpp"
#include "support/paths.hpp"

namespace tavrel::storage {
namespace keychain_test {
namespace {

// Has to equal the service name that `KeychainStore` uses by default. secret-tool picks items by
// the attributes service and username, so with another name neither side would find what the other
// stored.
constexpr const char* k_service = "tavrel-tools";

struct Ran {
    // Stays -1 when the pipes cannot be made, and is also -1 when a signal ended the child.
    int status = -1;
    std::string out;
};

// Runs a program with `input` on its standard input and collects its standard output; its
// standard error goes to ours unless `quiet`.
Ran run(const std::vector<std::string>& argv, const std::string& input = {}, bool quiet = false) {
    // Everything the child needs is made before fork: the GDBus threads may hold locks then.
    std::vector<char*> args;
    // The argument list only points into the strings of `argv`, which outlive it. The cast is
    // needed because `execvp` takes pointers to non-const characters, though it does not change
    // them.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // `execvp` finds the end of the list by this null pointer.
    args.push_back(nullptr);
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The child reads from the first pipe as its standard input and writes to the second as
        // its standard output.
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
        }
        // The child's own copy of this writing end has to go. While it stays open the program
        // never sees the end of its input and would wait forever.
        close(to_child[1]);
        close(from_child[0]);
        execvp(args[0], args.data());
        // Reached only when the program could not be started. Status 127 is what
        // `missing_secret_service` looks for, and `_exit` keeps the child from running the
        // parent's exit handlers or flushing its copied buffers.
        _exit(127);
    }
    close(to_child[0]);
    // As long as the parent holds this writing end open, the read loop below would not see the end
    // of the output, even after the child has gone.
    close(from_child[1]);
    // `write` may take fewer bytes than it is offered, so the loop goes on from where the last
    // call stopped.
    for (std::size_t done = 0; done < input.size();) {
        ssize_t n = write(to_child[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Gives the child the end of its input. `secret_tool_store` relies on it, since it sends the
    // value without a closing newline.
    close(to_child[1]);
    Ran result;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = read(from_child[0], buffer.data(), buffer.size())) > 0;) {
        result.out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(from_child[0]);
    int status = 0;
    // Waiting comes after the output was read to its end; the other way round, a child with more
    // output than the pipe holds would block and never exit.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The value goes through standard input, not the argument list. The label differs from the one
// tavrel writes, but the item is found by service and username, so that does not matter for a
// lookup.
Ran secret_tool_store(const std::string& key, const std::string& value) {
    return run({"secret-tool", "store", "--label=stored by secret-tool", "service", k_service,
                "username", key},
               value);
}
Ran secret_tool_lookup(const std::string& key) {
    return run({"secret-tool", "lookup", "service", k_service, "username", key});
}
Ran secret_tool_clear(const std::string& key) {
    return run({"secret-tool", "clear", "service", k_service, "username", key});
}
// All matches are asked for so that the tests can count them and notice a duplicate; a lookup
// would give just one value.
Ran secret_tool_search(const std::string& key) {
    // It writes the attributes to standard error: noise here.
    return run({"secret-tool", "search", "--all", "service", k_service, "username", key}, {}, true);
}

// Used to count items in a search result, where each item has one "label = " line.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string shown(const core::Result<std::optional<std::string>>& read) {
    if (!read)
        return "!" + read.error().to_string();
    if (!read->has_value())
        return "absent";
    return "=" + **read;
}

// A `CI` variable that is set but empty counts as not being in continuous integration.
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Why these tests cannot run here, or nothing when they can.
std::optional<std::string> missing_secret_service() {
    // The tests write and delete entries, so they run only where the environment declares the
    // service a throw-away one. This is checked before the service is contacted, which keeps them
    // away from a user's own keyring.
    const char* marker = std::getenv("TAVREL_TEST_SECRET_SERVICE");
    if (marker == nullptr || std::string(marker) != "1") {
        const char* reason = std::getenv("TAVREL_TEST_SECRET_SERVICE_REASON");
        return std::string("no throw-away Secret Service (") +
               (reason ? reason : "run this program through scripts/with-secret-service") + ")";
    }
    if (auto probed = platform::probe_keychain(); !probed) {
        return "the Secret Service does not answer: " + probed.error().description;
    }
    // Only the status 127 from `run` means that the program could not be started. Any other, such
    // as the one for a search without a match, shows that it is there.
    if (run({"secret-tool", "search", "service", "none"}).status == 127) {
        return std::string("secret-tool is not installed");
    }
    return std::nullopt;
}

// Skips where no bus can be had, except in continuous integration, where that is a failure.
class SecretService : public ::testing::Test {
  protected:
    // A skip or a fatal failure here keeps the test body from running, so the tests can take a
    // working service for granted.
    void SetUp() override {
        if (auto why = missing_secret_service()) {
            if (in_ci())
                FAIL() << "CI is set, so the keychain tests may not skip: " << *why;
            GTEST_SKIP() << "skipped: " << *why;
        }
    }
};

TEST_F(SecretService, WhatTavrelStoresSecretToolFinds) {
    const std::string key = "tavrel-test.stored-by-tavrel";
    KeychainStore store;
    log::Capture capture;
    ASSERT_TRUE(store.store(key, "s3cret-one"));
    EXPECT_TRUE(capture.has(log::Level::Debug, "Storing credential in keychain"));

    Ran lookup = secret_tool_lookup(key);
    EXPECT_EQ(lookup.status, 0);
    // The output is compared untrimmed, so a newline added by either side would show.
    EXPECT_EQ(lookup.out, "s3cret-one");
    Ran search = secret_tool_search(key);
    EXPECT_EQ(count(search.out, "label = tavrel-tools: " + key), 1U) << search.out;

    // Storing again replaces the item rather than adding a second one.
    ASSERT_TRUE(store.store(key, "s3cret-two"));
    EXPECT_EQ(secret_tool_lookup(key).out, "s3cret-two");
    // Counts items under any label, so a second one written with a different label would be
    // noticed as well.
    EXPECT_EQ(count(secret_tool_search(key).out, "label = "), 1U);
    for (const log::Event& e : capture.events()) {
        // Both secrets share the part "s3cret", so one search covers the first write and the
        // replacement.
        for (const auto& field : e.fields) {
            EXPECT_EQ(field.second.find("s3cret"), std::string::npos) << e.message;
        }
    }
    EXPECT_EQ(secret_tool_clear(key).status, 0);
}

TEST_F(SecretService, WhatSecretToolStoresTavrelFindsAndReplaces) {
    const std::string key = "tavrel-test.stored-by-secret-tool";
    ASSERT_EQ(secret_tool_store(key, "from-secret-tool").status, 0);
    KeychainStore store;
    EXPECT_EQ(shown(store.get(key)), "=from-secret-tool");
    EXPECT_TRUE(store.exists(key));

    // The same attributes on both sides: tavrel's write takes the place of secret-tool's item.
    ASSERT_TRUE(store.store(key, "from-tavrel"));
    // The two programs use different labels, so the count takes any label: one item must be left,
    // not one from each.
    EXPECT_EQ(count(secret_tool_search(key).out, "label = "), 1U);
    EXPECT_EQ(secret_tool_lookup(key).out, "from-tavrel");

    ASSERT_EQ(secret_tool_store(key, "again-secret-tool").status, 0);
    // The store reads the service each time and keeps no copy, so the other program's change is
    // seen at once.
    EXPECT_EQ(shown(store.get(key)), "=again-secret-tool");
    EXPECT_EQ(secret_tool_clear(key).status, 0);
}

TEST_F(SecretService, DeletingRemovesTheEntryForEveryClient) {
    const std::string key = "tavrel-test.deleted";
    KeychainStore store;
    ASSERT_TRUE(store.store(key, "short-lived"));
    log::Capture capture;
    ASSERT_TRUE(store.remove(key));
    EXPECT_TRUE(capture.has(log::Level::Debug, "Deleting credential from keychain"));
    // The delete succeeds either way, so only this message tells a real deletion from one that
    // found nothing.
    EXPECT_FALSE(capture.has(log::Level::Debug, "Credential was already deleted"));
    EXPECT_NE(secret_tool_lookup(key).status, 0);

    ASSERT_EQ(secret_tool_store(key, "again").status, 0);
    ASSERT_EQ(secret_tool_clear(key).status, 0);
    EXPECT_EQ(shown(store.get(key)), "absent");
}

TEST_F(SecretService, AMissingEntryIsAbsentAndDeletingItSucceeds) {
    const std::string key = "tavrel-test.never-stored";
    KeychainStore store;
    log::Capture capture;
    EXPECT_EQ(shown(store.get(key)), "absent");
    EXPECT_TRUE(capture.has(log::Level::Debug, "Credential not found"));
    // A missing entry is an ordinary answer logged at debug level; the warning is kept for reads
    // that fail, as the locked collection shows.
    EXPECT_FALSE(capture.has(log::Level::Warn, "Failed to retrieve credential"));
    EXPECT_FALSE(store.exists(key));
    ASSERT_TRUE(store.remove(key));
    EXPECT_TRUE(capture.has(log::Level::Debug, "Credential was already deleted"));
    EXPECT_TRUE(store.is_available());
    EXPECT_TRUE(store.is_writable());
}

TEST_F(SecretService, KeysAndSecretsAreKeptByteForByte) {
    struct Case {
        std::string key;
        std::string secret;
    };
    // The keys and secrets go past ASCII, hold leading blanks and a trailing newline, are empty,
    // or run to 600 and more characters. The empty secret must come back as "=", present but
    // empty: it is the chain that passes over empty values, not this store.
    const Case cases[] = {
        {"tavrel-test.cl\xC3\xA9", "\xF0\x9F\x94\x91 unicode"},
        {"contexts.work team.gitlab.token", "  blanks kept \n"},
        {"tavrel-test.empty", ""},
        {std::string("tavrel-test.") + std::string(600, 'k'), std::string(3000, 's')},
    };
    KeychainStore store;
    for (const Case& c : cases) {
        ASSERT_TRUE(store.store(c.key, c.secret)) << c.key;
        EXPECT_EQ(shown(store.get(c.key)), "=" + c.secret) << c.key;
        EXPECT_EQ(secret_tool_lookup(c.key).out, c.secret) << c.key;
        ASSERT_TRUE(store.remove(c.key));
    }
    // A NUL would cut the attribute short and name another entry.
    const std::string with_nul("tavrel-test.a\0b", 15);
    // The length 15 given for this key counts the twelve characters up to the dot, then a, the NUL
    // and b. Without it the string would end at the NUL and another key would be tested.
    auto refused = store.get(with_nul);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Storage error: Failed to create keychain entry for '" + with_nul +
                  "': Attribute 'username' holds a NUL character or bytes that are not UTF-8");
}

TEST_F(SecretService, TheDefaultChainPrefersTheEnvironmentAndWritesToTheKeychain) {
    testing::ScopedEnv env;
    // The key turns into TAVREL_TEST_CHAIN_TOKEN, and with the prefix into
    // TAVREL_TAVREL_TEST_CHAIN_TOKEN. Both are cleared so that an inherited value cannot hide the
    // keychain's.
    env.unset("TAVREL_TAVREL_TEST_CHAIN_TOKEN").unset("TAVREL_TEST_CHAIN_TOKEN");
    const std::string key = "tavrel-test.chain.token";
    CredentialChain chain = default_credential_chain();

    ASSERT_TRUE(chain.store(key, "in-keychain"));
    EXPECT_EQ(secret_tool_lookup(key).out, "in-keychain");
    EXPECT_EQ(shown(chain.get(key)), "=in-keychain");

    env.set("TAVREL_TAVREL_TEST_CHAIN_TOKEN", "from-env");
    // The keychain still holds its value; the variable wins because its store comes first in the
    // chain.
    EXPECT_EQ(shown(chain.get(key)), "=from-env");
    // The name without the prefix is another program's variable for a key that is no
    // provider's own token: the keychain's value is read past it.
    env.unset("TAVREL_TAVREL_TEST_CHAIN_TOKEN").set("TAVREL_TEST_CHAIN_TOKEN", "bare-env");
    EXPECT_EQ(shown(chain.get(key)), "=in-keychain");
    env.unset("TAVREL_TEST_CHAIN_TOKEN");

    ASSERT_TRUE(chain.remove(key));
    EXPECT_NE(secret_tool_lookup(key).status, 0);
    EXPECT_EQ(shown(chain.get(key)), "absent");
}

TEST_F(SecretService, TheCacheServesAValueAfterTheKeychainChanged) {
    const std::string key = "tavrel-test.cached.token";
    auto cache = with_ttl_cache(default_credential_chain(), 300);
    ASSERT_EQ(secret_tool_store(key, "first").status, 0);
    EXPECT_EQ(shown(cache->get(key)), "=first");
    ASSERT_EQ(secret_tool_store(key, "second").status, 0);
    // The keychain already holds "second", so the old answer shows that this read never got there.
    EXPECT_EQ(shown(cache->get(key)), "=first");
    // A write through the cache is seen at once.
    ASSERT_TRUE(cache->store(key, "third"));
    // The write drops the cached entry, so this read fetches the new value from the keychain. An
    // entry left in place would still say "first".
    EXPECT_EQ(shown(cache->get(key)), "=third");
    ASSERT_TRUE(cache->remove(key));
    EXPECT_EQ(shown(cache->get(key)), "absent");
}

TEST_F(SecretService, StoresMayBeUsedFromSeveralThreadsAtOnce) {
    KeychainStore store;
    // One slot per thread, all made before the threads start. Each thread writes its own element
    // and the vector never grows, so no lock is needed.
    std::vector<std::string> failures(4);
    {
        // The threads join when this block ends, so the slots are read only after the last of them
        // has finished.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < failures.size(); ++t) {
            // The thread number is copied because the loop goes on changing `t` while the threads
            // run. The rest is captured by reference and outlives them thanks to the join.
            threads.emplace_back([&, t] {
                const std::string key = "tavrel-test.thread-" + std::to_string(t);
                for (int i = 0; i < 5 && failures[t].empty(); ++i) {
                    // Differs for each thread and round, for example "secret-2-3", so a stale
                    // value or one belonging to another thread cannot pass for the right one.
                    const std::string secret =
                        "secret-" + std::to_string(t) + "-" + std::to_string(i);
                    if (auto r = store.store(key, secret); !r)
                        failures[t] = r.error().to_string();
                    else if (std::string got = shown(store.get(key)); got != "=" + secret) {
                        failures[t] = "read " + got;
                    }
                }
                // The entry is removed even after a failure, but an error here does not replace
                // the first one recorded.
                if (auto r = store.remove(key); !r && failures[t].empty()) {
                    failures[t] = r.error().to_string();
                }
            });
        }
    }
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

// The scenarios that spoil their keyring run in a child under a keyring of their own; the child
// must have run its one test and passed it (a skip there is a failure here).
void run_child(const std::string& test, bool unlock) {
    // The full path of the running test program, which does not depend on the working directory or
    // on how it was started.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    testing::ScopedEnv env;
    // Has to be set before `run`, because the child takes over the environment as it is then. The
    // tests are named DISABLED_ so that a normal run passes them by, hence the extra flag in the
    // command.
    env.set("TAVREL_TEST_KEYRING_UNLOCK", unlock ? "1" : "0");
    Ran child =
        run({tavrel::testing::source_dir().string() + "/scripts/with-secret-service", self,
             "--gtest_also_run_disabled_tests", "--gtest_filter=SecretServiceChild." + test});
    EXPECT_EQ(child.status, 0) << child.out;
    // Status 0 is not enough, since a program whose only test was skipped ends with it too. The
    // summary line shows that one test really passed.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
}

TEST_F(SecretService, ALockedCollectionIsAnErrorWithTheServicesMessage) {
    // The child first has to store an entry before it locks the collection, so it needs a keyring
    // that is unlocked at the start.
    run_child("DISABLED_LockedCollection", true);
}

TEST_F(SecretService, AMissingCollectionIsAnErrorWithTheServicesMessage) {
    // Without the unlocking there is no collection to write to, which is the state that the child
    // test expects.
    run_child("DISABLED_MissingCollection", false);
}

using SecretServiceChild = SecretService;

// The alias shares the fixture and its checks but gives the suite a name of its own, which is what
// the filter in `run_child` selects.
TEST_F(SecretServiceChild, DISABLED_LockedCollection) {
    const std::string key = "tavrel-test.locked";
    KeychainStore store;
    // Has to come before the lock: the reads below are to fail on an entry that exists.
    ASSERT_TRUE(store.store(key, "behind-the-lock"));
    // Waiting for the printed reply means the service has answered the lock request before the
    // first read.
    Ran lock = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:/org/freedesktop/secrets/collection/login"});
    ASSERT_EQ(lock.status, 0);

    log::Capture capture;
    auto got = store.get(key);
    ASSERT_FALSE(got);
    const std::string prefix = "Storage error: Failed to retrieve credential '" + key +
                               "': Couldn't access platform secure storage: ";
    EXPECT_TRUE(got.error().to_string().starts_with(prefix)) << got.error().to_string();
    // The wording after the prefix is the service's own, so the test asks only that there is some.
    EXPECT_GT(got.error().to_string().size(), prefix.size());
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to retrieve credential"));
    // False here does not mean absent: the entry is there, but the read failed, and `exists`
    // cannot say so.
    EXPECT_FALSE(store.exists(key));

    auto stored = store.store(key, "x");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().to_string(),
              "Storage error: Failed to store credential '" + key +
                  "': Couldn't access platform secure storage: Cannot create an item in a locked "
                  "collection");
    auto removed = store.remove(key);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().to_string().starts_with(
        "Storage error: Failed to delete credential '" + key + "': "))
        << removed.error().to_string();

    // The chain answers the keychain's error when no variable holds the key, and the variable's
    // value without an error when one does.
    testing::ScopedEnv env;
    // Cleared so that the first read below gets past the environment and meets the locked
    // keychain.
    env.unset("TAVREL_TAVREL_TEST_LOCKED").unset("TAVREL_TEST_LOCKED");
    CredentialChain chain = default_credential_chain();
    EXPECT_TRUE(shown(chain.get(key)).starts_with("!" + prefix));
    env.set("TAVREL_TAVREL_TEST_LOCKED", "from-env");
    // The environment comes first and has a value, so the walk ends there and the keychain's error
    // does not come up.
    EXPECT_EQ(shown(chain.get(key)), "=from-env");
}

TEST_F(SecretServiceChild, DISABLED_MissingCollection) {
    const std::string key = "tavrel-test.nowhere";
    KeychainStore store;
    // The service answers, so the store calls itself available although the write below fails.
    // Availability is no promise that a store will succeed.
    EXPECT_TRUE(store.is_available());
    auto stored = store.store(key, "x");
    ASSERT_FALSE(stored);
    const std::string prefix = "Storage error: Failed to store credential '" + key + "': ";
    EXPECT_TRUE(stored.error().to_string().starts_with(prefix)) << stored.error().to_string();
    EXPECT_GT(stored.error().to_string().size(), prefix.size());
    // With no collection there is no such entry, so a read is absent; a locked collection gives an
    // error instead.
    EXPECT_EQ(shown(store.get(key)), "absent");

    // The chain reports the keychain's own failure, not that nothing was writable.
    auto through_chain = default_credential_chain().store(key, "x");
    // The environment store is passed over as read-only, and the keychain is tried and fails. Its
    // error must be the answer, word for word the one from the direct write.
    ASSERT_FALSE(through_chain);
    EXPECT_EQ(through_chain.error().to_string(), stored.error().to_string());
}

} // namespace
} // namespace keychain_test
} // namespace tavrel::storage
