// Small helpers the test programs share: parsing a JSON text that must be valid, reading a file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/json.hpp"

namespace tavrel::testing {

// The parsed value; a text that does not parse fails the test and gives null.
inline codec::json::Value parse_json(std::string_view text) {
    auto v = codec::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : codec::json::Value();
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tavrel::testing
