// Build step: lays out a vocabulary file for loading in place (bpe_layout.hpp), after checking it
// against its recorded SHA-256 sum.
//
// Usage: tavrel-bpe-layout VOCABULARY SHA256SUMS OUTPUT
// Writes OUTPUT and OUTPUT.sum, the layout's SHA-256 as a C string literal: the source that embeds
// the layout includes it, so a compiler cache, which does not see files the assembler pulls in,
// sees every change of the layout.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/crypto.hpp"
#include "tokens/bpe_layout.hpp"

namespace {

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// Through a temporary file, so that an interrupted build leaves no half-written output.
bool write_file(const std::string& path, const std::string& data) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) {
            std::cerr << "tavrel-bpe-layout: cannot write " << temp << "\n";
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::cerr << "tavrel-bpe-layout: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    namespace layout = tavrel::tokens::bpe_layout;
    if (argc != 4) {
        std::cerr << "usage: tavrel-bpe-layout VOCABULARY SHA256SUMS OUTPUT\n";
        return 2;
    }
    std::string text;
    std::string sums;
    if (!read_file(argv[1], text) || !read_file(argv[2], sums)) {
        std::cerr << "tavrel-bpe-layout: cannot read " << argv[1] << " or " << argv[2] << "\n";
        return 1;
    }
    std::string name = argv[1];
    name = name.substr(name.find_last_of('/') + 1);
    std::string line = tavrel::platform::sha256_hex(text) + "  " + name + "\n";
    if (sums.find(line) == std::string::npos) {
        std::cerr << "tavrel-bpe-layout: " << argv[1] << " does not match " << argv[2] << "\n";
        return 1;
    }
    std::string error;
    std::vector<std::uint32_t> words = layout::build(text, error);
    if (words.empty() || !(error = layout::check(words.data(), words.size())).empty()) {
        std::cerr << "tavrel-bpe-layout: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::string data(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    std::string out_path = argv[3];
    if (!write_file(out_path, data) ||
        !write_file(out_path + ".sum", "\"" + tavrel::platform::sha256_hex(data) + "\"\n"))
        return 1;
    return 0;
}
