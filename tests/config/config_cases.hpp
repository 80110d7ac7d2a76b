// What the configuration tests share: the reader's error for a document, and a configuration
// written out against its golden file and read back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/golden.hpp"

namespace tavrel::config::test_support {

// The reader's message for `text`, or "(read)" when it reads.
inline std::string error_of(std::string_view text) {
    auto r = read_config_document(text);
    return r ? std::string("(read)") : r.error().message;
}

// `config` written out is the golden file config/{golden}, and that text reads back as `config`.
inline void expect_written_as_golden(const char* golden, const Config& config) {
    SCOPED_TRACE(golden);
    auto text = write_config_document(config);
    ASSERT_TRUE(text) << text.error().display;
    testing::expect_golden(std::filesystem::path("config") / golden, *text);
    auto back = read_config_document(*text);
    ASSERT_TRUE(back) << back.error().display;
    EXPECT_EQ(*back, config);
}

} // namespace tavrel::config::test_support
