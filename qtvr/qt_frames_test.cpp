// Whole movies: frame location, the transposed placement of each tile, and the
// loads that must fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/report.h"
#include "qtvr/qtvr.h"
#include "qtvr/testing/cinepak_writer.h"
#include "qtvr/testing/movie_writer.h"

using namespace qtvr_testing;

namespace {

// A key frame of width x height whose every pixel depends on its position and
// on seed: 256 colour entries, V4 blocks with position-dependent indices, two
// strips (the second inherits the first's codebooks), right edge x1.
Bytes tile_frame(int width, int height, int seed, int x1 = -1) {
  std::vector<CvEntry> entries;
  for (int i = 0; i < 256; i++)
    entries.push_back(CvEntry{{uint8_t(i * 7 + seed * 13), uint8_t(i * 7 + 31 + seed),
                               uint8_t(i * 5 + 62), uint8_t(i * 3 + 93 + seed)},
                              uint8_t(i + seed),
                              uint8_t(i * 3 + seed)});
  auto blocks = [&](int y0, int y1) {
    std::vector<CvBlock> b;
    for (int by = y0; by < y1; by += 4)
      for (int bx = 0; bx < width; bx += 4)
        b.push_back(v4(uint8_t(bx * 5 + by * 11 + seed), uint8_t(bx + by * 3 + 17),
                       uint8_t(bx * 9 + seed * 5), uint8_t(by * 7 + bx + 51)));
    return b;
  };
  const int top = (height / 8) * 4;
  const uint16_t edge = uint16_t(x1 < 0 ? width : x1);
  return frame(
      0, uint16_t(width), uint16_t(height),
      {strip(uint16_t(top), edge, {whole_codebook(kV4Whole, entries), key_vectors(blocks(0, top))}),
       strip(uint16_t(height - top), edge, {key_vectors(blocks(top, height))})});
}

// The frame as the decoder paints it on its own, width x height words.
std::vector<uint32_t> decoded(const std::vector<Bytes>& frames, int width, int height) {
  std::vector<uint32_t> buffer(size_t(width) * height, 0);
  cvid_reset();
  for (const Bytes& f : frames) cvid_decode(buffer.data(), f.data(), f.size(), width, height);
  cvid_reset();
  return buffer;
}

struct Result {
  int ok = -1;
  int32_t rows = -1, columns = -1;
  std::vector<uint8_t> pixels;
  uint32_t at(int row, int column) const {
    const size_t i = (size_t(row) * columns + column) * 4;
    return pixels[i] | uint32_t{pixels[i + 1]} << 8 | uint32_t{pixels[i + 2]} << 16 |
           uint32_t{pixels[i + 3]} << 24;
  }
};

Result read(const Bytes& movie) {
  Result r;
  r.ok = qt_read_bytes(movie.data(), movie.size(), &r.rows, &r.columns, &r.pixels);
  return r;
}

class Movie : public ::testing::Test {
 protected:
  void SetUp() override { cvid_reset(); }
  void TearDown() override { cvid_reset(); }
  ReportCapture capture;
};

Track tiles(int width, int height, int count, int x1 = -1) {
  Track t;
  t.descriptions = {Description{uint16_t(x1 < 0 ? width : x1), uint16_t(height)}};
  for (int j = 0; j < count; j++) t.samples.push_back(tile_frame(width, height, j, x1));
  return t;
}

}  // namespace

// Twelve chunks of one sample, tiles 200 wide and 160 high: a picture of 200
// rows and 1920 columns, frame j's column m becoming row m of strip j.
TEST_F(Movie, TwelveTilesArePlacedTransposed) {
  const Track t = tiles(200, 160, 12);
  const Result r = read(flat_movie({t}));
  ASSERT_EQ(r.ok, 1);
  EXPECT_TRUE(capture.messages().empty());
  ASSERT_EQ(r.rows, 200);
  ASSERT_EQ(r.columns, 1920);
  ASSERT_EQ(r.pixels.size(), size_t(200) * 1920 * 4);
  const std::vector<uint32_t> third = decoded({t.samples[2]}, 200, 160);
  EXPECT_EQ(r.at(5, 2 * 160 + 7), third[7 * 200 + 5]);
  for (int j = 0; j < 12; j++) {
    const std::vector<uint32_t> f = decoded({t.samples[size_t(j)]}, 200, 160);
    int wrong = 0;
    for (int m = 0; m < 200; m++)
      for (int row = 0; row < 160; row++)
        wrong += r.at(m, j * 160 + row) != f[size_t(row) * 200 + m];
    EXPECT_EQ(wrong, 0) << "tile " << j;
  }
}

TEST_F(Movie, EveryLayoutGivesThePictureOfTheFlattenedMovie) {
  const Track t = tiles(16, 8, 3);
  const Result flat = read(flat_movie({t}));
  ASSERT_EQ(flat.ok, 1);
  const Bytes others[] = {resource_fork_movie({t}), modern_movie({t}, false, atom("wide", {})),
                          modern_movie({t}, true),
                          modern_movie({t}, false, atom("free", Bytes(20, 0)))};
  for (const Bytes& movie : others) {
    const Result r = read(movie);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.rows, 16);
    EXPECT_EQ(r.columns, 24);
    EXPECT_EQ(r.pixels, flat.pixels);
  }
  EXPECT_TRUE(capture.messages().empty());
}

// The frame of a chunk of two samples is its second, built on the first.
TEST_F(Movie, ChunkOfTwoSamplesShowsTheLastBuiltOnTheFirst) {
  Track t = tiles(16, 8, 2);
  std::vector<std::optional<CvBlock>> changes(8);
  changes[1] = v4(0, 0, 0, 0);
  const Bytes inter = frame(1, 16, 8, {strip(8, 16, {inter_vectors(changes)})});
  t.samples.insert(t.samples.begin() + 1, inter);
  t.chunk_samples = {2, 1};
  const Result r = read(flat_movie({t}));
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.columns, 16);
  const std::vector<uint32_t> want = decoded({t.samples[0], inter}, 16, 8);
  const std::vector<uint32_t> key_only = decoded({t.samples[0]}, 16, 8);
  ASSERT_NE(want, key_only);
  for (int m = 0; m < 16; m++)
    for (int row = 0; row < 8; row++) EXPECT_EQ(r.at(m, row), want[size_t(row) * 16 + m]);
}

// 16-byte runs count chunks, not samples: a lone run takes its count from the
// pending 'stgs' total, else 100000 (and then reads every sample in chunk 0).
TEST_F(Movie, SixteenByteRunsTakeTheStgsTotal) {
  Track t = tiles(8, 4, 4);
  t.chunk_samples = {2, 2};
  t.stsc = {{1, 0, 1}};
  t.stsc_16 = true;
  auto strip_of = [](const Result& r, int j) {
    std::vector<uint32_t> words;
    for (int row = 0; row < 4; row++)
      for (int m = 0; m < 8; m++) words.push_back(r.at(m, j * 4 + row));
    return words;
  };
  t.stbl_before = atom("stgs", be32s({0, 1, 2, 0}));
  Result r = read(flat_movie({t}));
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.columns, 8);
  EXPECT_EQ(strip_of(r, 0), decoded({t.samples[1]}, 8, 4));
  EXPECT_EQ(strip_of(r, 1), decoded({t.samples[3]}, 8, 4));
  t.stbl_before.clear();
  r = read(flat_movie({t}));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(strip_of(r, 0), decoded({t.samples[3]}, 8, 4));
  EXPECT_EQ(strip_of(r, 1), std::vector<uint32_t>(32, 0));
}

TEST_F(Movie, CommonSampleSizeAndTwoVideoTracks) {
  Track a = tiles(8, 4, 2);
  a.common_size = true;
  Track sound;
  sound.video = false;
  sound.samples = {Bytes(10, 0x77)};
  Track b = tiles(8, 4, 2);
  b.samples = {tile_frame(8, 4, 40), tile_frame(8, 4, 41)};
  const Result r = read(flat_movie({a, sound, b}));
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.columns, 16);
  const std::vector<uint32_t> fourth = decoded({b.samples[1]}, 8, 4);
  EXPECT_EQ(r.at(2, 3 * 4 + 1), fourth[1 * 8 + 2]);
}

TEST_F(Movie, TileWidthRoundedUpWarnsForEveryStrip) {
  const Track t = tiles(200, 8, 2, 198);
  const Result r = read(flat_movie({t}));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.rows, 200);
  EXPECT_EQ(r.columns, 16);
  EXPECT_EQ(capture.messages(), std::vector<std::string>(4, "CVID Warning x1(c6) != imagex(c8)\n"));
}

TEST_F(Movie, FewerSamplesThanChunksLeaveTheLastStripsBlank) {
  Track t = tiles(8, 4, 2);
  t.chunk_samples = {1, 1, 1};
  const Result r = read(flat_movie({t}));
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.columns, 12);
  EXPECT_NE(r.at(0, 4), 0u);
  for (int m = 0; m < 8; m++)
    for (int c = 8; c < 12; c++) EXPECT_EQ(r.at(m, c), 0u);
}

TEST_F(Movie, LoadsThatFail) {
  Track depth32 = tiles(8, 4, 1);
  depth32.descriptions[0].depth = 32;
  Track no_samples = tiles(8, 4, 0);
  Track zero_description = tiles(8, 4, 1);
  zero_description.stsc = {{1, 1, 0}};
  // The second run names a rejected description (depth 16).
  Track rejected = tiles(8, 4, 2);
  rejected.descriptions.push_back(Description{8, 4, 16});
  rejected.stsc = {{1, 1, 1}, {2, 1, 2}};
  struct Case {
    const char* name;
    Bytes movie;
    std::vector<std::string> messages;
  } cases[] = {
      {"depth 32", flat_movie({depth32}), {"Only 24 bit depth supported"}},
      {"no samples", flat_movie({no_samples}), {"Empty QT movie?"}},
      {"description number 0", flat_movie({zero_description}), {"Only 24 bit depth supported"}},
      {"rejected description",
       flat_movie({rejected}),
       {"Depth 16 unsupported", "Only 24 bit depth supported"}},
      {"not a movie", Bytes(100, 'x'), {"Not a quicktime file"}},
      {"media data of size 0",
       cat({header(0, "mdat"), Bytes(8, 0)}),
       {"Missing .rsrc fork?", "Not a quicktime file"}},
      {"no movie atom", atom("mdat", Bytes(8, 0)), {"Empty QT movie?"}},
      {"table past the end",
       cat({atom("mdat", Bytes(8, 0)),
            atom("moov",
                 atom("trak",
                      atom("mdia",
                           atom("minf",
                                cat({atom("vmhd", Bytes(12, 0)),
                                     atom("stbl", atom("stco", be32s({0, 0x10000000})))})))))}),
       {"QT sample table too large"}},
  };
  for (const Case& c : cases) {
    capture.clear();
    const Result r = read(c.movie);
    EXPECT_EQ(r.ok, 0) << c.name;
    EXPECT_EQ(capture.messages(), c.messages) << c.name;
    EXPECT_EQ(r.rows, -1) << c.name;
    EXPECT_TRUE(r.pixels.empty()) << c.name;
  }
}

// Tables missing from a track that has samples: the load fails instead of
// using them.
TEST_F(Movie, MissingTablesFailTheLoad) {
  const Bytes sample = tile_frame(8, 4, 0);
  const Bytes d = stsd({Description{8, 4}});
  auto movie = [&](const Bytes& stbl) {
    return cat({atom("mdat", sample),
                atom("moov", atom("trak", atom("mdia", atom("minf", cat({atom("vmhd", Bytes(12, 0)),
                                                                         atom("stbl", stbl)})))))});
  };
  const uint32_t size = uint32_t(sample.size());
  struct Case {
    const char* name;
    Bytes stbl;
    const char* message;
  } cases[] = {
      {"no chunk runs", cat({d, stsz({size}), stco({8})}), "Empty QT movie?"},
      {"no chunk offsets", cat({d, stsc12({{1, 1, 1}}), stsz({size})}), "Empty QT movie?"},
      {"no descriptions", cat({stsc12({{1, 1, 1}}), stsz({size}), stco({8})}),
       "Only 24 bit depth supported"},
      {"all present", cat({d, stsc12({{1, 1, 1}}), stsz({size}), stco({8})}), nullptr},
  };
  for (const Case& c : cases) {
    capture.clear();
    const Result r = read(movie(c.stbl));
    EXPECT_EQ(r.ok, c.message ? 0 : 1) << c.name;
    EXPECT_EQ(capture.last(), c.message ? c.message : "") << c.name;
  }
}

// A breakdown after the picture was allocated hands out no half-made picture.
TEST_F(Movie, SampleOutsideTheFileIsABreakdown) {
  Track t = tiles(8, 4, 1);
  t.offsets_override = {100000};
  const Bytes movie = flat_movie({t});
  QtError error = QtError::none;
  int32_t rows = -1, columns = -1;
  std::vector<uint8_t> pixels;
  EXPECT_EQ(qt_read_bytes(movie.data(), movie.size(), &rows, &columns, &pixels, &error), 0);
  EXPECT_EQ(error, QtError::read_failed);
  EXPECT_TRUE(qt_error_is_breakdown(error));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"QT codec: read failed"});
  EXPECT_TRUE(pixels.empty());
  EXPECT_EQ(rows, -1);
  EXPECT_EQ(columns, -1);
}

// A picture past the size limit counts as a failed allocation, before any
// memory is touched for it: the caller's buffer stays as it was.
TEST_F(Movie, PictureBeyondTheLimitIsABreakdown) {
  Track t = tiles(8, 4, 1);
  t.descriptions = {Description{65535, 65535}};
  const Bytes movie = flat_movie({t});
  QtError error = QtError::none;
  int32_t rows = -1, columns = -1;
  std::vector<uint8_t> pixels(3, 7);
  EXPECT_EQ(qt_read_bytes(movie.data(), movie.size(), &rows, &columns, &pixels, &error), 0);
  EXPECT_EQ(error, QtError::out_of_memory);
  EXPECT_TRUE(qt_error_is_breakdown(error));
  EXPECT_EQ(capture.last(), "malloc failed");
  EXPECT_EQ(pixels, std::vector<uint8_t>(3, 7));
}

// A Cinepak failure inside a movie ends the read with the decoder's failure;
// the tables are gone as after any other read.
TEST_F(Movie, CorruptFrameIsABreakdownOfTheRead) {
  Track t = tiles(8, 4, 2);
  t.samples[1].push_back(0);  // the coded length no longer matches
  t.samples[1].push_back(0);
  const Bytes movie = flat_movie({t});
  QtError error = QtError::none;
  int32_t rows = -1, columns = -1;
  std::vector<uint8_t> pixels;
  EXPECT_EQ(qt_read_bytes(movie.data(), movie.size(), &rows, &columns, &pixels, &error), 0);
  EXPECT_EQ(error, QtError::corrupt_frame);
  EXPECT_TRUE(qt_error_is_breakdown(error));
  EXPECT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.last().rfind("QT CVID corruption-skipping this frame ", 0), 0u)
      << capture.last();
  EXPECT_TRUE(pixels.empty());
  EXPECT_TRUE(qt_tables.sample_sizes.empty());
  EXPECT_EQ(qt_tables.chunk_offsets.capacity(), 0u);
}

// Tiles of another size are decoded and placed with their own size, clipped
// to the picture; a larger description in a later track fits the buffer.
TEST_F(Movie, TilesOfOtherSizesStayInsideThePictureAndTheBuffer) {
  Track t;
  t.descriptions = {Description{16, 8}, Description{32, 16}};
  t.samples = {tile_frame(16, 8, 1), tile_frame(32, 16, 2), tile_frame(16, 8, 3)};
  t.stsc = {{1, 1, 1}, {2, 1, 2}, {3, 1, 1}};
  Track later = tiles(64, 64, 1);
  const Result r = read(flat_movie({t, later}));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.rows, 16);
  EXPECT_EQ(r.columns, 8 * 4);
  const std::vector<uint32_t> third = decoded({t.samples[2]}, 16, 8);
  EXPECT_EQ(r.at(3, 2 * 8 + 5), third[5 * 16 + 3]);
  // The 32 x 16 tile of chunk 1 starts at column 1 x 16 and is cut at row 16;
  // chunk 2 then covers its first 8 columns.
  const std::vector<uint32_t> second = decoded({t.samples[1]}, 32, 16);
  EXPECT_EQ(r.at(15, 16 + 12), second[12 * 32 + 15]);
}

TEST(MovieFile, ReadsAFileLikeTheSameBytes) {
  ReportCapture capture;
  cvid_reset();
  const Bytes movie = flat_movie({tiles(16, 8, 2)});
  const std::string path = std::string(ZRX_TEST_DATA_DIR) + "/qtvr_two_tiles.mov";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(movie.data(), 1, movie.size(), f), movie.size());
  std::fclose(f);
  Result from_file;
  from_file.ok = qt_read(path.c_str(), &from_file.rows, &from_file.columns, &from_file.pixels);
  const Result from_bytes = read(movie);
  EXPECT_EQ(from_file.ok, 1);
  EXPECT_EQ(from_file.rows, from_bytes.rows);
  EXPECT_EQ(from_file.columns, from_bytes.columns);
  EXPECT_EQ(from_file.pixels, from_bytes.pixels);
  std::remove(path.c_str());

  int32_t rows = 0, columns = 0;
  std::vector<uint8_t> pixels;
  EXPECT_EQ(qt_read("/nonexistent/pano.mov", &rows, &columns, &pixels), 0);
  EXPECT_EQ(capture.last(), "Can't open /nonexistent/pano.mov: No such file or directory");
  cvid_reset();
}
