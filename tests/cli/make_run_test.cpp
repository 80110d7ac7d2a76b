// `make run ARGS=...`, the README's way to start the server: standard output is the program's
// alone, since with ARGS=mcp an MCP client reads JSON-RPC there. The Makefile and the
// installation script run as they are, in a copy of their folders, with stand-ins for the build
// and the package tools on PATH: nothing is built or installed.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child.hpp"
#include "support/paths.hpp"
#include "support/temp_folder.hpp"

namespace tavrel::cli {
namespace make_run_test {
namespace {

namespace fs = std::filesystem;

void write_program(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms::owner_all);
}

// The tools `make run` calls, each as chatty on standard output as the real one: cmake (which
// configures, and builds through ninja a program that prints its arguments), and the package
// tools the installation script asks and calls.
void stand_ins(const fs::path& bin, bool installed) {
    fs::create_directories(bin);
    write_program(bin / "cmake", "if [ \"$1\" = --build ]; then\n"
                                 "  echo '[0/2] Re-checking globbed directories...'\n"
                                 "  echo 'ninja: no work to do.'\n"
                                 "  mkdir -p \"$2/src/cli\"\n"
                                 "  printf '#!/bin/sh\\necho \"program: $*\"\\n' "
                                 ">\"$2/src/cli/tavrel\"\n"
                                 "  chmod +x \"$2/src/cli/tavrel\"\n"
                                 "else\n"
                                 "  echo '-- Configuring done'\n"
                                 "fi\n");
    write_program(bin / "dpkg-query", installed ? "echo 'install ok installed'\n" : "exit 1\n");
    write_program(bin / "sudo", "\"$@\"\n");
    write_program(bin / "apt-get", "echo 'Reading package lists... Done'\n");
}

TEST(MakeRun, StandardOutputIsTheProgramsAlone) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "every package installed" : "packages to install");
        const testing::TempFolder folder("make-run");
        const fs::path tree = folder.path() / "tree";
        fs::create_directories(tree / "scripts");
        fs::copy_file(testing::source_dir() / "Makefile", tree / "Makefile");
        fs::copy_file(testing::source_dir() / "scripts" / "install-deps",
                      tree / "scripts" / "install-deps");
        stand_ins(folder.path() / "bin", installed);
        // A make of its own, not a part of the one that may run the tests (which would announce
        // the folders it enters).
        const testing::ChildRun run = testing::run_command(
            "cd " + testing::shell_quoted(tree.string()) + " && env -u MAKEFLAGS -u MFLAGS -u " +
                "MAKELEVEL PATH=" + testing::shell_quoted((folder.path() / "bin").string()) +
                ":\"$PATH\" make --no-print-directory run ARGS='mcp --x'",
            folder.path() / "make.err");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "program: mcp --x\n") << run.err;
        // What the build said is not lost: it is on standard error.
        EXPECT_NE(run.err.find("ninja: no work to do."), std::string::npos) << run.err;
        if (!installed) {
            EXPECT_NE(run.err.find("install-deps: installing"), std::string::npos) << run.err;
        }
    }
}

} // namespace
} // namespace make_run_test
} // namespace tavrel::cli
