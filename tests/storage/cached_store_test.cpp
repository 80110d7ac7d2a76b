// The time-limited cache in front of a chain, driven by a clock the test moves.
#include <limits>

#include <gtest/gtest.h>

#include "fake_store.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::storage {
namespace cached_store_test {
namespace {

using std::chrono::seconds;
using storage::testing::FakeStore;
using storage::testing::shown;
using TimePoint = std::chrono::steady_clock::time_point;

// A cache over one fake store, with a clock that only moves when told.
struct CacheFixture {
    // The chain inside `cache` owns the store, so this pointer is valid only while the fixture
    // lives. Tests use it to script answers and to read call counts past the cache.
    FakeStore* store = nullptr;
    // The clock lambda holds its own copy of this shared pointer, so moving the time here is seen
    // by the cache at its next call.
    std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(seconds(1000));
    std::unique_ptr<CachedCredentialStore> cache;

    explicit CacheFixture(std::uint64_t ttl_secs) {
        auto fake = std::make_unique<FakeStore>();
        // The raw pointer has to be taken before the move into the chain, which leaves `fake`
        // null.
        store = fake.get();
        CredentialChain chain;
        chain.push(std::move(fake));
        cache = std::make_unique<CachedCredentialStore>(std::move(chain), ttl_secs,
                                                        [now = now] { return *now; });
    }
    // Nanoseconds let a test stop one tick short of an expiry; whole seconds convert to them
    // implicitly.
    void advance(std::chrono::nanoseconds by) { *now += by; }
};

TEST(CachedCredentialStore, AnswersFromMemoryForTheLifetimeThenAsksAgain) {
    CacheFixture f(300);
    f.store->values["k"] = "old";
    EXPECT_EQ(shown(f.cache->get("k")), "=old");
    EXPECT_EQ(f.store->gets, 1);

    // The secret changes behind the cache: the cached value stays until it is stale.
    f.store->values["k"] = "new";
    // The entry was made at 1000 s with a lifetime of 300 s, so it expires at 1300 s. This step
    // reaches 1299 s, the next one 1299.999999999 s, and the last nanosecond lands on 1300 s
    // exactly.
    f.advance(seconds(299));
    EXPECT_EQ(shown(f.cache->get("k")), "=old");
    f.advance(std::chrono::nanoseconds(999'999'999));
    EXPECT_EQ(shown(f.cache->get("k")), "=old");
    EXPECT_EQ(f.store->gets, 1);

    // At the instant of expiry the entry is stale.
    f.advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(shown(f.cache->get("k")), "=new");
    EXPECT_EQ(f.store->gets, 2);
    // A hit never refreshes: the new entry expires 300 s after it was made.
    f.advance(seconds(300));
    EXPECT_EQ(shown(f.cache->get("k")), "=new");
    EXPECT_EQ(f.store->gets, 3);
    // The entry fetched just before answers this too, so the count stays at 3.
    EXPECT_TRUE(f.cache->exists("k"));
    EXPECT_EQ(f.store->gets, 3);
}

TEST(CachedCredentialStore, KeepsWhereTheValueWasFound) {
    CacheFixture f(300);
    f.store->values["k"] = "v";
    // The first pass fills the cache and the second is served from it. The same checks on both
    // show that the source is kept together with the value.
    for (int i = 0; i < 2; ++i) {
        auto found = f.cache->locate("k");
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->value, "v");
        EXPECT_EQ((*found)->source, "credential store");
    }
    EXPECT_EQ(f.store->gets, 1);
}

TEST(CachedCredentialStore, NeverKeepsAbsentKeysOrErrors) {
    CacheFixture f(300);
    EXPECT_EQ(shown(f.cache->get("absent")), "absent");
    EXPECT_EQ(shown(f.cache->get("absent")), "absent");
    EXPECT_FALSE(f.cache->exists("absent"));
    // Two calls of `get` and one of `exists` each reached the store, so an absent answer is asked
    // for anew every time.
    EXPECT_EQ(f.store->gets, 3);

    // The fake looks at `get_error` before its values, so the value set next stays hidden until
    // the error is reset.
    f.store->get_error = "locked";
    f.store->values["k"] = "v";
    auto first = f.cache->get("k");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "Storage error: locked");
    f.store->get_error.reset();
    // The clock has not moved since the failure, so a remembered error would still be answered
    // here.
    EXPECT_EQ(shown(f.cache->get("k")), "=v");
}

TEST(CachedCredentialStore, StoreAndDeleteDropTheEntryWhateverTheirOutcome) {
    struct Case {
        const char* what;
        bool remove; // else store
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"store succeeds", false, {}},
        {"store fails", false, "write failed"},
        {"delete succeeds", true, {}},
        {"delete fails", true, "delete failed"},
    };
    for (const Case& c : cases) {
        CacheFixture f(300);
        f.store->values["k"] = "cached";
        ASSERT_EQ(shown(f.cache->get("k")), "=cached");
        // A second cached key, read again at the end to show that a write drops the entry of its
        // own key and no other.
        f.store->values["other"] = "kept";
        ASSERT_TRUE(f.cache->get("other"));
        f.store->store_error = c.error;
        f.store->remove_error = c.error;
        // Changed behind the cache's back, so a second read shows whether the entry went.
        f.store->values["k"] = "changed";
        auto outcome = c.remove ? f.cache->remove("k") : f.cache->store("k", "changed");
        EXPECT_EQ(outcome.has_value(), !c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(outcome.error().to_string(), "Storage error: " + *c.error);
        }
        // A successful delete has erased the key from the fake, while a failed one left it.
        // Setting it again gives all four cases the same expected answer.
        f.store->values["k"] = "changed";
        EXPECT_EQ(shown(f.cache->get("k")), "=changed") << c.what;
        // Taken after the read of "k", which itself had to ask the store, so that a difference can
        // only come from reading "other".
        const int gets = f.store->gets;
        EXPECT_EQ(shown(f.cache->get("other")), "=kept") << c.what;
        EXPECT_EQ(f.store->gets, gets) << c.what << ": other keys stay cached";
    }
}

TEST(CachedCredentialStore, InvalidateDropsOneKey) {
    CacheFixture f(300);
    f.store->values["k"] = "v";
    ASSERT_TRUE(f.cache->get("k"));
    f.cache->invalidate("k");
    // Invalidating a key that has no entry is allowed and changes nothing.
    f.cache->invalidate("never-cached");
    ASSERT_TRUE(f.cache->get("k"));
    EXPECT_EQ(f.store->gets, 2);
}

TEST(CachedCredentialStore, AHugeLifetimeSaturatesInsteadOfWrappingAround) {
    // With a clock that ticks in nanoseconds a signed 64-bit count ends just past 9,223,372,036 s.
    // The first two lifetimes do not fit by themselves; the third fits, but overflows once it is
    // added to the starting time of 1000 s.
    for (std::uint64_t ttl : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 40,
                              std::uint64_t{9'223'372'036}}) {
        CacheFixture f(ttl);
        f.store->values["k"] = "v";
        ASSERT_TRUE(f.cache->get("k"));
        // Centuries later (as far as the clock can count) the entry is still fresh; a wrapped
        // expiry would lie in the past and miss at once.
        f.advance(seconds(100L * 365 * 24 * 3600));
        // The clock now reads 3,153,601,000 s, well inside its range, so the test's own arithmetic
        // does not overflow.
        EXPECT_TRUE(f.cache->get("k"));
        EXPECT_EQ(f.store->gets, 1) << ttl;
    }
    // Also from an instant close to the end of the clock, and from before its epoch.
    for (TimePoint start : {TimePoint::max() - seconds(10), TimePoint(seconds(-1000))}) {
        // Starting 10 s before the end leaves room for the 5 s step below. Starting before the
        // epoch covers another trap: there even the difference between the clock's maximum and the
        // current time is out of range.
        CacheFixture f(std::numeric_limits<std::uint64_t>::max());
        *f.now = start;
        f.store->values["k"] = "v";
        ASSERT_TRUE(f.cache->get("k"));
        f.advance(seconds(5));
        ASSERT_TRUE(f.cache->get("k"));
        EXPECT_EQ(f.store->gets, 1);
    }
}

TEST(CachedCredentialStore, ForwardsAvailabilityAndWritability) {
    CacheFixture f(300);
    f.store->available = false;
    f.store->writable = false;
    EXPECT_FALSE(f.cache->is_available());
    EXPECT_FALSE(f.cache->is_writable());
    // Changing the flags after the first questions shows that these answers are not remembered.
    f.store->available = true;
    f.store->writable = true;
    EXPECT_TRUE(f.cache->is_available());
    EXPECT_TRUE(f.cache->is_writable());
}

TEST(WithTtlCache, ZeroSecondsGivesTheBareChain) {
    // The reference parameter passes out the store's address before the chain takes ownership, so
    // the counter can be read through `fake`.
    auto make_chain = [](FakeStore*& fake) {
        auto store = std::make_unique<FakeStore>();
        fake = store.get();
        fake->values["k"] = "v";
        CredentialChain chain;
        chain.push(std::move(store));
        return chain;
    };
    FakeStore* fake = nullptr;
    auto bare = with_ttl_cache(make_chain(fake), 0);
    EXPECT_NE(dynamic_cast<CredentialChain*>(bare.get()), nullptr);
    ASSERT_TRUE(bare->get("k"));
    ASSERT_TRUE(bare->get("k"));
    EXPECT_EQ(fake->gets, 2);

    // `fake` now points at the second chain's store, whose counter starts at 0; the first store
    // lives on in `bare`.
    auto cached = with_ttl_cache(make_chain(fake), 300);
    auto* cache = dynamic_cast<CachedCredentialStore*>(cached.get());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->ttl_secs(), 300U);
    ASSERT_TRUE(cached->get("k"));
    ASSERT_TRUE(cached->get("k"));
    EXPECT_EQ(fake->gets, 1);
}

TEST(CachedCredentialStore, ZeroLifetimeBuiltDirectlyCachesNothing) {
    CacheFixture f(0);
    f.store->values["k"] = "v";
    ASSERT_TRUE(f.cache->get("k"));
    ASSERT_TRUE(f.cache->get("k"));
    // An entry made at 1000 s with no lifetime would expire at 1000 s, and at that instant it is
    // already stale, so the second read asks the store although the clock stood still.
    EXPECT_EQ(f.store->gets, 2);
}

} // namespace
} // namespace cached_store_test
} // namespace tavrel::storage
