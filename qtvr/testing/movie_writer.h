// Test-only builders of QuickTime movies: raw atoms, and whole movies with one
// or more tracks in the flattened (media data first) or resource-fork layout.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qtvr_testing {

using Bytes = std::vector<uint8_t>;

void put_be16(Bytes& b, uint32_t v);
void put_be32(Bytes& b, uint32_t v);
void put_type(Bytes& b, const char* type);  // four characters
Bytes cat(std::initializer_list<Bytes> parts);
// An atom of the given type around body, its size counting the 8-byte header.
Bytes atom(const char* type, const Bytes& body);
// An atom header that declares size, without a body (for handler tests).
Bytes header(uint32_t size, const char* type);
Bytes be32s(std::initializer_list<uint32_t> words);

struct Description {
  uint16_t width = 16;
  uint16_t height = 8;
  uint16_t depth = 24;
  const char* format = "cvid";
  uint32_t extra = 0;  // bytes after the fixed 86 (counted by the size)
};
Bytes description(const Description& d);
// 'stsd' with the given descriptions.
Bytes stsd(const std::vector<Description>& descriptions);

struct StscEntry {
  uint32_t first_chunk;
  uint32_t samples_per_chunk;  // ignored by the 16-byte layout
  uint32_t description;
};
Bytes stsc12(const std::vector<StscEntry>& entries);
Bytes stsc16(const std::vector<StscEntry>& entries);
Bytes stsz(const std::vector<uint32_t>& sizes);           // a table
Bytes stsz_common(uint32_t common_size, uint32_t count);  // no table
Bytes stco(const std::vector<uint32_t>& offsets);

struct Track {
  std::vector<Description> descriptions{Description{}};
  std::vector<Bytes> samples;
  // Samples per chunk, chunk by chunk (default: one sample per chunk).
  std::vector<uint32_t> chunk_samples;
  // 'stsc' entries; empty: derived from chunk_samples with description 1.
  std::vector<StscEntry> stsc;
  bool stsc_16 = false;
  bool common_size = false;  // 'stsz' with one common size and no table
  bool video = true;         // 'vmhd', else 'smhd'
  Bytes stbl_before;         // atoms placed in 'stbl' before 'stsd' (e.g. 'stgs')
  // Chunk offsets to write instead of the real ones.
  std::vector<uint32_t> offsets_override;
};

// mdat (every track's samples, chunk by chunk) followed by moov.
Bytes flat_movie(const std::vector<Track>& tracks);
// The same movie atom, but 'ftyp' (and whatever `before` holds) first, then
// the media data, then moov; or moov first when moov_first.
Bytes modern_movie(const std::vector<Track>& tracks, bool moov_first, const Bytes& before = {});
// A resource-fork file: a 16-byte header whose first word is the offset of the
// data area, the media data, then the data area: an item that is not a movie
// and an item holding the movie atom.
Bytes resource_fork_movie(const std::vector<Track>& tracks);

// The movie atom alone, for samples at the given file offset of the media.
Bytes movie_atom(const std::vector<Track>& tracks, uint32_t media_offset);
// All tracks' samples back to back (the body of the media data).
Bytes media(const std::vector<Track>& tracks);

}  // namespace qtvr_testing
