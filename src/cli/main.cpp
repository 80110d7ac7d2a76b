// The tavrel program: until the command line is in place it only greets.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc <= 1) {
        std::fputs("Tavrel - AI-powered development tools\nRun with --help for usage information\n",
                   stdout);
        return 0;
    }
    std::fprintf(stderr, "Error: `tavrel %s` is not available in this build\n", argv[1]);
    return 1;
}
