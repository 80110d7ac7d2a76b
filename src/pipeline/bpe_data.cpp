// The two vocabulary files, embedded in the program at build time.
#include "pipeline/bpe_data.hpp"

// The sums file is compiled in as well (TAVREL_BPE_SUMS) so that a compiler cache, which hashes
// this file's preprocessed text but not the files the assembler pulls in, sees every data change.
static_assert(sizeof(TAVREL_BPE_SUMS) > 1, "data/bpe/SHA256SUMS must be compiled in");

#define TAVREL_BPE_EMBED(symbol, file)                                                             \
    asm(".section .rodata\n"                                                                       \
        ".balign 16\n"                                                                             \
        ".global " #symbol "_begin\n" #symbol "_begin:\n"                                          \
        ".incbin \"" TAVREL_BPE_DIR "/" file "\"\n"                                                \
        ".global " #symbol "_end\n" #symbol "_end:\n"                                              \
        ".byte 0\n"                                                                                \
        ".previous\n")

TAVREL_BPE_EMBED(tavrel_bpe_cl100k, "cl100k_base.tiktoken");
TAVREL_BPE_EMBED(tavrel_bpe_o200k, "o200k_base.tiktoken");
