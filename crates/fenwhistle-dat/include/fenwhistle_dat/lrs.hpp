#pragma once

// The LRS decoder of compressed archive files: a 4-byte little-endian output size, then control
// bytes each announcing up to 8 tokens, a literal byte or a back-reference into the last 4095 bytes.
// The encoder, compress_lrs, is the writer's (fenwhistle_dat/writer/lrs_encoder.hpp).

#include <cstddef>
#include <span>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Decodes LRS-compressed stored bytes (4-byte little-endian output size, then the token stream).
/// Never fails: damaged input yields a shorter output. Input shorter than 4 bytes is returned as is.
[[nodiscard]] FENWHISTLE_DAT_EXPORT Bytes decompress_lrs(std::span<const std::byte> input);

/// decompress_lrs into `out`: its content is replaced by the decoded bytes, its capacity reused
/// (grown only when the output needs more). Never fails. Returns how many input bytes the decoding
/// used, the 4-byte size included: fewer than input.size() when the stream reached its declared
/// size (or its end marker) with input left over.
FENWHISTLE_DAT_EXPORT std::size_t decompress_lrs_into(std::span<const std::byte> input, Bytes& out);

}  // namespace fenwhistle_dat
