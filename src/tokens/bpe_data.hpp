// Where the embedded vocabulary layouts live (see bpe_data.cpp and bpe_layout.hpp).
#pragma once

extern "C" {
extern const char tavrel_bpe_cl100k_begin[];
extern const char tavrel_bpe_cl100k_end[];
extern const char tavrel_bpe_o200k_begin[];
extern const char tavrel_bpe_o200k_end[];
}
