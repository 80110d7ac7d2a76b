// Where the embedded vocabulary bytes live (see bpe_data.cpp).
#pragma once

extern "C" {
extern const char tavrel_bpe_cl100k_begin[];
extern const char tavrel_bpe_cl100k_end[];
extern const char tavrel_bpe_o200k_begin[];
extern const char tavrel_bpe_o200k_end[];
}
