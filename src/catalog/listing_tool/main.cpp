// Build step: writes the tools/list entry of every catalogue tool as a C++ initialiser list of
// raw string literals, in catalogue order (catalog/listing.cpp embeds it).
#include <cstdio>
#include <string>

#include "catalog/catalog.hpp"
#include "catalog/schema_json.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrel-tool-listing OUTPUT\n");
        return 2;
    }
    std::string out = "// Written by the build (src/catalog/listing_tool): do not edit.\n";
    bool ok = true;
    tavrel::catalog::for_each_base_tool_definition([&](tavrel::catalog::BaseToolDefinition tool) {
        const std::string text = tavrel::catalog::write_listed_tool(tool);
        // The literal's closing delimiter must not occur inside it.
        if (text.find(")listing\"") != std::string::npos) {
            std::fprintf(stderr, "tavrel-tool-listing: %s holds the delimiter\n",
                         tool.name.c_str());
            ok = false;
        }
        out += "R\"listing(" + text + ")listing\",\n";
    });
    if (!ok)
        return 1;
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
        std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
