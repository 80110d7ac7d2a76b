// The chain: read order and which error wins, where writes go, the delete rule, and the two
// chains the program builds.
#include <sys/prctl.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "fake_store.hpp"
#include "log/secrets.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::storage {
namespace credential_chain_test {
namespace {

using storage::testing::FakeStore;
using storage::testing::shown;

// A chain of fakes configured by `setup`, with pointers kept to look at them afterwards.
struct Fakes {
    // Owns the stores that the pointers in `stores` refer to, so those are valid only as long as
    // the chain is.
    CredentialChain chain;
    std::vector<FakeStore*> stores;

    explicit Fakes(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            auto store = std::make_unique<FakeStore>();
            stores.push_back(store.get());
            // The order of the pushes is the order in which the chain walks, so index i in
            // `stores` is also position i in the chain.
            chain.push(std::move(store));
        }
    }
    FakeStore& operator[](std::size_t i) { return *stores[i]; }
};

// Success becomes the empty text, so one string per case can state both outcomes. A storage error
// cannot be mistaken for it, since its text begins with "Storage error: ".
std::string error_of(const core::Result<void>& r) {
    return r ? "" : r.error().to_string();
}

TEST(CredentialChainGet, AnswersTheFirstValueAndTheLastErrorOnlyWithoutOne) {
    struct Case {
        const char* what;
        // Per store: a value, an error ("!" + message), the empty text ("(empty)") or nothing
        // ("").
        std::vector<std::string> answers;
        std::string expected; // a value, "!" + the error text, or "" for absent
        // Expected calls per store. A 0 shows that the walk ended before that store, as in {1, 0},
        // where the first store had a value.
        std::vector<int> gets;
    };
    const Case cases[] = {
        {"first value wins", {"one", "two"}, "one", {1, 0}},
        {"absent goes on", {"", "two"}, "two", {1, 1}},
        {"an error never hides a later value", {"!broken", "two"}, "two", {1, 1}},
        {"the last error is answered",
         {"!first", "", "!second"},
         "!Storage error: second",
         {1, 1, 1}},
        {"a single error survives later absents", {"!first", ""}, "!Storage error: first", {1, 1}},
        {"all absent", {"", ""}, "", {1, 1}},
        {"an empty text is no value: the next store answers", {"(empty)", "two"}, "two", {1, 1}},
        {"an empty text alone is absent", {"(empty)", ""}, "", {1, 1}},
        {"an empty text never hides an error",
         {"(empty)", "!second"},
         "!Storage error: second",
         {1, 1}},
    };
    for (const Case& c : cases) {
        Fakes fakes(c.answers.size());
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            const std::string& a = c.answers[i];
            // The two markers have to be recognised before the last branch, which would otherwise
            // store them as ordinary values.
            if (a.starts_with("!"))
                fakes[i].get_error = a.substr(1);
            else if (a == "(empty)")
                fakes[i].values["k"] = "";
            else if (!a.empty())
                fakes[i].values["k"] = a;
            // Availability is not a read's business.
            fakes[i].available = false;
        }
        log::Capture capture;
        auto got = fakes.chain.get("k");
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().to_string(), c.expected.substr(1)) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->value_or(""), c.expected) << c.what;
            // The line before maps an absent answer to the empty text, so it cannot tell absent
            // from a value that is present but empty. This check can: an empty text in a store
            // must come out as absent.
            EXPECT_EQ(got->has_value(), !c.expected.empty()) << c.what;
        }
        // The counters have to be checked before `exists` below, which walks the chain again and
        // raises them.
        for (std::size_t i = 0; i < c.gets.size(); ++i) {
            EXPECT_EQ(fakes[i].gets, c.gets[i]) << c.what << " store " << i;
            EXPECT_EQ(fakes[i].availability_asks, 0) << c.what;
        }
        // `exists` has no way to report an error, so a chain that would answer an error says
        // false, just as for an absent key.
        EXPECT_EQ(fakes.chain.exists("k"), !c.expected.empty() && !c.expected.starts_with("!"))
            << c.what;
    }
}

TEST(CredentialChainLocate, NamesTheStoreThatAnswered) {
    CredentialChain chain;
    // The reader knows only the bare GITHUB_TOKEN, so this hit comes from the unprefixed name,
    // which the store tries without being told to in this constructor call.
    chain.push(std::make_unique<EnvVarStore>("TAVREL", [](std::string_view name) {
        return name == "GITHUB_TOKEN" ? platform::EnvRead{platform::EnvState::Value, "from-env"}
                                      : platform::EnvRead{};
    }));
    auto memory = std::make_unique<MemoryStore>();
    ASSERT_TRUE(memory->store("slack.token", "from-memory"));
    // Both stores hold github.token. The environment was pushed first, so "hidden" must not come
    // out.
    ASSERT_TRUE(memory->store("github.token", "hidden"));
    chain.push(std::move(memory));
    const std::pair<std::string, std::string> cases[] = {
        {"github.token", "from-env in environment variable GITHUB_TOKEN"},
        {"slack.token", "from-memory in memory (this run only)"},
        {"jira.token", "absent"},
    };
    for (const auto& [key, expected] : cases) {
        auto found = chain.locate(key);
        // A key that no store holds is a successful read with an empty optional inside, not an
        // error, so this holds for jira.token as well.
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(*found ? (*found)->value + " in " + (*found)->source : "absent", expected);
        // `get` has to agree with `locate` on the value; it just leaves the source out.
        EXPECT_EQ(shown(chain.get(key)), *found ? "=" + (*found)->value : "absent");
    }
}

// Once the chain has handed out a secret the process may no longer be dumped or read by another
// of the user's programs; looking for a key that no store holds changes nothing. In a child of its
// own, since the switch is for the life of the process.
TEST(CredentialChainGet, ASecretFoundMakesTheProcessNonDumpable) {
    // The child can report only through its exit status, so the checks are gathered into flags and
    // combined: status 0 needs a dumpable process before, still dumpable after the miss, and no
    // longer so after the hit.
    EXPECT_EXIT(
        {
            Fakes fakes(2);
            fakes[1].values["github.token"] = "ghp_secret";
            // Earlier tests of this program may have found secrets already.
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
            const bool before = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
            (void)fakes.chain.get("missing.token");
            const bool after_miss = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
            auto found = fakes.chain.get("github.token");
            const bool after_hit = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
            std::_Exit(found && before && after_miss && !after_hit ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A secret the chain hands out is held by the process from then on: no text the process shows
// (an error body that echoes it, a log line) carries it.
TEST(CredentialChainGet, ASecretFoundIsMaskedFromThenOn) {
    // The held secrets belong to the whole process. Clearing them first removes what earlier tests
    // left, and clearing them again at the end keeps this secret from masking text in later tests.
    log::forget_held_secrets();
    Fakes fakes(2);
    fakes[1].values["github.token"] = "ghp_HeldFromTheChain1";
    const std::string echoed = "Bad credentials: ghp_HeldFromTheChain1";
    // The fake already holds the secret here, yet the text passes unchanged: it is the read
    // through the chain that makes the secret known, not its presence in a store.
    EXPECT_EQ(log::mask_held_secrets(echoed), echoed);
    ASSERT_TRUE(fakes.chain.get("github.token"));
    EXPECT_EQ(log::mask_held_secrets(echoed), "Bad credentials: <redacted:credential>");
    log::forget_held_secrets();
}

TEST(CredentialChainGet, LogsEachStoreErrorWithKeyAndError) {
    // The first store fails and the second answers, so the caller sees a plain success and the log
    // event is the only trace of the failure.
    Fakes fakes(2);
    fakes[0].get_error = "Failed to retrieve credential 'k': locked";
    fakes[1].values["k"] = "s3cret-value";
    log::Capture capture;
    auto got = fakes.chain.get("k");
    ASSERT_TRUE(got);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].target, "tavrel_storage");
    EXPECT_EQ(events[0].message, "Store returned error, trying next");
    // Field values are recorded in quoted form, so the key k appears as three characters, with the
    // quotation marks belonging to the text.
    EXPECT_EQ(events[0].fields,
              (std::vector<std::pair<std::string, std::string>>{
                  {"key", "\"k\""},
                  {"error", "\"Storage error: Failed to retrieve credential 'k': locked\""}}));
    storage::testing::expect_no_secret_logged(capture, "s3cret-value");
}

TEST(CredentialChainStore, GoesToTheFirstWritableAvailableStoreThatTakesIt) {
    struct Store {
        bool writable = true;
        bool available = true;
        std::optional<std::string> error;
    };
    struct Case {
        const char* what;
        std::vector<Store> stores;
        std::string expected_error; // "" for success
        // Calls and availability questions are counted apart to tell the reasons for a skip from
        // each other. A read-only store shows 0 calls and 0 questions, an unavailable one 0 calls
        // and 1 question.
        std::vector<int> stores_called;
        std::vector<int> availability_asks;
    };
    // The fixed text about no writable store is expected only where no store was tried. As soon as
    // one was tried and failed, the answer is the error of the last one that failed.
    const Case cases[] = {
        {"read-only store skipped without asking its availability",
         {{false, true, {}}, {true, true, {}}},
         "",
         {0, 1},
         {0, 1}},
        {"unavailable store skipped", {{true, false, {}}, {true, true, {}}}, "", {0, 1}, {1, 1}},
        {"a failure goes on and is forgotten on success",
         {{true, true, "first"}, {true, true, {}}},
         "",
         {1, 1},
         {1, 1}},
        {"the first success ends the walk",
         {{true, true, {}}, {true, true, {}}},
         "",
         {1, 0},
         {1, 0}},
        {"the last failure is answered",
         {{true, true, "first"}, {true, true, "second"}},
         "Storage error: second",
         {1, 1},
         {1, 1}},
        {"nothing writable",
         {{false, true, {}}, {false, true, {}}},
         "Storage error: No writable credential store available in chain",
         {0, 0},
         {0, 0}},
        {"nothing available",
         {{true, false, {}}},
         "Storage error: No writable credential store available in chain",
         {0},
         {1}},
        {"empty chain",
         {},
         "Storage error: No writable credential store available in chain",
         {},
         {}},
    };
    for (const Case& c : cases) {
        // Sized from the case, so the empty chain is built by the same code with no stores at all.
        Fakes fakes(c.stores.size());
        for (std::size_t i = 0; i < c.stores.size(); ++i) {
            fakes[i].writable = c.stores[i].writable;
            fakes[i].available = c.stores[i].available;
            fakes[i].store_error = c.stores[i].error;
        }
        log::Capture capture;
        EXPECT_EQ(error_of(fakes.chain.store("k", "s3cret-value")), c.expected_error) << c.what;
        for (std::size_t i = 0; i < c.stores.size(); ++i) {
            EXPECT_EQ(fakes[i].stores, c.stores_called[i]) << c.what << " store " << i;
            EXPECT_EQ(fakes[i].availability_asks, c.availability_asks[i]) << c.what << " " << i;
        }
        for (std::size_t i = 0; i < c.stores.size(); ++i) {
            // Only a store that was reached and failed can have logged. The call count leaves out
            // stores that were skipped or that stand behind a success.
            if (c.stores[i].error && fakes[i].stores == 1) {
                EXPECT_TRUE(capture.has(log::Level::Debug, "Store write failed, trying next"));
            }
        }
        // The value is an argument of the failed writes too, so the events about them are searched
        // for it.
        storage::testing::expect_no_secret_logged(capture, "s3cret-value");
    }
}

// A delete differs from a store in that it does not end at the first success. A copy left in a
// later store would be found by the next read, which walks on past stores that no longer hold the
// key.
TEST(CredentialChainRemove, FailsOnlyWhenEveryStoreThatTriedFailed) {
    struct Store {
        bool writable = true;
        std::optional<std::string> error;
    };
    struct Case {
        const char* what;
        std::vector<Store> stores;
        std::string expected_error;
        std::vector<int> removes;
    };
    // An error counts only when no store succeeded: {"first", success} gives success and forgets
    // "first". With no writable store nothing was tried, so nothing failed and the delete
    // succeeds.
    const Case cases[] = {
        {"read-only stores are not asked", {{false, {}}, {true, {}}}, "", {0, 1}},
        {"one success is enough", {{true, "first"}, {true, {}}}, "", {1, 1}},
        {"every store is asked, not only the first", {{true, {}}, {true, {}}}, "", {1, 1}},
        {"all failed: the last error",
         {{true, "first"}, {true, "second"}},
         "Storage error: second",
         {1, 1}},
        {"the only writable store fails",
         {{false, {}}, {true, "only"}},
         "Storage error: only",
         {0, 1}},
        {"no writable store is a success", {{false, {}}}, "", {0}},
    };
    for (const Case& c : cases) {
        Fakes fakes(c.stores.size());
        for (std::size_t i = 0; i < c.stores.size(); ++i) {
            fakes[i].writable = c.stores[i].writable;
            fakes[i].remove_error = c.stores[i].error;
            // Each store is marked unavailable, so the expected calls also show that a delete does
            // not skip a store for that.
            fakes[i].available = false; // not asked by a delete
        }
        log::Capture capture;
        EXPECT_EQ(error_of(fakes.chain.remove("k")), c.expected_error) << c.what;
        for (std::size_t i = 0; i < c.stores.size(); ++i) {
            EXPECT_EQ(fakes[i].removes, c.removes[i]) << c.what << " store " << i;
            EXPECT_EQ(fakes[i].availability_asks, 0) << c.what;
        }
        // Failed reads and writes leave a debug event in the chain, but a delete logs none, so an
        // error forgotten after another store's success leaves no trace.
        EXPECT_TRUE(capture.events().empty()) << c.what;
    }
}

TEST(CredentialChain, IsAvailableOrWritableWhenAnyStoreIs) {
    Fakes fakes(2);
    fakes[0].available = false;
    fakes[0].writable = false;
    fakes[1].available = false;
    fakes[1].writable = false;
    EXPECT_FALSE(fakes.chain.is_available());
    EXPECT_FALSE(fakes.chain.is_writable());
    // Only the second store changes, so a chain that looked at its first store alone would still
    // answer false.
    fakes[1].available = true;
    fakes[1].writable = true;
    EXPECT_TRUE(fakes.chain.is_available());
    EXPECT_TRUE(fakes.chain.is_writable());
    // With no stores there is none that could be available.
    EXPECT_FALSE(CredentialChain().is_available());
}

TEST(BuiltChains, AreTheEnvironmentThenTheKeychainOrMemory) {
    CredentialChain chain = default_credential_chain();
    ASSERT_EQ(chain.size(), 2U);
    const auto* env = dynamic_cast<const EnvVarStore*>(&chain.at(0));
    // The cast gives null for a store of another type, so this must stop the test before the
    // pointer is used.
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->prefix(), "TAVREL");
    EXPECT_TRUE(env->try_unprefixed());
    const auto* keychain = dynamic_cast<const KeychainStore*>(&chain.at(1));
    ASSERT_NE(keychain, nullptr);
    EXPECT_EQ(keychain->service(), "tavrel-tools");

    // The two chains share their first store's settings and differ only in where a write lands:
    // the keychain there, memory here.
    CredentialChain ci = ci_credential_chain();
    ASSERT_EQ(ci.size(), 2U);
    env = dynamic_cast<const EnvVarStore*>(&ci.at(0));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->prefix(), "TAVREL");
    EXPECT_TRUE(env->try_unprefixed());
    EXPECT_NE(dynamic_cast<const MemoryStore*>(&ci.at(1)), nullptr);
}

TEST(BuiltChains, TheCiChainKeepsAStoredSecretInMemoryOnly) {
    CredentialChain ci = ci_credential_chain();
    // The environment is read first in this chain too. A variable
    // TAVREL_TAVREL_TEST_CI_CHAIN_TOKEN would therefore hide the stored value, and the key is
    // chosen so that it is unlikely to be set.
    const std::string key = "tavrel-test.ci-chain.token";
    // The environment store is read-only, so the write passes it by and reaches the memory store.
    ASSERT_TRUE(ci.store(key, "in-memory"));
    EXPECT_EQ(shown(ci.get(key)), "=in-memory");
    // A second chain is a second run: nothing carried over.
    EXPECT_EQ(shown(ci_credential_chain().get(key)), "absent");
    // The environment store is passed over here as well; its refusal to delete would otherwise
    // count as a failed attempt.
    ASSERT_TRUE(ci.remove(key));
    EXPECT_FALSE(ci.exists(key));
}

} // namespace
} // namespace credential_chain_test
} // namespace tavrel::storage
