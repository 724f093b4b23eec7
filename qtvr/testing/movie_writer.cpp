/*
 * Builds QuickTime movie bytes for tests: atom wraps a body in an 8-byte big-endian size and type
 * header, and track_atom nests the sample tables inside trak, mdia, minf and stbl. media lays out
 * every track's samples back to back, and movie_atom derives each chunk offset from that same
 * order, starting at the offset it is given. The three layouts therefore differ only in where they
 * place the media data and the movie atom, and in the media offset they pass.
 */
#include "qtvr/testing/movie_writer.h"

#include <cstring>

namespace qtvr_testing {

void put_be16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

void put_be32(Bytes& b, uint32_t v) {
  put_be16(b, v >> 16);
  put_be16(b, v);
}

void put_type(Bytes& b, const char* type) {
  b.insert(b.end(), type, type + 4);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes header(uint32_t size, const char* type) {
  Bytes b;
  put_be32(b, size);
  put_type(b, type);
  return b;
}

Bytes atom(const char* type, const Bytes& body) {
  return cat({header(uint32_t(8 + body.size()), type), body});
}

Bytes be32s(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) put_be32(b, w);
  return b;
}

Bytes description(const Description& d) {
  Bytes b;
  // The size counts the fixed 86 bytes (this word included) plus extra; the extra zero bytes are
  // appended last.
  put_be32(b, 86 + d.extra);
  put_type(b, d.format);
  put_be32(b, 0);
  put_be32(b, 1);       // data-reference index
  put_be16(b, 0);       // version
  put_be16(b, 0);       // revision
  put_type(b, "appl");  // vendor
  put_be32(b, 0);       // temporal quality
  put_be32(b, 512);     // spatial quality
  put_be16(b, d.width);
  put_be16(b, d.height);
  put_be32(b, 72 << 16);  // resolutions
  put_be32(b, 72 << 16);
  put_be32(b, 0);  // data size
  put_be16(b, 1);  // frame count
  // The 32-byte name field: a length byte 7, the name, then zero padding.
  Bytes name(32, 0);
  std::memcpy(name.data(),
              "\x07"
              "Cinepak",
              8);
  b.insert(b.end(), name.begin(), name.end());
  put_be16(b, d.depth);
  put_be16(b, 0xFFFF);  // colour table id
  b.insert(b.end(), d.extra, 0);
  return b;
}

Bytes stsd(const std::vector<Description>& descriptions) {
  Bytes body = be32s({0, uint32_t(descriptions.size())});
  for (const Description& d : descriptions) {
    Bytes one = description(d);
    body.insert(body.end(), one.begin(), one.end());
  }
  return atom("stsd", body);
}

Bytes stsc12(const std::vector<StscEntry>& entries) {
  Bytes body = be32s({0, uint32_t(entries.size())});
  for (const StscEntry& e : entries) {
    put_be32(body, e.first_chunk);
    put_be32(body, e.samples_per_chunk);
    put_be32(body, e.description);
  }
  return atom("stsc", body);
}

Bytes stsc16(const std::vector<StscEntry>& entries) {
  Bytes body = be32s({0, uint32_t(entries.size())});
  for (const StscEntry& e : entries) {
    put_be32(body, e.first_chunk);
    // The 16-byte layout puts two zero words where the 12-byte one holds samples_per_chunk.
    put_be32(body, 0);
    put_be32(body, 0);
    put_be32(body, e.description);
  }
  return atom("stsc", body);
}

Bytes stsz(const std::vector<uint32_t>& sizes) {
  Bytes body = be32s({0, 0, uint32_t(sizes.size())});
  for (uint32_t s : sizes) put_be32(body, s);
  return atom("stsz", body);
}

Bytes stsz_common(uint32_t common_size, uint32_t count) {
  // Only the header words, with no table; track_atom passes the first sample's size.
  return atom("stsz", be32s({0, common_size, count}));
}

Bytes stco(const std::vector<uint32_t>& offsets) {
  Bytes body = be32s({0, uint32_t(offsets.size())});
  for (uint32_t o : offsets) put_be32(body, o);
  return atom("stco", body);
}

namespace {

std::vector<uint32_t> chunk_samples(const Track& t) {
  if (!t.chunk_samples.empty()) return t.chunk_samples;
  return std::vector<uint32_t>(t.samples.size(), 1);
}

std::vector<StscEntry> stsc_entries(const Track& t) {
  if (!t.stsc.empty()) return t.stsc;
  std::vector<StscEntry> entries;
  // A new entry starts only where the per-chunk count changes, with chunks numbered from 1: counts
  // {2, 2, 1} give (1, 2, 1) and (3, 1, 1).
  std::vector<uint32_t> per_chunk = chunk_samples(t);
  for (size_t j = 0; j < per_chunk.size(); j++)
    if (j == 0 || per_chunk[j] != per_chunk[j - 1])
      entries.push_back(StscEntry{uint32_t(j + 1), per_chunk[j], 1});
  return entries;
}

Bytes track_atom(const Track& t, uint32_t& offset) {
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> per_chunk = chunk_samples(t);
  size_t s = 0;
  // Each chunk's offset is the running offset before its samples, which then advance it, so the
  // next track's chunks follow on.
  for (uint32_t count : per_chunk) {
    offsets.push_back(offset);
    for (uint32_t k = 0; k < count && s < t.samples.size(); k++) offset += t.samples[s++].size();
  }
  // Samples the chunk counts leave out still advance offset, keeping later tracks in step with
  // media().
  for (; s < t.samples.size(); s++) offset += t.samples[s].size();
  // The override changes only what is written; offset has already advanced by the real sizes.
  if (!t.offsets_override.empty()) offsets = t.offsets_override;
  std::vector<uint32_t> sizes;
  for (const Bytes& sample : t.samples) sizes.push_back(uint32_t(sample.size()));

  Bytes stbl = t.stbl_before;
  // The stts atom holds one entry: every sample with duration 1.
  stbl = cat({stbl, stsd(t.descriptions), atom("stts", be32s({0, 1, uint32_t(sizes.size()), 1})),
              t.stsc_16 ? stsc16(stsc_entries(t)) : stsc12(stsc_entries(t)),
              t.common_size ? stsz_common(sizes.empty() ? 0 : sizes[0], uint32_t(sizes.size()))
                            : stsz(sizes),
              stco(offsets)});
  Bytes hdlr_body(24, 0);
  // 24 zero bytes, then a zero length byte for the component name.
  hdlr_body.push_back(0);  // empty component name
  Bytes media_header = t.video ? atom("vmhd", be32s({1, 0, 0})) : atom("smhd", be32s({0, 0}));
  Bytes minf = atom(
      "minf", cat({media_header, atom("dinf", atom("dref", be32s({0, 0}))), atom("stbl", stbl)}));
  Bytes mdia = atom("mdia", cat({atom("mdhd", Bytes(24, 0)), atom("hdlr", hdlr_body), minf}));
  return atom("trak", cat({atom("tkhd", Bytes(84, 0)), mdia}));
}

}  // namespace

Bytes media(const std::vector<Track>& tracks) {
  Bytes out;
  for (const Track& t : tracks)
    for (const Bytes& s : t.samples) out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes movie_atom(const std::vector<Track>& tracks, uint32_t media_offset) {
  Bytes body = atom("mvhd", Bytes(100, 0));
  uint32_t offset = media_offset;
  for (const Track& t : tracks) {
    Bytes trak = track_atom(t, offset);
    body.insert(body.end(), trak.begin(), trak.end());
  }
  return atom("moov", body);
}

Bytes flat_movie(const std::vector<Track>& tracks) {
  return cat({atom("mdat", media(tracks)), movie_atom(tracks, 8)});
}

Bytes modern_movie(const std::vector<Track>& tracks, bool moov_first, const Bytes& before) {
  // The ftyp body holds a brand, a minor-version word and one compatible brand, 12 bytes, so the
  // atom is 20.
  Bytes ftyp =
      atom("ftyp", cat({Bytes{'q', 't', ' ', ' '}, be32s({0x200}), Bytes{'q', 't', ' ', ' '}}));
  Bytes lead = cat({ftyp, before});
  Bytes mdat = atom("mdat", media(tracks));
  // The media atom's own header is 8 bytes, so its first sample lies at lead size + 8.
  if (!moov_first) return cat({lead, mdat, movie_atom(tracks, uint32_t(lead.size() + 8))});
  // The movie atom's size does not depend on the offsets: measure it first.
  const size_t moov_size = movie_atom(tracks, 0).size();
  return cat({lead, movie_atom(tracks, uint32_t(lead.size() + moov_size + 8)), mdat});
}

Bytes resource_fork_movie(const std::vector<Track>& tracks) {
  const Bytes samples = media(tracks);
  // The data area's offset: the 16-byte header plus the samples, which begin at offset 16.
  const uint32_t data_area = uint32_t(16 + samples.size());
  // A 6-byte item (type and two zero bytes) that is not the movie, placed before the movie item.
  Bytes other_item = be32s({6});
  put_type(other_item, "STR ");
  put_be16(other_item, 0);
  const Bytes moov = movie_atom(tracks, 16);
  Bytes out = be32s({data_area, 0, 0, 0});
  out.insert(out.end(), samples.begin(), samples.end());
  // Each item in the data area is a 32-bit length followed by that many bytes.
  out = cat({out, other_item, be32s({uint32_t(moov.size())}), moov});
  return out;
}

}  // namespace qtvr_testing
