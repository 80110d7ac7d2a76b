// Text from bytes that may not be UTF-8.
#include <gtest/gtest.h>

#include "codec/utf8.hpp"

namespace tavrel::codec::utf8 {
namespace utf8_test {
namespace {

TEST(Utf8Lossy, ReplacesEachBrokenByte) {
    EXPECT_EQ(lossy("plain ü"), "plain ü");
    EXPECT_EQ(lossy("a\xFF"
                    "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy("\xC3"), "\xEF\xBF\xBD");
    EXPECT_EQ(lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
} // namespace utf8_test
} // namespace tavrel::codec::utf8
