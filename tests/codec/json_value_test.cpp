// The ordered object: set keeps places, find takes the last of repeated members.
#include "codec/json.hpp"

#include <gtest/gtest.h>

using namespace tavrel::codec::json;

// Exercises objects and values built in memory, checking member order, lookup, erasure and how
// numbers are classified, without any text.
TEST(JsonObject, SetReplacesInPlaceAndAppendsNew) {
    Object o;
    o.set("a", 1);
    o.set("b", 2);
    o.set("a", 3);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o.members()[0].key, "a");
    EXPECT_EQ(*o.find("a"), Value(3));
}

TEST(JsonObject, FindTakesTheLastOfRepeatedMembers) {
    Object o;
    o.append("a", 1);
    o.append("a", 2);
    EXPECT_EQ(*o.find("a"), Value(2));
    // One erase takes out both members named a, not just the last.
    EXPECT_TRUE(o.erase("a"));
    EXPECT_TRUE(o.empty());
}

TEST(JsonValue, KindsOfNumbersStayApart) {
    EXPECT_EQ(Value(-1).kind(), Kind::Int);
    EXPECT_EQ(Value(1).kind(), Kind::UInt);
    EXPECT_EQ(Value(1u).kind(), Kind::UInt);
    EXPECT_EQ(Value(1.0).kind(), Kind::Float);
    // Equality follows the kind, so 1 as UInt differs from 1.0 as Float.
    EXPECT_NE(Value(1u), Value(1.0));
}
