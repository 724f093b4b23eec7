// ZRX panoramas, the viewer's own palettised format:
//
//   ZRX...              magic: the first three characters count
//   # keyword lines     (see header.cpp); "# uncompressed" switches to plain indices
//   W H                 dimension line
//   value line          ignored
//   palette             768 bytes: 256 red, then 256 green, then 256 blue
//   data length         32-bit signed, little-endian
//   data                run-length pairs (run 0..255, index), running on across
//                       row ends, or W x H plain indices
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/report.h"
#include "sources/reader_common.h"
#include "sources/sources.h"

int64_t rle_decode(const uint8_t* data, int64_t count, uint8_t* out, int64_t out_size) {
  int64_t total = 0;
  int64_t written = 0;
  int64_t i = 0;
  // Fast path while a whole run and its rounding up to 8 bytes fit: each run is
  // stored as 8-byte words of the repeated byte; the few bytes past its end are
  // overwritten by the runs that follow.
  constexpr int64_t kSlack = 256 + 8;
  for (; i + 1 < count && written + kSlack <= out_size; i += 2) {
    int64_t run = data[i];
    uint64_t word = data[i + 1] * 0x0101010101010101ULL;
    uint8_t* p = out + written;
    std::memcpy(p, &word, 8);  // most runs are short: one store, no loop
    for (int64_t k = 8; k < run; k += 8) std::memcpy(p + k, &word, 8);
    written += run;
    total += run;
  }
  for (; i + 1 < count; i += 2) {
    int64_t run = data[i];
    total += run;
    // Cut a run at the end of the picture; the total still counts it, so the
    // caller sees the mismatch.
    int64_t n = std::min(run, out_size - written);
    if (n > 0) {
      std::memset(out + written, data[i + 1], static_cast<size_t>(n));
      written += n;
    }
  }
  return total;
}

namespace {

// Reads up to length bytes into data, growing it only as bytes arrive, so a
// damaged length field cannot make us allocate more than the file holds.
bool read_data(FILE* file, int64_t length, int64_t expected, std::vector<uint8_t>* data) {
  try {
    data->reserve(static_cast<size_t>(std::min(length, expected)));
    // Grown block by block (zero-filled while in cache, then read over); past
    // the expected size the vector grows as usual.
    constexpr int64_t kBlock = 128 * 1024;
    while (static_cast<int64_t>(data->size()) < length) {
      size_t before = data->size();
      size_t want = static_cast<size_t>(std::min<int64_t>(kBlock, length - before));
      data->resize(before + want);
      size_t got = std::fread(data->data() + before, 1, want, file);
      if (got < want) {
        data->resize(before + got);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// rle_decode into picture (capacity size), growing its size just ahead of
// the decoding, a block of pairs at a time, so that each byte is zero-filled
// while it is in cache and then written by the runs. Returns the total of the
// run lengths.
int64_t decode_sized(const uint8_t* data, int64_t count, int64_t size,
                     std::vector<uint8_t>* picture) {
  constexpr int64_t kBlockPairs = 512;  // at most 128 KB of pixels a block
  int64_t total = 0, written = 0;
  for (int64_t p = 0; p < count; p += 2 * kBlockPairs) {
    int64_t bytes = std::min(2 * kBlockPairs, count - p);
    int64_t reach = std::min(size, written + bytes / 2 * 255);
    if (reach > static_cast<int64_t>(picture->size())) picture->resize(static_cast<size_t>(reach));
    int64_t block = rle_decode(data + p, bytes, picture->data() + written, reach - written);
    total += block;
    written = std::min(reach, written + block);
  }
  picture->resize(static_cast<size_t>(size));
  return total;
}

}  // namespace

int zrx_read_file(FILE* file, const char* name, PanoramaInfo* info, uint8_t* palette,
                  std::vector<uint8_t>* pixels) {
  begin_file_read();
  line_read(file, header_line);
  if (std::strncmp(header_line, "ZRX", 3) != 0) {
    error_box("zrx_read: bogus magic number %s\n", header_line);
    return 0;
  }
  if (!read_header_and_size(file, "ZRX", name, info)) return 0;
  int64_t size = int64_t{info->width} * info->height;  // at most 16384 x 8192
  std::vector<uint8_t> picture;
  try {
    picture.reserve(static_cast<size_t>(size));  // sized as it is filled: no zero-filling pass
  } catch (const std::bad_alloc&) {
    error_box("Malloc failed reading ZRX file: %s\n", name);
    return 0;
  }
  long long ignored;
  if (!read_value_line(file, &ignored)) {
    report_file_end("ZRX", name);
    return 0;
  }
  if (std::fread(palette, 1, 768, file) != 768) {
    error_box("zrx_read reading lut");
    return 0;
  }
  uint8_t length_bytes[4];
  if (std::fread(length_bytes, 1, 4, file) != 4) {
    error_box("zrx_read reading data length");
    return 0;
  }
  int32_t length =
      static_cast<int32_t>(uint32_t{length_bytes[0]} | uint32_t{length_bytes[1]} << 8 |
                           uint32_t{length_bytes[2]} << 16 | uint32_t{length_bytes[3]} << 24);
  if (zrx_uncompressed) {
    // Plain indices must fill the picture exactly: a longer run of bytes would
    // spill past it, a shorter one would leave pixels undefined.
    if (length != size) {
      error_box("Uncompressed data length %d differs from %d x %d in ZRX file %s", length,
                info->width, info->height, name);
      return 0;
    }
    picture.resize(static_cast<size_t>(size));
    size_t got = std::fread(picture.data(), 1, picture.size(), file);
    if (got != picture.size()) {
      error_box("zrx_read reading data \n(%d instead of %d)", static_cast<int>(got), length);
      return 0;
    }
  } else {
    if (length < 0) {
      error_box("Bad data length %d in ZRX file %s", length, name);
      return 0;
    }
    std::vector<uint8_t> data;
    // The largest useful stream has one pair per pixel; read that much at once.
    if (!read_data(file, length, 2 * size, &data)) {
      error_box("Out of memory");
      return 0;
    }
    if (static_cast<int64_t>(data.size()) < length) {
      error_box("zrx_read reading data \n(%d instead of %d)", static_cast<int>(data.size()),
                length);
      return 0;
    }
    // An odd length leaves a run without its index: damaged data, refused.
    if (length % 2 != 0 || decode_sized(data.data(), length, size, &picture) != size) {
      error_box("Problem decompressing ZRX file %s", name);
      return 0;
    }
  }
  pixels->swap(picture);
  return 1;
}

int zrx_read(const char* path, int32_t* height, int32_t* width, float* viewdir_x, float* viewdir_y,
             float* viewdir_z, float* uorigin, float* vorigin, float* radius, float* lensangle,
             float* lensfalloff, float* lensfn, uint8_t* palette, uint8_t* cylinder,
             std::vector<uint8_t>* pixels) {
  const InfoFields fields{height,  width,  viewdir_x, viewdir_y,   viewdir_z, uorigin,
                          vorigin, radius, lensangle, lensfalloff, lensfn,    cylinder};
  return read_path("zrx_read", path, fields, [&](FILE* file, PanoramaInfo* info) {
    return zrx_read_file(file, path, info, palette, pixels);
  });
}

int zrx_read(const char* path, PanoramaInfo* info, uint8_t* palette, std::vector<uint8_t>* pixels) {
  return read_path("zrx_read", path, info, [&](FILE* file, PanoramaInfo* read_info) {
    return zrx_read_file(file, path, read_info, palette, pixels);
  });
}
