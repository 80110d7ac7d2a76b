// The configuration's names of the tokenizer kinds, for the record framework; apart from
// tokens.hpp so that counting tokens needs no codec.
#pragma once

#include "codec/record.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::tokens {

constexpr auto enum_of(codec::Tag<TokenizerKind>) {
    return codec::enumeration<TokenizerKind>(
        "BpeKind", codec::entry(TokenizerKind::heuristic, "heuristic"),
        codec::entry(TokenizerKind::cl100k_base, "cl100k_base"),
        codec::entry(TokenizerKind::o200k_base, "o200k_base"));
}

} // namespace tavrel::tokens
