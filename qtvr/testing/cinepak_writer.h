// Test-only writer of Cinepak frames: codebook chunks (whole and selective),
// the three kinds of vector chunks, strips and frames.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "qtvr/testing/movie_writer.h"

namespace qtvr_testing {

// One codebook record: four luminances and the chroma pair.
struct CvEntry {
  uint8_t y[4];
  uint8_t u, v;
};
// A grey entry: Y = y everywhere and neutral chroma (U = V = 0, read as 0).
CvEntry grey(uint8_t y0, uint8_t y1, uint8_t y2, uint8_t y3);

// One coded block: V4 from four V4 indices, or V1 from index[0].
struct CvBlock {
  bool v4;
  uint8_t index[4];
};
CvBlock v1(uint8_t k);
CvBlock v4(uint8_t i0, uint8_t i1, uint8_t i2, uint8_t i3);

enum : uint16_t {
  kV4Whole = 0x2000,
  kV4Selective = 0x2100,
  kV1Whole = 0x2200,
  kV1Selective = 0x2300,
  kKeyVectors = 0x3000,
  kInterVectors = 0x3100,
  kV1Vectors = 0x3200,
};

// A chunk whose size counts its 4-byte header (size_override replaces it).
Bytes chunk(uint16_t id, const Bytes& payload, int size_override = -1);
Bytes whole_codebook(uint16_t id, const std::vector<CvEntry>& entries);
// Entries given by index; the flag words cover entries 0 .. last index.
Bytes selective_codebook(uint16_t id, const std::vector<std::pair<int, CvEntry>>& entries);
Bytes key_vectors(const std::vector<CvBlock>& blocks);
// Blocks in order; nullopt keeps the block.
Bytes inter_vectors(const std::vector<std::optional<CvBlock>>& blocks);
Bytes v1_vectors(const std::vector<uint8_t>& indices);

// A strip: 12-byte header with its size (size_override replaces it), height
// and right edge x1, then the chunks.
Bytes strip(uint16_t height, uint16_t x1, std::initializer_list<Bytes> chunks,
            int size_override = -1);
// A frame: flags (bit 0 set: strips do not inherit codebooks), coded length =
// the frame's size, and the strips.
Bytes frame(uint8_t flags, uint16_t width, uint16_t height, const std::vector<Bytes>& strips);

}  // namespace qtvr_testing
