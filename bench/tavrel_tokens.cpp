// tavrel-tokens: token counts of files with one vocabulary, and with --repeat the encoding
// throughput.
//
// Usage: tavrel-tokens --encoding cl100k_base|o200k_base [--repeat N] FILE...
// Prints "<count> <path>" per file, then with --repeat "THROUGHPUT <MB/s>" (10^6 bytes a second
// over all files, each encoded N times).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tokens/bpe.hpp"

namespace {

using tavrel::tokens::Encoding;

// Returns 2 so that main can end with `return usage()`; a vocabulary or a file that fails gives 1
// instead.
int usage() {
    std::cerr << "usage: tavrel-tokens --encoding cl100k_base|o200k_base [--repeat N] FILE...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string encoding_name;
    long repeat = 0;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last, with no value after it, fails the `i + 1 < argc` test and falls
        // through to the `--` branch, which prints the usage.
        if (arg == "--encoding" && i + 1 < argc) {
            encoding_name = argv[++i];
        } else if (arg == "--repeat" && i + 1 < argc) {
            char* end = nullptr;
            repeat = std::strtol(argv[++i], &end, 10);
            // Refuses trailing text such as "5x" as well as zero and negatives; an empty value
            // parses as 0 and is refused too.
            if (*end != '\0' || repeat < 1)
                return usage();
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            paths.push_back(arg);
        }
    }
    Encoding encoding;
    if (encoding_name == "cl100k_base")
        encoding = Encoding::cl100k_base;
    else if (encoding_name == "o200k_base")
        encoding = Encoding::o200k_base;
    else
        return usage();
    if (paths.empty())
        return usage();
    if (std::string_view error = tavrel::tokens::load_error(encoding); !error.empty()) {
        std::cerr << "tavrel-tokens: " << encoding_name << ": " << error << "\n";
        return 1;
    }

    // Every file is read before the first count, so an unreadable one ends the run with no counts
    // printed, and the timed loop below does no file reading.
    std::vector<std::string> texts;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "tavrel-tokens: cannot read " << path << "\n";
            return 1;
        }
        std::ostringstream s;
        // An empty file inserts nothing and sets the stream's failbit, but `str()` still gives an
        // empty text, so `texts` and `paths` keep matching indexes.
        s << in.rdbuf();
        texts.push_back(s.str());
    }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::cout << tavrel::tokens::count_tokens(encoding, texts[i]) << " " << paths[i] << "\n";
        bytes += texts[i].size();
    }
    if (repeat > 0) {
        // The sum is read after the loop, so the compiler cannot drop the timed calls as unused.
        std::size_t sink = 0;
        auto start = std::chrono::steady_clock::now();
        for (long r = 0; r < repeat; ++r)
            for (const std::string& text : texts)
                sink += tavrel::tokens::count_tokens(encoding, text);
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        // `bytes` covers one pass: 2,000,000 bytes repeated 10 times in 4 seconds give 5.00.
        double rate =
            static_cast<double>(bytes) * static_cast<double>(repeat) / seconds.count() / 1e6;
        if (sink == 0)
            std::cerr << "tavrel-tokens: nothing counted\n";
        std::printf("THROUGHPUT %.2f\n", rate);
    }
    return 0;
}
