// Rewrites a QuickTime movie into the classic panorama layout: the media data
// first, then the movie atom, with one sample per chunk. Every other atom of
// the movie atom is kept as it is; only the sample tables of the video track
// are replaced, and 'ftyp', 'wide', 'free' and 'skip' are dropped. With a
// repeat count the samples follow one another that many times (a longer
// movie of the same frames, for timing a decoder without its start-up).
//
// usage: qtvr_legacy_mov in.mov out.mov [repeat]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
// gets new sample tables (one sample per chunk, repeat passes) for samples
// starting at media_offset.
Bytes rewrite(const Bytes& in, size_t at, size_t end, uint32_t media_offset, int repeat,
              std::vector<Sample>* found) {
  Bytes out;
  for (size_t p = at; p + 8 <= end; p += be32(in, p)) {
    const uint32_t size = be32(in, p);
    if (size < 8) break;
    const std::string t = type_at(in, p);
    // The edit list would show only the first pass.
    if (t == "edts" && repeat > 1) continue;
    if (t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl") {
      Bytes body;
      if (t == "stbl") {
        const std::vector<Sample> once = samples_of(in, p + 8, p + size);
        std::vector<Sample> samples;
        for (int r = 0; r < repeat; r++) samples.insert(samples.end(), once.begin(), once.end());
        const uint32_t n = uint32_t(samples.size());
        auto put_atom = [&](const char* type, const std::vector<uint32_t>& words) {
          put_be32(body, 8 + 4 * uint32_t(words.size()));
          body.insert(body.end(), type, type + 4);
          for (uint32_t w : words) put_be32(body, w);
        };
        for (size_t q = p + 8; q + 8 <= p + size; q += be32(in, q)) {
          const std::string c = type_at(in, q);
          if (c == "stco") {
            std::vector<uint32_t> words{0, n};
            uint32_t offset = media_offset;
            for (const Sample& sample : samples) {
              words.push_back(offset);
              offset += sample.size;
            }
            put_atom("stco", words);
          } else if (c == "stsz") {
            std::vector<uint32_t> words{0, 0, n};
            for (const Sample& sample : samples) words.push_back(sample.size);
            put_atom("stsz", words);
          } else if (c == "stsc") {
            put_atom("stsc", {0, 1, 1, 1, 1});
          } else if (c == "stts") {
            put_atom("stts", {0, 1, n, be32(in, q + 20)});
          } else if (c == "stss" && repeat > 1) {
            // Sync sample numbers of one pass: dropped, every sample decodes anyway.
          } else {
            body.insert(body.end(), in.begin() + long(q), in.begin() + long(q + be32(in, q)));
          }
        }
        found->insert(found->end(), samples.begin(), samples.end());
      } else {
        body = rewrite(in, p + 8, p + size, media_offset, repeat, found);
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
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s in.mov out.mov [repeat]\n", argv[0]);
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
  const int repeat = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
  const Bytes movie = rewrite(in, moov, moov + be32(in, moov), 8, repeat, &samples);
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
