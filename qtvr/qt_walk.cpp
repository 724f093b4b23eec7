// QuickTime container: where the movie atom is, and the walk over the atoms
// that collects the video sample tables.
//
// An atom is a 32-bit big-endian size (counting its 8-byte header) and a
// 32-bit type. The walk never seeks to an atom's end by itself: each handler
// consumes exactly its own bytes and the next header is read where it stopped,
// while a byte budget (`remaining`) bounds the walk to the first movie atom.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/report.h"
#include "qtvr/qtvr.h"

VideoTables qt_tables;

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

QtError malloc_failed() {
  error_box("malloc failed");
  return QtError::out_of_memory;
}

// A table count the file cannot hold (or beyond the table limit) is not
// believed: the walk stops and the load fails.
bool table_fits(QtInput& in, size_t have, uint64_t count, uint64_t entry_bytes_in_file) {
  if (have + count <= QT_MAX_TABLE_ENTRIES &&
      count * entry_bytes_in_file <= static_cast<uint64_t>(in.left()))
    return true;
  error_box("QT sample table too large");
  qt_tables.failed = true;
  return false;
}

template <typename T>
QtError grow(std::vector<T>& table, size_t count) {
  try {
    table.reserve(table.size() + count);
  } catch (const std::bad_alloc&) {
    return malloc_failed();
  } catch (const std::length_error&) {
    return malloc_failed();
  }
  return QtError::none;
}

QtError read_descriptions(QtInput& in) {
  VideoTables& t = qt_tables;
  in.read_be32();  // version and flags
  const uint32_t n = in.read_be32();
  if (!table_fits(in, t.descriptions.size(), n, 86)) return QtError::table_too_large;
  if (const QtError e = grow(t.descriptions, n); e != QtError::none) return e;
  bool accepted_any = false;
  for (uint32_t i = 0; i < n; i++) {
    const int32_t size = static_cast<int32_t>(in.read_be32());
    const uint32_t format = in.read_be32();
    in.read_be32();  // reserved
    in.read_be32();  // reserved, data-reference index
    in.read_be16();  // version
    in.read_be16();  // revision level
    in.read_be32();  // vendor
    in.read_be32();  // temporal quality
    in.read_be32();  // spatial quality
    const uint32_t width = in.read_be16();
    const uint32_t height = in.read_be16();
    in.read_be32();    // horizontal resolution
    in.read_be32();    // vertical resolution
    in.read_be32();    // data size
    in.read_be16();    // frame count
    in.read_past(32);  // compressor name
    const int32_t depth = static_cast<int32_t>(in.read_be16());
    in.read_be16();  // colour table id
    if (size > 86) in.skip_bytes(static_cast<uint64_t>(size - 86));

    VideoDescription d{0, 0, 0, false};
    if (depth == 8) {
      error_box("Only 24 bit QTVR supported");
    } else if (format != fourcc("cvid")) {
      error_box("QTVR object movies not supported");
    } else if (depth != 24 && depth != 32) {
      error_box("Depth %d unsupported", depth);
    } else {
      cvid_build_tables();
      d = VideoDescription{static_cast<int32_t>((width + 3) & ~3u),
                           static_cast<int32_t>((height + 3) & ~3u), depth, true};
      if (d.width > t.max_width) t.max_width = d.width;
      if (d.height > t.max_height) t.max_height = d.height;
      accepted_any = true;
    }
    t.descriptions.push_back(d);
  }
  if (!accepted_any) {
    // Each refused description gave its reason; an atom without any
    // description would otherwise fail without a word.
    if (n != 0) return QtError::no_usable_description;
    error_box("QTVR movie without sample description");
    return QtError::no_sample_description;
  }
  return QtError::none;
}

QtError read_chunk_runs(QtInput& in, int32_t atom_size) {
  VideoTables& t = qt_tables;
  in.read_be32();  // version and flags
  const uint32_t n = in.read_be32();
  const uint32_t entry_size = n ? (static_cast<uint32_t>(atom_size) - 16u) / n : 0;
  const bool long_layout = entry_size == 16;
  const uint32_t entry_bytes = long_layout ? 16 : 12;
  if (!table_fits(in, t.run_count, n, entry_bytes)) return QtError::table_too_large;
  t.runs.resize(t.run_count);  // drops the terminating run of an earlier atom
  if (const QtError e = grow(t.runs, size_t{n} + 1); e != QtError::none) return e;
  const uint32_t described =
      static_cast<uint32_t>(t.descriptions.size()) - static_cast<uint32_t>(t.description_base);
  auto description_index = [&](uint32_t d) -> int32_t {
    if (d > described) d = 1;
    // Number 0 names no description of this track; the frames refuse it.
    if (d == 0) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(t.description_base) + d - 1);
  };
  uint32_t previous_first = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t first = in.read_be32();
    ChunkRun run{static_cast<int32_t>(static_cast<uint32_t>(t.chunk_base) + first - 1), 0, 0};
    if (long_layout) {
      in.read_be32();
      in.read_be32();
      run.description = description_index(in.read_be32());
      // Each run's sample count comes from the next entry's first chunk.
      if (i > 0) t.runs.back().samples_per_chunk = static_cast<int32_t>(first - previous_first);
      previous_first = first;
    } else {
      run.samples_per_chunk = static_cast<int32_t>(in.read_be32());
      run.description = description_index(in.read_be32());
    }
    t.runs.push_back(run);
  }
  if (long_layout && n > 0) {
    ChunkRun& last = t.runs.back();
    if (t.stgs_total != 0) {
      last.samples_per_chunk =
          static_cast<int32_t>(static_cast<uint32_t>(t.stgs_total) - previous_first + 1);
      t.stgs_total = 0;
    } else {
      last.samples_per_chunk = 100000;
    }
  }
  t.run_count = t.runs.size();
  t.runs.push_back(ChunkRun{0, 0, 0});
  const int64_t rest = int64_t{atom_size} - 16 - int64_t{n} * entry_size;
  if (rest > 0) in.skip_bytes(static_cast<uint64_t>(rest));
  return QtError::none;
}

QtError read_sample_sizes(QtInput& in, int32_t atom_size) {
  VideoTables& t = qt_tables;
  in.read_be32();  // version and flags
  const uint32_t common = in.read_be32();
  uint32_t n = in.read_be32();
  if (common == 1) n = 1;
  const int32_t present = (atom_size - 20) / 4;
  const uint64_t read = present > 0 ? std::min<uint64_t>(n, static_cast<uint64_t>(present)) : 0;
  if (!table_fits(in, t.sample_sizes.size(), n, 0) ||
      !table_fits(in, t.sample_sizes.size(), read, 4))
    return QtError::table_too_large;
  if (const QtError e = grow(t.sample_sizes, n); e != QtError::none) return e;
  for (uint32_t i = 0; i < n; i++) {
    int32_t size;
    if (static_cast<int64_t>(i) < present)
      size = static_cast<int32_t>(in.read_be32());
    else
      size = i == 0 ? static_cast<int32_t>(common) : t.sample_sizes.back();
    t.sample_sizes.push_back(size);
  }
  return QtError::none;
}

QtError read_chunk_offsets(QtInput& in) {
  VideoTables& t = qt_tables;
  in.read_be32();  // version and flags
  const uint32_t n = in.read_be32();
  if (!table_fits(in, t.chunk_offsets.size(), n, 4)) return QtError::table_too_large;
  if (const QtError e = grow(t.chunk_offsets, n); e != QtError::none) return e;
  for (uint32_t i = 0; i < n; i++) t.chunk_offsets.push_back(in.read_be32());
  return QtError::none;
}

// 'stgs': the sum of the first words of its pairs, for the last run of a
// following 16-byte 'stsc'.
void read_stgs(QtInput& in, int32_t atom_size) {
  in.read_be32();  // version and flags
  const uint32_t n = in.read_be32();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (in.left() == 0) {
      // Every pair past the end reads as all ones: add (n - i) x 0xFFFFFFFF
      // at once instead of looping over a count the file cannot hold.
      sum -= n - i;
      in.read_byte();  // sets the end-of-file indicator
      break;
    }
    sum += in.read_be32();
    in.read_be32();
  }
  qt_tables.stgs_total = static_cast<int32_t>(sum);
  const int64_t rest = int64_t{atom_size} - 16 - 8 * int64_t{n};
  if (rest > 0) in.skip_bytes(static_cast<uint64_t>(rest));
}

bool resource_fork_scan(QtInput& in, uint32_t data_offset) {
  const uint64_t length = static_cast<uint64_t>(in.length());
  uint64_t p = data_offset;
  while (p < length) {
    in.seek(static_cast<int64_t>(p));
    const uint32_t n = in.read_be32();
    in.read_be32();
    const uint32_t type = in.read_be32();
    if (type == fourcc("moov")) {
      in.seek(static_cast<int64_t>(p + 4));
      return true;
    }
    if (n == 0) return false;
    p += 4 + uint64_t{n};
    // Offsets are 32-bit: a sum that wraps would go back and could loop.
    if (p > 0xFFFFFFFFu) return false;
  }
  return false;
}

// A flattened movie whose first atom is not the media data: top-level atoms of
// the kinds that may precede the movie atom, up to the movie atom.
bool flat_movie_scan(QtInput& in) {
  const int64_t length = in.length();
  int64_t p = 0;
  while (length - p >= 8) {
    in.seek(p);
    uint64_t size = in.read_be32();
    const uint32_t type = in.read_be32();
    uint64_t header = 8;
    if (size == 1) {
      size = uint64_t{in.read_be32()} << 32;
      size |= in.read_be32();
      header = 16;
    } else if (size == 0) {
      size = static_cast<uint64_t>(length - p);
    }
    if (size < header || in.eof()) return false;
    if (type == fourcc("moov")) {
      if (header != 8) return false;
      in.seek(p);
      return true;
    }
    switch (type) {
      case fourcc("ftyp"):
      case fourcc("wide"):
      case fourcc("free"):
      case fourcc("skip"):
      case fourcc("mdat"):
      case fourcc("pnot"):
      case fourcc("PICT"):
        break;
      default:
        return false;
    }
    if (size > static_cast<uint64_t>(length - p)) return false;
    p += static_cast<int64_t>(size);
  }
  return false;
}

}  // namespace

void qt_reset_tables() {
  qt_tables = VideoTables{};
}

bool qt_check_layout(QtInput& in) {
  in.seek(0);
  const uint32_t w0 = in.read_be32();
  const uint32_t w1 = in.read_be32();
  if (w1 == fourcc("mdat")) {
    in.seek(0);
    if (w0 != 0) return true;
    error_box("Missing .rsrc fork?");
    return false;
  }
  if (resource_fork_scan(in, w0)) return true;
  // Not a resource fork either: a flattened movie that begins with the movie
  // atom or with atoms before the media data is accepted too.
  return flat_movie_scan(in);
}

QtError qt_walk_atoms(QtInput& in) {
  VideoTables& t = qt_tables;
  t.remaining = 1;
  QtError error = QtError::none;
  do {
    const int32_t size = static_cast<int32_t>(in.read_be32());
    const uint32_t type = in.read_be32();
    if (size == 0 && type == fourcc("mdat")) error_box("Not a flattended QTVR file");
    if (size < 8) return QtError::none;
    // An outermost atom other than the movie atom is passed over and the
    // budget returns to 1; the first 'moov' bounds the walk to its size.
    if (t.remaining == 1) t.remaining = type == fourcc("moov") ? size : int64_t{size} + 1;
    const bool video = t.track_kind == TrackKind::video;
    const int64_t body = int64_t{size} - 8;
    switch (type) {
      case fourcc("trak"):
        t.chunk_base = static_cast<int32_t>(t.chunk_offsets.size());
        t.description_base = static_cast<int32_t>(t.descriptions.size());
        t.track_kind = TrackKind::other;
        [[fallthrough]];
      case fourcc("moov"):
      case fourcc("mdia"):
      case fourcc("minf"):
      case fourcc("stbl"):
      case fourcc("edts"):
        t.remaining -= 8;
        continue;
      case fourcc("mdat"):
        in.seek(in.tell() + body);
        continue;  // the budget stays: the walk goes on through the movie atom
      case fourcc("vmhd"):
        t.track_kind = TrackKind::video;
        in.seek(in.tell() + body);
        break;
      case fourcc("smhd"):
      case fourcc("dinf"):
      case fourcc("gmhd"):
      case fourcc("skip"):
      case fourcc("text"):
      case fourcc("udta"):
      case fourcc("cvid"):
      case fourcc("raw "):
      case fourcc("rle "):
      case fourcc("rpza"):
      case fourcc("smc "):
      case 0:
        in.seek(in.tell() + body);
        break;
      case fourcc("mvhd"):
        in.read_past(100);
        break;
      case fourcc("tkhd"):
        in.read_past(84);
        break;
      case fourcc("mdhd"):
        in.read_past(24);
        break;
      case fourcc("hdlr"):
        in.read_past(24);
        if (size > 32) in.skip_bytes(static_cast<uint64_t>(size - 32));
        break;
      case fourcc("elst"): {
        in.read_be32();
        const uint64_t count = in.read_be32();
        in.read_past(count * 12);
        break;
      }
      case fourcc("stss"): {
        in.read_be32();
        const uint64_t count = in.read_be32();
        in.read_past(count * 4);
        break;
      }
      case fourcc("stts"):
        in.read_past(static_cast<uint64_t>(body));
        break;
      case fourcc("stgs"):
        read_stgs(in, size);
        break;
      case fourcc("stsd"):
        if (video)
          error = read_descriptions(in);
        else
          in.seek(in.tell() + body);
        break;
      case fourcc("stsc"):
        if (video)
          error = read_chunk_runs(in, size);
        else
          in.seek(in.tell() + body);
        break;
      case fourcc("stsz"):
        if (video)
          error = read_sample_sizes(in, size);
        else
          in.seek(in.tell() + body);
        break;
      case fourcc("stco"):
        if (video)
          error = read_chunk_offsets(in);
        else
          in.seek(in.tell() + body);
        break;
      default:
        if (!in.eof() && size <= t.remaining) {
          error_box("Unknown chunk");
          in.read_past(static_cast<uint64_t>(body));
        }
        break;
    }
    if (error != QtError::none) return error;
    t.remaining -= size;
  } while (!in.eof() && t.remaining > 0);
  return QtError::none;
}
