// The two vocabulary layouts, written by the build and embedded in the program.
#include "tokens/bpe_data.hpp"

// A compiler cache hashes this file's preprocessed text but not the files the assembler pulls in,
// so the layouts' sums are part of that text: any change of a layout recompiles this file.
static_assert(sizeof(
#include "cl100k_base.layout.sum"
                  ) > 1);
static_assert(sizeof(
#include "o200k_base.layout.sum"
                  ) > 1);

#define TAVREL_BPE_EMBED(symbol, file)                                                             \
    asm(".section .rodata\n"                                                                       \
        ".balign 16\n"                                                                             \
        ".global " #symbol "_begin\n" #symbol "_begin:\n"                                          \
        ".incbin \"" TAVREL_BPE_DIR "/" file "\"\n"                                                \
        ".global " #symbol "_end\n" #symbol "_end:\n"                                              \
        ".byte 0\n"                                                                                \
        ".previous\n")

TAVREL_BPE_EMBED(tavrel_bpe_cl100k, "cl100k_base.layout");
TAVREL_BPE_EMBED(tavrel_bpe_o200k, "o200k_base.layout");
