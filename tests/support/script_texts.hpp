// Texts in the scripts whose token counts differ most from their bytes, and a Structure forest
// of epics and their stories: the full-budget answers of the tests and the benchmarks are made of
// them, so both weigh the same kinds of text.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include "core/structure.hpp"

namespace tavrel::testing {

// UTF-8 of one code point of the supplementary planes.
inline std::string utf8_supplementary(char32_t c) {
    std::string out;
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

// Characters of the CJK extension planes, which both vocabularies split into byte tokens.
inline std::string rare_cjk(std::uint64_t seed, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += utf8_supplementary(static_cast<char32_t>(0x20000 + (seed * 131 + i * 97) % 0xA000));
    return out;
}

inline std::string emoji(std::uint64_t seed, std::size_t count) {
    static const char* const k_emoji[] = {
        "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB", // woman technologist
        "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",     // rainbow flag
        "\xF0\x9F\x9A\x80",                                             // rocket
        "\xF0\x9F\xA7\x91\xF0\x9F\x8F\xBF\xE2\x80\x8D\xF0\x9F\x94\xA7", // mechanic
        "\xF0\x9F\xA6\x84",                                             // unicorn
        "\xE2\x9C\x85",                                                 // check mark
    };
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += k_emoji[(seed + i * 5) % std::size(k_emoji)];
    return out;
}

// A word of `size` lowercase letters and no break, apart for every seed: one long piece for
// both vocabularies, whose count is a long merge.
inline std::string long_word(std::uint64_t seed, std::size_t size) {
    std::string out(size, 'a');
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    for (char& c : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>('a' + (state >> 33) % 26);
    }
    return out;
}

// A comment as people write them about a build: words, numbers, paths and identifiers.
inline std::string prose(std::uint64_t seed, std::size_t sentences) {
    static const char* const k_parts[] = {"Reran job",
                                          "on runner",
                                          "after the cache restore of",
                                          "failed with exit code",
                                          "see build",
                                          "the flaky test in",
                                          "times out at",
                                          "retrying with",
                                          "bumped timeout",
                                          "bisected to commit",
                                          "reverted in",
                                          "still reproduces on"};
    std::string out;
    for (std::size_t i = 0; i < sentences; ++i) {
        const std::uint64_t n = seed * 7919 + i * 104'729;
        out += i == 0 ? "" : " ";
        out += k_parts[n % std::size(k_parts)];
        out += " #" + std::to_string(40'000 + n % 9973) + " (runner-" + std::to_string(n % 97) +
               "x" + std::to_string(n % 13) + ") src/core/mod_" + std::to_string(n % 311) +
               ".cpp:" + std::to_string(n % 887) + ", " + std::to_string(n % 60) + "." +
               std::to_string(n % 1000) + "s;";
    }
    return out;
}

// A forest of `epics` epics with twelve stories under each, ids and keys all apart.
inline core::StructureForest epics_and_stories(std::uint64_t epics) {
    core::StructureForest forest;
    forest.structure_id = 7;
    for (std::uint64_t epic = 0; epic < epics; ++epic) {
        core::ForestNode node{8'000'000 + epic * 7919, "PROJ-" + std::to_string(10'000 + epic),
                              "issue"};
        for (std::uint64_t story = 0; story < 12; ++story)
            node.children.push_back(
                core::ForestNode{9'000'000 + epic * 104'729 + story * 613,
                                 "PROJ-" + std::to_string(20'000 + epic * 13 + story), "issue"});
        forest.tree.push_back(std::move(node));
    }
    return forest;
}

} // namespace tavrel::testing
