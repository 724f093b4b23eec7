/*
 * Builds Cinepak frame bytes for tests: vector and codebook builders wrap their payloads with
 * chunk, strip puts a 12-byte header before its chunks, and frame puts a 10-byte header before its
 * strips. Every multi-byte field is written big-endian through put_be16/put_be32. Each header's
 * size comes from the bytes it encloses unless an override is given.
 */
#include "qtvr/testing/cinepak_writer.h"

namespace qtvr_testing {

CvEntry grey(uint8_t y0, uint8_t y1, uint8_t y2, uint8_t y3) {
  return CvEntry{{y0, y1, y2, y3}, 0, 0};
}

CvBlock v1(uint8_t k) {
  return CvBlock{false, {k, 0, 0, 0}};
}
CvBlock v4(uint8_t i0, uint8_t i1, uint8_t i2, uint8_t i3) {
  return CvBlock{true, {i0, i1, i2, i3}};
}

namespace {

void put_entry(Bytes& b, const CvEntry& e) {
  b.insert(b.end(), e.y, e.y + 4);
  b.push_back(e.u);
  b.push_back(e.v);
}

void put_block(Bytes& b, const CvBlock& block) {
  if (block.v4)
    b.insert(b.end(), block.index, block.index + 4);
  else
    b.push_back(block.index[0]);
}

// Flag bits interleaved with data the way the decoder consumes them: a new
// flag word is placed where the next bit is needed, after the data so far.
struct BitWriter {
  Bytes out;
  size_t word_at = 0;
  // Starting at 32 makes the first bit reserve a flag word at the current end of out, so each flag
  // word precedes the data it governs.
  int used = 32;
  void bit(bool set) {
    if (used == 32) {
      word_at = out.size();
      put_be32(out, 0);
      used = 0;
    }
    // Bits fill most significant first: for example the tenth bit (used 9) sets 0x40 in the word's
    // second byte.
    if (set) out[word_at + size_t(used / 8)] |= uint8_t(0x80 >> (used % 8));
    used++;
  }
};

}  // namespace

Bytes chunk(uint16_t id, const Bytes& payload, int size_override) {
  Bytes b;
  put_be16(b, id);
  // The size counts the 4-byte id and size header (a 6-byte payload gives 10); only its low 16
  // bits are written.
  put_be16(b, size_override >= 0 ? uint32_t(size_override) : uint32_t(payload.size() + 4));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes whole_codebook(uint16_t id, const std::vector<CvEntry>& entries) {
  Bytes payload;
  for (const CvEntry& e : entries) put_entry(payload, e);
  return chunk(id, payload);
}

Bytes selective_codebook(uint16_t id, const std::vector<std::pair<int, CvEntry>>& entries) {
  int last = -1;
  for (const auto& [index, e] : entries) last = std::max(last, index);
  Bytes payload;
  // Flag words run from 0 through the group holding the largest index: indices 0 and 33 give
  // 0x80000000 and one record, then 0x40000000 and one record. With no entries the payload is
  // empty.
  for (int base = 0; base <= last; base += 32) {
    uint32_t flags = 0;
    Bytes records;
    for (int k = 0; k < 32; k++)
      for (const auto& [index, e] : entries)
        if (index == base + k) {
          // Bit 31 - k marks entry base + k; records follow in index order, whatever the order
          // given.
          flags |= 0x80000000u >> k;
          put_entry(records, e);
        }
    put_be32(payload, flags);
    payload.insert(payload.end(), records.begin(), records.end());
  }
  return chunk(id, payload);
}

Bytes key_vectors(const std::vector<CvBlock>& blocks) {
  BitWriter w;
  for (const CvBlock& b : blocks) {
    w.bit(b.v4);
    put_block(w.out, b);
  }
  return chunk(kKeyVectors, w.out);
}

Bytes inter_vectors(const std::vector<std::optional<CvBlock>>& blocks) {
  BitWriter w;
  for (const std::optional<CvBlock>& b : blocks) {
    // A kept block costs one bit; a present one costs a second bit for V4, which may open a new
    // flag word after the data written so far.
    w.bit(b.has_value());
    if (!b) continue;
    w.bit(b->v4);
    put_block(w.out, *b);
  }
  return chunk(kInterVectors, w.out);
}

Bytes v1_vectors(const std::vector<uint8_t>& indices) {
  return chunk(kV1Vectors, Bytes(indices.begin(), indices.end()));
}

Bytes strip(uint16_t height, uint16_t x1, std::initializer_list<Bytes> chunks, int size_override) {
  Bytes body = cat(chunks);
  Bytes b;
  put_be16(b, 0x1000);
  // 12 counts the header itself: id, size, y0, x0, height and x1, two bytes each.
  put_be16(b, size_override >= 0 ? uint32_t(size_override) : uint32_t(body.size() + 12));
  put_be32(b, 0);  // y0, x0
  put_be16(b, height);
  put_be16(b, x1);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes frame(uint8_t flags, uint16_t width, uint16_t height, const std::vector<Bytes>& strips) {
  Bytes body;
  for (const Bytes& s : strips) body.insert(body.end(), s.begin(), s.end());
  // 10 counts the frame header (flags, 24-bit size, width, height, strip count); only the size's
  // low 24 bits are written.
  const uint32_t size = uint32_t(body.size() + 10);
  Bytes b{flags, uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
  put_be16(b, width);
  put_be16(b, height);
  put_be16(b, uint32_t(strips.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace qtvr_testing
