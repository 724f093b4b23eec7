// Rewrites a QuickTime movie into the classic panorama layout: the media data
// first, then the movie atom, with one sample per chunk. Every other atom of
// the movie atom is kept as it is; only 'stsc' and 'stco' of the video track
// are replaced, and 'ftyp', 'wide', 'free' and 'skip' are dropped.
//
// usage: qtvr_legacy_mov in.mov out.mov
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void put_be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
std::string type_at(const Bytes& b, size_t at) {
  return std::string(b.begin() + long(at) + 4, b.begin() + long(at) + 8);
}

struct Sample {
  uint32_t offset, size;
};

// The samples of the stbl atom at [at, end): offsets from stco and stsc, sizes
// from stsz.
std::vector<Sample> samples_of(const Bytes& in, size_t at, size_t end) {
  std::vector<uint32_t> chunk_offsets, sizes;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk, samples per chunk
  for (size_t p = at; p + 8 <= end; p += be32(in, p)) {
    const std::string t = type_at(in, p);
    if (t == "stco")
      for (uint32_t i = 0, n = be32(in, p + 12); i < n; i++)
        chunk_offsets.push_back(be32(in, p + 16 + 4 * i));
    if (t == "stsc")
      for (uint32_t i = 0, n = be32(in, p + 12); i < n; i++)
        runs.emplace_back(be32(in, p + 16 + 12 * i), be32(in, p + 20 + 12 * i));
    if (t == "stsz") {
      const uint32_t common = be32(in, p + 12), n = be32(in, p + 16);
      for (uint32_t i = 0; i < n; i++) sizes.push_back(common ? common : be32(in, p + 20 + 4 * i));
    }
  }
  std::vector<Sample> out;
  size_t s = 0;
  for (size_t j = 0; j < chunk_offsets.size(); j++) {
    uint32_t per_chunk = 0;
    for (const auto& [first, count] : runs)
      if (first <= j + 1) per_chunk = count;
    uint32_t offset = chunk_offsets[j];
    for (uint32_t k = 0; k < per_chunk && s < sizes.size(); k++, s++) {
      out.push_back(Sample{offset, sizes[s]});
      offset += sizes[s];
    }
  }
  return out;
}

// Copies the atoms of [at, end), descending into containers; a video 'stbl'
// gets new 'stsc' and 'stco' for samples starting at media_offset.
Bytes rewrite(const Bytes& in, size_t at, size_t end, uint32_t media_offset,
              std::vector<Sample>* found) {
  Bytes out;
  for (size_t p = at; p + 8 <= end; p += be32(in, p)) {
    const uint32_t size = be32(in, p);
    if (size < 8) break;
    const std::string t = type_at(in, p);
    if (t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl") {
      Bytes body;
      if (t == "stbl") {
        std::vector<Sample> samples = samples_of(in, p + 8, p + size);
        for (size_t q = p + 8; q + 8 <= p + size; q += be32(in, q)) {
          const std::string c = type_at(in, q);
          if (c == "stco") {
            put_be32(body, 16 + 4 * uint32_t(samples.size()));
            body.insert(body.end(), {'s', 't', 'c', 'o'});
            put_be32(body, 0);
            put_be32(body, uint32_t(samples.size()));
            uint32_t offset = media_offset;
            for (const Sample& s : samples) {
              put_be32(body, offset);
              offset += s.size;
            }
          } else if (c == "stsc") {
            put_be32(body, 28);
            body.insert(body.end(), {'s', 't', 's', 'c'});
            for (uint32_t w : {0u, 1u, 1u, 1u, 1u}) put_be32(body, w);
          } else {
            body.insert(body.end(), in.begin() + long(q), in.begin() + long(q + be32(in, q)));
          }
        }
        found->insert(found->end(), samples.begin(), samples.end());
      } else {
        body = rewrite(in, p + 8, p + size, media_offset, found);
      }
      put_be32(out, uint32_t(8 + body.size()));
      out.insert(out.end(), t.begin(), t.end());
      out.insert(out.end(), body.begin(), body.end());
    } else {
      out.insert(out.end(), in.begin() + long(p), in.begin() + long(p + size));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s in.mov out.mov\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  const Bytes in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t moov = in.size();
  for (size_t p = 0; p + 8 <= in.size() && be32(in, p) >= 8; p += be32(in, p))
    if (type_at(in, p) == "moov") moov = p;
  if (moov == in.size()) {
    std::fprintf(stderr, "%s: no movie atom\n", argv[1]);
    return 1;
  }
  // One track's samples, in order, become the media data at offset 8.
  std::vector<Sample> samples;
  const Bytes movie = rewrite(in, moov, moov + be32(in, moov), 8, &samples);
  Bytes media;
  for (const Sample& s : samples)
    media.insert(media.end(), in.begin() + s.offset, in.begin() + s.offset + s.size);
  Bytes out;
  put_be32(out, uint32_t(8 + media.size()));
  out.insert(out.end(), {'m', 'd', 'a', 't'});
  out.insert(out.end(), media.begin(), media.end());
  out.insert(out.end(), movie.begin(), movie.end());
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), long(out.size()));
  std::printf("%zu samples, media data %zu bytes, movie atom %zu bytes\n", samples.size(),
              media.size(), movie.size());
  return media.size() > movie.size() ? 0 : 1;  // the walk needs the media data to be the larger
}
