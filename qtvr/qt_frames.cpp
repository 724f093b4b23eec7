// Panorama assembly: every video sample is decoded into one reused buffer and
// the frame of chunk j becomes, transposed, vertical strip j of the picture
// (frame column m, row t -> picture row m, column j x H + t).
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/report.h"
#include "qtvr/qtvr.h"

static_assert(std::endian::native == std::endian::little,
              "colour words are stored as the bytes red, green, blue, 0");

namespace {

QtError malloc_failed() {
  error_box("malloc failed");
  return QtError::out_of_memory;
}

template <typename T>
QtError allocate(std::vector<T>& v, uint64_t count) {
  if (count * sizeof(T) > QT_MAX_PICTURE_BYTES) return malloc_failed();
  try {
    v.assign(static_cast<size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    return malloc_failed();
  }
  return QtError::none;
}

bool usable(int32_t description) {
  return description >= 0 && static_cast<size_t>(description) < qt_tables.descriptions.size() &&
         qt_tables.descriptions[static_cast<size_t>(description)].accepted;
}

// Frame pixel (column m, row t) of a tile_w x tile_h frame to picture pixel
// (row m, column column0 + t), clipped to the picture. Works on 4 x 4 pieces:
// four frame rows of four words in, four picture rows of four words out.
void place_tile(const uint32_t* frame, int64_t tile_w, int64_t tile_h, uint8_t* picture,
                int64_t rows, int64_t columns, int64_t column0) {
  const int64_t m_end = std::min(tile_w, rows);
  const int64_t t_end = std::min(tile_h, columns - column0);
  const int64_t stride = columns * 4;  // bytes per picture row
  int64_t m = 0;
#if defined(__SSE2__)
  for (; m + 4 <= m_end; m += 4) {
    uint8_t* dst = picture + m * stride + column0 * 4;
    int64_t t = 0;
    for (; t + 4 <= t_end; t += 4) {
      const uint32_t* src = frame + t * tile_w + m;
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + tile_w));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * tile_w));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * tile_w));
      const __m128i lo01 = _mm_unpacklo_epi32(r0, r1), lo23 = _mm_unpacklo_epi32(r2, r3);
      const __m128i hi01 = _mm_unpackhi_epi32(r0, r1), hi23 = _mm_unpackhi_epi32(r2, r3);
      uint8_t* d = dst + t * 4;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(lo01, lo23));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + stride), _mm_unpackhi_epi64(lo01, lo23));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * stride), _mm_unpacklo_epi64(hi01, hi23));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * stride), _mm_unpackhi_epi64(hi01, hi23));
    }
    for (; t < t_end; t++)
      for (int64_t k = 0; k < 4; k++)
        std::memcpy(dst + k * stride + t * 4, frame + t * tile_w + m + k, 4);
  }
#endif
  for (; m < m_end; m++)
    for (int64_t t = 0; t < t_end; t++)
      std::memcpy(picture + m * stride + (column0 + t) * 4, frame + t * tile_w + m, 4);
}

}  // namespace

QtError qt_read_frames(QtInput& in, int32_t* height, int32_t* width, std::vector<uint8_t>* pixels) {
  const VideoTables& t = qt_tables;
  // A movie without sizes, chunk runs or chunk offsets has no frame to show.
  if (t.sample_sizes.empty() || t.run_count == 0 || t.chunk_offsets.empty()) {
    error_box("Empty QT movie?");
    return QtError::empty_movie;
  }
  int32_t current = t.runs[0].description;
  if (!usable(current) || t.descriptions[static_cast<size_t>(current)].depth != 24) {
    error_box("Only 24 bit depth supported");
    return QtError::unsupported_depth;
  }
  // A run naming a rejected description cannot be decoded: refused before
  // anything is allocated, so that a failed load leaves the caller's buffer
  // as it was. (Number 0, -1 here, or one past the table switches nothing.)
  for (size_t i = 1; i < t.run_count; i++) {
    const int32_t d = t.runs[i].description;
    if (d >= 0 && static_cast<size_t>(d) < t.descriptions.size() && !usable(d)) {
      error_box("Only 24 bit depth supported");
      return QtError::unsupported_depth;
    }
  }
  const VideoDescription& first = t.descriptions[static_cast<size_t>(current)];
  const int64_t rows = first.width;
  const int64_t chunks = static_cast<int64_t>(t.chunk_offsets.size());
  const int64_t columns = int64_t{first.height} * chunks;
  if (rows == 0 || columns == 0) {
    error_box("Empty QT movie?");
    return QtError::empty_movie;
  }

  // A picture or tile larger than the viewer shows (4096 a side) is refused
  // before anything is allocated: a small file could otherwise claim up to
  // the allocation limit and many seconds of work. Beyond that limit the
  // allocation still counts as failed.
  constexpr int64_t kMaxShownSide = 4096;
  const uint64_t picture_bytes = static_cast<uint64_t>(rows * columns) * 4;
  const uint64_t buffer_bytes = uint64_t(t.max_width) * uint64_t(t.max_height) * 4;
  if (picture_bytes <= QT_MAX_PICTURE_BYTES && buffer_bytes <= QT_MAX_PICTURE_BYTES &&
      (rows > kMaxShownSide || columns > kMaxShownSide || t.max_width > kMaxShownSide ||
       t.max_height > kMaxShownSide)) {
    error_box(
        "QuickTime picture %lld x %lld is not supported\n(tiles and picture at most %lld x %lld)",
        static_cast<long long>(columns), static_cast<long long>(rows),
        static_cast<long long>(kMaxShownSide), static_cast<long long>(kMaxShownSide));
    return QtError::picture_too_large;
  }

  if (const QtError e =
          allocate(*pixels, static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) * 4);
      e != QtError::none)
    return e;
  // From here on a failure empties the picture: no half-made one is handed out.
  auto broke_down = [pixels](QtError e) {
    *pixels = std::vector<uint8_t>();
    return e;
  };
  // Sized for the largest accepted description, so that no frame is decoded
  // past it.
  std::vector<uint32_t> decode_buffer;
  if (const QtError e = allocate(decode_buffer, uint64_t(t.max_width) * uint64_t(t.max_height));
      e != QtError::none)
    return broke_down(e);
  std::vector<uint8_t> scratch;

  size_t run = 0;
  int64_t boundary = t.runs[1].first_chunk;
  size_t sample = 0;
  for (int64_t j = 0; j < chunks && sample < t.sample_sizes.size(); j++) {
    in.seek(t.chunk_offsets[static_cast<size_t>(j)]);
    if (j == boundary && run + 1 < t.run_count) {
      run++;
      boundary = t.runs[run + 1].first_chunk;
    }
    const ChunkRun& r = t.runs[run];
    if (r.description >= 0 && static_cast<size_t>(r.description) < t.descriptions.size())
      current = r.description;
    const VideoDescription& d = t.descriptions[static_cast<size_t>(current)];
    const int32_t rows_in_buffer =
        d.width > 0 ? static_cast<int32_t>(decode_buffer.size() / static_cast<size_t>(d.width)) : 0;
    bool decoded = false;
    for (int32_t k = 0; k < r.samples_per_chunk && sample < t.sample_sizes.size(); k++) {
      const int32_t size = t.sample_sizes[sample++];
      const uint8_t* data = nullptr;
      if (size >= 0) {
        try {
          data = in.read_block(static_cast<size_t>(size), &scratch);
        } catch (const std::bad_alloc&) {
          return broke_down(malloc_failed());
        }
      }
      if (!data) {
        error_box("QT codec: read failed");
        return broke_down(QtError::read_failed);
      }
      if (const QtError e = cvid_decode(decode_buffer.data(), data, static_cast<size_t>(size),
                                        d.width, rows_in_buffer);
          e != QtError::none)
        return broke_down(e);
      decoded = true;
    }
    // Every sample of a chunk goes to the same strip: the last one stays.
    if (decoded)
      place_tile(decode_buffer.data(), d.width, d.height, pixels->data(), rows, columns,
                 j * d.height);
  }

  *height = static_cast<int32_t>(rows);
  *width = static_cast<int32_t>(columns);
  return QtError::none;
}

namespace {

QtError read_movie(QtInput& in, int32_t* height, int32_t* width, std::vector<uint8_t>* pixels) {
  if (!qt_check_layout(in)) {
    error_box("Not a quicktime file");
    return QtError::not_quicktime;
  }
  // The tables do not outlive the call, whichever way it ends.
  struct ResetTables {
    ~ResetTables() { qt_reset_tables(); }
  } reset;
  const QtError e = qt_walk_atoms(in);
  return e != QtError::none ? e : qt_read_frames(in, height, width, pixels);
}

// The entry points' 1 or 0, with the failure where the caller asks for it.
int outcome(QtError e, QtError* error) {
  if (error) *error = e;
  return e == QtError::none ? 1 : 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int qt_read_bytes(const uint8_t* data, size_t size, int32_t* height, int32_t* width,
                  std::vector<uint8_t>* pixels, QtError* error) {
  qt_reset_tables();
  QtInput in(data, size);
  return outcome(read_movie(in, height, width, pixels), error);
}

int qt_read(const char* path, int32_t* height, int32_t* width, std::vector<uint8_t>* pixels,
            QtError* error) {
  qt_reset_tables();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    error_box("Can't open %s: %s", path, std::strerror(errno));
    return outcome(QtError::cannot_open, error);
  }
  QtInput in(file.get());
  return outcome(read_movie(in, height, width, pixels), error);
}
