// The in-memory store.
#include <gtest/gtest.h>

#include "fake_store.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::storage {
namespace memory_store_test {
namespace {

using storage::testing::shown;

// Walks one store through a whole life in a single test, so later steps rely on the entries left
// by earlier ones: a missing key, two writes to it, unusual values, then removal.
TEST(MemoryStore, StoresReplacesAndRemoves) {
    MemoryStore store;
    EXPECT_EQ(shown(store.get("k")), "absent");
    EXPECT_FALSE(store.exists("k"));

    ASSERT_TRUE(store.store("k", "first"));
    ASSERT_TRUE(store.store("k", "second"));
    EXPECT_EQ(shown(store.get("k")), "=second");
    EXPECT_TRUE(store.exists("k"));

    // Kept exactly as given, blanks and all.
    ASSERT_TRUE(store.store("blank", "  v \n"));
    EXPECT_EQ(shown(store.get("blank")), "=  v \n");
    ASSERT_TRUE(store.store("empty", ""));
    // The = prefix sets a stored empty value apart from a missing key, which reads as absent.
    EXPECT_EQ(shown(store.get("empty")), "=");
    EXPECT_TRUE(store.exists("empty"));

    ASSERT_TRUE(store.remove("k"));
    EXPECT_FALSE(store.exists("k"));
    // Removing a key that was never there still counts as success.
    EXPECT_TRUE(store.remove("never-stored"));
    EXPECT_TRUE(store.is_available());
    EXPECT_TRUE(store.is_writable());
}

} // namespace
} // namespace memory_store_test
} // namespace tavrel::storage
