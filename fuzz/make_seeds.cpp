// Writes the seed inputs of fuzz_cvid and fuzz_qt (small Cinepak frames and
// movies in every layout the reader takes) into the folder given, using the
// tests' own movie and frame writers. The seeds are kept in fuzz/corpus; run
// this again only to remake them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qtvr/testing/cinepak_writer.h"
#include "qtvr/testing/movie_writer.h"

using namespace qtvr_testing;

namespace {

void write(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

std::vector<CvEntry> entries(int count, int seed) {
  std::vector<CvEntry> e;
  for (int i = 0; i < count; i++)
    e.push_back(CvEntry{
        {uint8_t(i * 7 + seed), uint8_t(i * 5 + 31), uint8_t(i * 3 + 62), uint8_t(i + 93 + seed)},
        uint8_t(i + seed),
        uint8_t(i * 3 + seed)});
  return e;
}

// A key frame: codebooks, then V4 and V1 blocks over two strips.
Bytes key_frame(int width, int height, int seed) {
  auto blocks = [&](int y0, int y1) {
    std::vector<CvBlock> b;
    for (int by = y0; by < y1; by += 4)
      for (int bx = 0; bx < width; bx += 4)
        b.push_back(((bx + by) / 4) % 2 ? v1(uint8_t(bx + seed))
                                        : v4(uint8_t(bx), uint8_t(by), uint8_t(seed), 3));
    return b;
  };
  const int top = (height / 8) * 4;
  return frame(
      0, uint16_t(width), uint16_t(height),
      {strip(uint16_t(top), uint16_t(width),
             {whole_codebook(kV4Whole, entries(8, seed)),
              whole_codebook(kV1Whole, entries(8, seed + 1)), key_vectors(blocks(0, top))}),
       strip(uint16_t(height - top), uint16_t(width), {key_vectors(blocks(top, height))})});
}

// An inter frame: selective codebooks, kept and changed blocks, a V1-only strip.
Bytes inter_frame(int width, int height) {
  std::vector<std::optional<CvBlock>> changes;
  for (int i = 0; i < (width / 4) * (height / 4); i++)
    changes.push_back(i % 3 ? std::optional<CvBlock>() : std::optional<CvBlock>(v1(uint8_t(i))));
  std::vector<uint8_t> ones((width / 4) * (height / 4), 2);
  return frame(
      1, uint16_t(width), uint16_t(height),
      {strip(uint16_t(height), uint16_t(width),
             {selective_codebook(kV4Selective, {{1, grey(1, 2, 3, 4)}, {5, grey(9, 9, 9, 9)}}),
              selective_codebook(kV1Selective, {{2, grey(200, 100, 50, 25)}}),
              inter_vectors(changes)}),
       strip(uint16_t(height), uint16_t(width), {v1_vectors(ones)})});
}

Bytes cvid_input(uint8_t width, uint8_t rows, bool twice, const Bytes& f) {
  Bytes b(3 + f.size());
  b[0] = uint8_t(width - 1);
  b[1] = uint8_t(rows - 1);
  b[2] = uint8_t(twice ? 1 : 0);
  std::copy(f.begin(), f.end(), b.begin() + 3);
  return b;
}

Track tiles(int width, int height, int count) {
  Track t;
  t.descriptions = {Description{uint16_t(width), uint16_t(height), 24, "cvid", 0}};
  for (int i = 0; i < count; i++) t.samples.push_back(key_frame(width, height, i));
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CVID_DIR QT_DIR\n");
    return 2;
  }
  const std::string cvid = argv[1], qt = argv[2];
  write(cvid + "/key_16x8", cvid_input(16, 8, false, key_frame(16, 8, 0)));
  write(cvid + "/key_12x8_twice", cvid_input(12, 8, true, key_frame(12, 8, 1)));
  write(cvid + "/inter_16x8_twice", cvid_input(16, 8, true, inter_frame(16, 8)));
  write(cvid + "/key_into_smaller", cvid_input(10, 6, false, key_frame(16, 8, 2)));

  // The walk is bounded by the media data's size when that comes first, so
  // every flattened seed holds more media than movie atom.
  write(qt + "/flat", flat_movie({tiles(16, 8, 6)}));
  Track runs = tiles(8, 4, 4);
  runs.chunk_samples = {2, 1, 1};
  write(qt + "/flat_chunk_runs", flat_movie({runs}));
  Track sixteen = tiles(16, 8, 4);
  sixteen.stsc_16 = true;
  sixteen.common_size = true;
  for (Bytes& sample : sixteen.samples) sample = sixteen.samples[0];
  write(qt + "/flat_stsc16_common_size", flat_movie({sixteen}));
  Track sound = tiles(8, 4, 1);
  sound.video = false;
  write(qt + "/two_video_tracks_and_sound", flat_movie({tiles(8, 4, 2), sound, tiles(8, 4, 1)}));
  write(qt + "/modern_moov_last", modern_movie({tiles(8, 4, 2)}, false));
  write(qt + "/modern_moov_first", modern_movie({tiles(8, 4, 2)}, true, atom("free", Bytes(4, 0))));
  write(qt + "/resource_fork", resource_fork_movie({tiles(8, 4, 2)}));
  Track inter = tiles(16, 8, 4);
  inter.samples.push_back(inter_frame(16, 8));
  write(qt + "/key_then_inter", flat_movie({inter}));
  return 0;
}
