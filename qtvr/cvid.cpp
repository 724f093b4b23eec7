// Cinepak ('cvid') frame decoder.
//
// Frame: 10-byte header (flags, 24-bit coded length, width, height, strip
// count N), then N strips. Strip: 12-byte header (id, size counting the
// header, y0/x0 unused, height, right edge x1), then chunks of a 16-bit id and
// a 16-bit size counting their 4-byte header. Codebook chunks load 6-byte
// records (Y0..Y3, U, V) into the strip's V4 or V1 codebook, whole or by flag
// bits; vector chunks paint 4 x 4 blocks left to right, top to bottom, either
// from one V1 entry (each colour a 2 x 2 square) or from four V4 entries.
//
// Safety: every read is checked against the end of the sample (per flag word
// on the hot path) and decoding stops at the first field past it; a block is
// painted only when it lies wholly inside the buffer, decided once per row.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/report.h"
#include "qtvr/qtvr.h"

namespace {

struct StripCodebooks {
  CvidCodebook* v4 = nullptr;
  CvidCodebook* v1 = nullptr;
};

// Value-initialised: a slot no frame has loaded paints black, not stale memory.
CvidCodebook* default_codebook_alloc() {
  return new (std::nothrow) CvidCodebook();
}

// The decoder's one record: chroma tables, strip slots, their count.
struct CvidState {
  CvidChromaTables tables;
  bool tables_built = false;
  StripCodebooks slots[MAX_STRIPS];
  int slots_made = 0;   // slots 0 .. slots_made - 1 have both codebooks
  int strip_slots = 0;  // the count the frames see (may exceed MAX_STRIPS)
  CvidCodebookAlloc alloc = default_codebook_alloc;
};
CvidState cvid;

inline uint32_t be16(const uint8_t* p) {
  return uint32_t{p[0]} << 8 | p[1];
}
inline uint32_t be24(const uint8_t* p) {
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}
inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline uint32_t clamp_component(int32_t v) {
  if (v < 0) v = 0;
  v >>= 14;
  return v > 255 ? 255u : static_cast<uint32_t>(v);
}

// One 6-byte record into four colour words.
inline void load_entry(uint32_t* e, const uint8_t* rec) {
  const CvidChromaTables& t = cvid.tables;
  const int32_t r = t.Cr_to_R[rec[5]];
  const int32_t g = t.Cb_to_G[rec[4]] + t.Cr_to_G[rec[5]];
  const int32_t b = t.Cb_to_B[rec[4]];
  for (int k = 0; k < 4; k++) {
    const int32_t y = int32_t{rec[k]} * 16384;
    e[k] = clamp_component(y + r) | clamp_component(y + g) << 8 | clamp_component(y + b) << 16;
  }
}

inline void draw_v1(uint32_t* d, size_t stride, const uint32_t* e) {
  const uint32_t c0 = e[0], c1 = e[1], c2 = e[2], c3 = e[3];
  d[0] = c0, d[1] = c0, d[2] = c1, d[3] = c1;
  d += stride;
  d[0] = c0, d[1] = c0, d[2] = c1, d[3] = c1;
  d += stride;
  d[0] = c2, d[1] = c2, d[2] = c3, d[3] = c3;
  d += stride;
  d[0] = c2, d[1] = c2, d[2] = c3, d[3] = c3;
}

inline void draw_v4(uint32_t* d, size_t stride, const uint32_t* a, const uint32_t* b,
                    const uint32_t* c, const uint32_t* e) {
  d[0] = a[0], d[1] = a[1], d[2] = b[0], d[3] = b[1];
  d += stride;
  d[0] = a[2], d[1] = a[3], d[2] = b[2], d[3] = b[3];
  d += stride;
  d[0] = c[0], d[1] = c[1], d[2] = e[0], d[3] = e[1];
  d += stride;
  d[0] = c[2], d[1] = c[3], d[2] = e[2], d[3] = e[3];
}

// Where the next block goes, and whether its row lies inside the buffer.
struct BlockCursor {
  uint32_t* buffer;
  size_t stride;         // the frame width, also the row length
  uint32_t wrap;         // x at which a row of blocks ends (the width, 0 if none)
  uint32_t paint_width;  // blocks with x below this lie wholly inside a row
  uint32_t rows;
  uint32_t x = 0, y = 0;
  uint32_t* row = nullptr;  // start of block row y, or null when it is outside
  void set_row() { row = (y + 4 <= rows) ? buffer + size_t{y} * stride : nullptr; }
  void advance() {
    x += 4;
    if (x >= wrap) {
      x = 0;
      y += 4;
      set_row();
    }
  }
  uint32_t* target() const { return (row && x < paint_width) ? row + x : nullptr; }
};

// Largest number of bytes one flag word of vectors can consume (the word and
// 32 V4 blocks); below it the slow, checked path runs.
constexpr ptrdiff_t kWordWorstCase = 4 + 32 * 4;

// Key-frame vectors: every block V4 (flag bit set) or V1. Returns false when
// the data ran past the end of the sample.
bool key_vectors(BlockCursor& c, uint32_t bottom, const uint8_t*& p, const uint8_t* end, int32_t n,
                 const StripCodebooks& cb) {
  while (c.y < bottom) {
    const bool fast = end - p >= kWordWorstCase;
    if (!fast && end - p < 4) return false;
    const uint32_t flags = be32(p);
    p += 4;
    n -= 4;
    for (uint32_t mask = 0x80000000u; mask && c.y < bottom; mask >>= 1) {
      if (flags & mask) {
        if (!fast && end - p < 4) return false;
        if (uint32_t* d = c.target())
          draw_v4(d, c.stride, cb.v4->entry[p[0]], cb.v4->entry[p[1]], cb.v4->entry[p[2]],
                  cb.v4->entry[p[3]]);
        p += 4;
        n -= 4;
      } else {
        if (!fast && end - p < 1) return false;
        if (uint32_t* d = c.target()) draw_v1(d, c.stride, cb.v1->entry[p[0]]);
        p += 1;
        n -= 1;
      }
      c.advance();
    }
    if (n < 4) break;
  }
  return true;
}

// Inter-frame vectors: a clear bit keeps the block; a set bit is followed by
// a kind bit (V4 set, V1 clear), which may be the top bit of the next word.
bool inter_vectors(BlockCursor& c, uint32_t bottom, const uint8_t*& p, const uint8_t* end,
                   int32_t n, const StripCodebooks& cb) {
  while (c.y < bottom) {
    if (end - p < 4) return false;
    uint32_t flags = be32(p);
    p += 4;
    n -= 4;
    uint32_t mask = 0x80000000u;
    while (mask && c.y < bottom) {
      if (flags & mask) {
        mask >>= 1;
        if (!mask) {
          if (n < 0) return true;
          if (end - p < 4) return false;
          flags = be32(p);
          p += 4;
          n -= 4;
          mask = 0x80000000u;
        }
        if (flags & mask) {
          if (end - p < 4) return false;
          if (uint32_t* d = c.target())
            draw_v4(d, c.stride, cb.v4->entry[p[0]], cb.v4->entry[p[1]], cb.v4->entry[p[2]],
                    cb.v4->entry[p[3]]);
          p += 4;
          n -= 4;
        } else {
          if (end - p < 1) return false;
          if (uint32_t* d = c.target()) draw_v1(d, c.stride, cb.v1->entry[p[0]]);
          p += 1;
          n -= 1;
        }
      }
      mask >>= 1;
      c.advance();
    }
    if (n <= 0) break;
  }
  return true;
}

// V1-only vectors: one byte per block.
bool v1_vectors(BlockCursor& c, uint32_t bottom, const uint8_t*& p, const uint8_t* end, int32_t n,
                const StripCodebooks& cb) {
  for (; n > 0 && c.y < bottom; n--) {
    if (p >= end) return false;
    if (uint32_t* d = c.target()) draw_v1(d, c.stride, cb.v1->entry[*p]);
    p++;
    c.advance();
  }
  return true;
}

// Whole codebook: consecutive records from entry 0. Records past entry 255
// are consumed but not stored.
bool whole_codebook(CvidCodebook& book, const uint8_t*& p, const uint8_t* end, int32_t n) {
  const int32_t count = n / 6;
  for (int32_t i = 0; i < count; i++) {
    if (end - p < 6) return false;
    if (i < 256) load_entry(book.entry[i], p);
    p += 6;
  }
  return true;
}

// Selective update: flag words choose which of the next 32 entries get a
// record. Entries past 255 are consumed but not stored.
bool selective_codebook(CvidCodebook& book, const uint8_t*& p, const uint8_t* end, int32_t n) {
  uint32_t e = 0;
  while (n > 0) {
    if (end - p < 4) return false;
    const uint32_t flags = be32(p);
    p += 4;
    n -= 4;
    for (uint32_t mask = 0x80000000u; mask; mask >>= 1, e++) {
      if (!(flags & mask)) continue;
      if (end - p < 6) return false;
      if (e < 256) load_entry(book.entry[e], p);
      p += 6;
      n -= 6;
    }
  }
  if (n != 0)
    error_box("CVID_21 err sz %04lx\n", static_cast<unsigned long>(static_cast<uint32_t>(n)));
  return true;
}

// A slot whose second codebook fails keeps its first one for the next try.
QtError make_slots(int count) {
  for (int s = cvid.slots_made; s < count; s++) {
    StripCodebooks& slot = cvid.slots[s];
    if (!slot.v4) slot.v4 = cvid.alloc();
    if (!slot.v4) {
      error_box("CVID: cvmap0 alloc err");
      return QtError::codebook_v4_alloc;
    }
    if (!slot.v1) slot.v1 = cvid.alloc();
    if (!slot.v1) {
      error_box("CVID: cvmap1 alloc err");
      return QtError::codebook_v1_alloc;
    }
    cvid.slots_made = s + 1;
  }
  return QtError::none;
}

}  // namespace

void cvid_build_tables() {
  if (cvid.tables_built) return;
  CvidChromaTables& t = cvid.tables;
  for (int b = 0; b < 256; b++) {
    const double v = 16384.0 * (b < 128 ? b : b - 256);
    // Conversion to int truncates toward zero.
    t.Cb_to_B[b] = static_cast<int32_t>(1.772 * v);
    t.Cr_to_R[b] = static_cast<int32_t>(1.402 * v);
    t.Cb_to_G[b] = static_cast<int32_t>(-0.34414 * v);
    t.Cr_to_G[b] = static_cast<int32_t>(-0.71414 * v);
  }
  cvid.tables_built = true;
}

const CvidChromaTables& cvid_chroma_tables() {
  return cvid.tables;
}

CvidRgb yuv_to_rgb(uint8_t Y, uint8_t U, uint8_t V) {
  const CvidChromaTables& t = cvid.tables;
  const int32_t y = int32_t{Y} * 16384;
  return CvidRgb{static_cast<uint8_t>(clamp_component(y + t.Cr_to_R[V])),
                 static_cast<uint8_t>(clamp_component(y + t.Cb_to_G[U] + t.Cr_to_G[V])),
                 static_cast<uint8_t>(clamp_component(y + t.Cb_to_B[U]))};
}

void cvid_draw_v1(uint32_t* buffer, int x, int y, int width, uint8_t index,
                  const CvidCodebook& codebook) {
  draw_v1(buffer + size_t(y) * width + x, width, codebook.entry[index]);
}

void cvid_draw_v4(uint32_t* buffer, int x, int y, int width, uint8_t i0, uint8_t i1, uint8_t i2,
                  uint8_t i3, const CvidCodebook& codebook) {
  draw_v4(buffer + size_t(y) * width + x, width, codebook.entry[i0], codebook.entry[i1],
          codebook.entry[i2], codebook.entry[i3]);
}

int cvid_strip_slots() {
  return std::min(cvid.strip_slots, MAX_STRIPS);
}

void cvid_reset() {
  for (StripCodebooks& slot : cvid.slots) {
    delete slot.v4;
    delete slot.v1;
    slot = StripCodebooks{};
  }
  cvid.slots_made = 0;
  cvid.strip_slots = 0;
}

CvidCodebookAlloc cvid_set_codebook_alloc(CvidCodebookAlloc alloc) {
  CvidCodebookAlloc before = cvid.alloc;
  cvid.alloc = alloc ? alloc : default_codebook_alloc;
  return before;
}

QtError cvid_decode(uint32_t* buffer, const uint8_t* data, size_t size, int32_t width,
                    int32_t rows) {
  cvid_build_tables();
  if (size < 4) return QtError::none;  // not even a coded length: nothing to decode
  const uint32_t flags = data[0];
  uint32_t coded = be24(data + 1);
  if (coded != size) {
    if (coded & 1) coded++;
    if (coded != size) {
      error_box("QT CVID corruption-skipping this frame %lx %lx\n",
                static_cast<unsigned long>(size), static_cast<unsigned long>(coded));
      return QtError::corrupt_frame;
    }
  }
  if (size < 10) return QtError::none;
  const int strips = static_cast<int>(be16(data + 8));
  if (strips > cvid.strip_slots) {
    if (strips >= MAX_STRIPS) error_box("CVID: strip overflow - contact Author");
    if (const QtError e = make_slots(std::min(strips, MAX_STRIPS)); e != QtError::none) return e;
  }
  cvid.strip_slots = strips;

  BlockCursor c{buffer, static_cast<size_t>(width > 0 ? width : 0),
                static_cast<uint32_t>(width > 0 ? width : 0),
                static_cast<uint32_t>(width > 0 ? width & ~3 : 0),
                static_cast<uint32_t>(rows > 0 ? rows : 0)};
  c.set_row();
  uint32_t bottom = 0;
  const uint8_t* p = data + 10;
  const uint8_t* const end = data + size;

  // Only MAX_STRIPS slots exist: later strips are not decoded.
  for (int s = 0; s < std::min(strips, MAX_STRIPS); s++) {
    StripCodebooks& cb = cvid.slots[s];
    if (s > 0 && !(flags & 1)) {
      *cb.v4 = *cvid.slots[s - 1].v4;
      *cb.v1 = *cvid.slots[s - 1].v1;
    }
    if (end - p < 12) return QtError::none;
    const int32_t strip_size = static_cast<int32_t>(be16(p + 2));
    bottom += be16(p + 8);
    const uint32_t x1 = be16(p + 10);
    if (static_cast<int64_t>(x1) != width)
      error_box("CVID Warning x1(%lx) != imagex(%lx)\n", static_cast<unsigned long>(x1),
                static_cast<unsigned long>(width));
    p += 12;
    int32_t left = strip_size - 12;
    c.x = 0;
    while (left > 0) {
      if (end - p < 4) return QtError::none;
      const uint8_t* const chunk = p;
      const uint32_t id = be16(p);
      const int32_t chunk_size = static_cast<int32_t>(be16(p + 2));
      p += 4;
      left -= chunk_size;
      const int32_t n = chunk_size - 4;
      bool ok = true;
      switch (id) {
        case 0x2000:
          ok = whole_codebook(*cb.v4, p, end, n);
          break;
        case 0x2200:
          ok = whole_codebook(*cb.v1, p, end, n);
          break;
        case 0x2100:
          ok = selective_codebook(*cb.v4, p, end, n);
          break;
        case 0x2300:
          ok = selective_codebook(*cb.v1, p, end, n);
          break;
        case 0x3000:
        case 0x3100:
        case 0x3200:
          if (n > 0) {
            if (id == 0x3000) {
              ok = key_vectors(c, bottom, p, end, n, cb);
            } else if (id == 0x3100) {
              ok = inter_vectors(c, bottom, p, end, n, cb);
            } else {
              ok = v1_vectors(c, bottom, p, end, n, cb);
            }
          }
          // A vector chunk ends where its size says, however much of it was
          // used; a size below the 4-byte header counts as an empty chunk so
          // that reading never goes back.
          if (ok) {
            const int32_t skip = std::max(chunk_size, 4);
            if (skip > end - chunk) return QtError::none;
            p = chunk + skip;
          }
          break;
        default:
          error_box("CVID unknown cid %08lx\n", static_cast<unsigned long>(id));
          return QtError::unknown_chunk_id;
      }
      if (!ok) return QtError::none;
    }
  }
  return QtError::none;
}
