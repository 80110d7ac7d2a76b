// The Credential Manager record: names, limits, the UTF-16 blob and the error texts. Pure code,
// so it is checked here even though the calls around it only exist on Windows.
#include "platform/windows_credential.hpp"

#include <gtest/gtest.h>

namespace tavrel::platform::wincred {
namespace windows_credential_test {
namespace {

// Checks how a service, a key and a secret become a credential record and its blob, and how a
// Windows error code becomes a KeychainError. make_record joins and measures the names,
// encode_blob and decode_blob are each other's inverse, and from_windows_error picks the kind and
// the text. Error texts are compared in full, so rewording one in the code breaks a test here.
TEST(CredentialRecord, NamesTheTargetAfterKeyAndService) {
    auto record = make_record("tavrel-tools", "github.token");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->target_name, "github.token.tavrel-tools");
    EXPECT_EQ(record->user_name, "github.token");
    EXPECT_EQ(record->target_alias, "");
    // The wording of the comment is left open; it only has to be there and fit the limit.
    EXPECT_FALSE(record->comment.empty());
    EXPECT_LE(record->comment.size(), k_max_comment);
}

TEST(CredentialRecord, RefusesNamesPastTheLimitsOrNotText) {
    struct Case {
        std::string service;
        std::string key;
        std::optional<std::string> error; // absent: accepted
    };
    // Both limits are inclusive: a key of 513 passes and 514 fails. The target is key, dot and
    // service, so "k." with 32765 letters makes 2 + 1 + 32765 = 32768, one too many, and one
    // letter less fits. The key with a NUL is given its length, since a plain literal would end at
    // "a".
    const Case cases[] = {
        {"tavrel-tools", std::string(513, 'k'), std::nullopt},
        {"tavrel-tools", std::string(514, 'k'),
         "Attribute 'username' is longer than platform limit of 513 chars"},
        // Counted in UTF-8 bytes: 257 two-byte letters are 514 bytes.
        {"tavrel-tools",
         [] {
             std::string s;
             for (int i = 0; i < 257; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         "Attribute 'username' is longer than platform limit of 513 chars"},
        {std::string(32767 - 2, 's'), "k.",
         "Attribute 'target' is longer than platform limit of 32767 chars"},
        {std::string(32767 - 3, 's'), "k.", std::nullopt},
        {"tavrel-tools", std::string("a\0b", 3),
         "Attribute 'username' holds a NUL character or bytes that are not UTF-8"},
        {"tavrel-tools", "\xFF",
         "Attribute 'username' holds a NUL character or bytes that are not UTF-8"},
    };
    for (const Case& c : cases) {
        auto record = make_record(c.service, c.key);
        if (!c.error) {
            // The length is printed rather than the key, which can run to hundreds of bytes.
            EXPECT_TRUE(record) << c.key.size();
        } else {
            ASSERT_FALSE(record) << c.key.size();
            EXPECT_EQ(record.error().description, *c.error);
        }
    }
}

TEST(CredentialBlob, IsUtf16LittleEndianWithoutTerminatorUpToTheLimit) {
    auto blob = encode_blob("A\xE2\x82\xAC\xF0\x9F\x98\x80"); // A € U+1F600
    ASSERT_TRUE(blob);
    // Each unit has its low byte first: 0x20AC is AC 20, 0xD83D is 3D D8 and 0xDE00 is 00 DE. The
    // length of 8 keeps the NUL bytes in the expected string and shows that no terminator follows.
    EXPECT_EQ(*blob, std::string("A\0\xAC\x20\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(decode_blob(*blob), "A\xE2\x82\xAC\xF0\x9F\x98\x80");

    // An ASCII letter takes two bytes, so 1280 letters fill the 2560 bytes exactly.
    EXPECT_TRUE(encode_blob(std::string(1280, 'x')));
    auto too_long = encode_blob(std::string(1281, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().description,
              "Attribute 'password' is longer than platform limit of 2560 chars");
    // A character beyond the basic plane takes two code units.
    std::string pairs;
    // 641 pairs make 2564 bytes, four past the limit, though they are only 641 characters.
    for (int i = 0; i < 641; ++i)
        pairs += "\xF0\x9F\x98\x80";
    EXPECT_FALSE(encode_blob(pairs));
    EXPECT_TRUE(encode_blob(""));
}

TEST(CredentialBlob, OddLengthsAndUnpairedSurrogatesAreNotText) {
    // Three bytes are not whole units, 3D D8 is a high surrogate alone, and 00 DE is a low one
    // with a letter after it.
    for (const std::string& blob : {std::string("A\0B", 3), std::string("\x3D\xD8", 2),
                                    std::string("\x00\xDE"
                                                "A\0",
                                                4)}) {
        auto text = decode_blob(blob);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().kind, KeychainFailure::BadEncoding);
        EXPECT_EQ(text.error().description, "Data is not UTF-8 encoded");
    }
    // No bytes at all are valid empty text, not a failure.
    EXPECT_EQ(decode_blob(""), "");
}

TEST(WindowsErrors, AreNamedAndSortedIntoTheFailureKinds) {
    struct Case {
        std::uint32_t code;
        KeychainFailure kind;
        std::string description;
    };
    // 1168 and 1312 have kinds of their own, and the other codes here share PlatformFailure. Code
    // 5 shows the fallback for a code without a name in the text: its number.
    const Case cases[] = {
        {1168, KeychainFailure::NoEntry, "No matching entry found in secure storage"},
        {1312, KeychainFailure::NoStorageAccess,
         "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {2202, KeychainFailure::PlatformFailure,
         "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {1004, KeychainFailure::PlatformFailure,
         "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {87, KeychainFailure::PlatformFailure,
         "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {5, KeychainFailure::PlatformFailure,
         "Platform secure storage failure: Windows error code 5"},
    };
    for (const Case& c : cases) {
        KeychainError error = from_windows_error(c.code);
        EXPECT_EQ(error.kind, c.kind) << c.code;
        EXPECT_EQ(error.description, c.description);
    }
    // The description for 1168 does not show the name, so it is checked directly.
    EXPECT_EQ(windows_error_name(1168), "Windows ERROR_NOT_FOUND");
}

} // namespace
} // namespace windows_credential_test
} // namespace tavrel::platform::wincred
