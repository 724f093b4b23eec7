#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/report.h"
#include "shell/view_state.h"
#include "sources/recording_renderer.h"
#include "sources/sources.h"
#include "sources/test_files.h"
#if ZRX_HAVE_MOVIE_WRITER
#include "qtvr/testing/cinepak_writer.h"
#include "qtvr/testing/movie_writer.h"
#endif

namespace {

using Calls = std::vector<std::string>;

class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(ZRX_TEST_DATA_DIR), 0);  // for the relative paths below
    reset_view_state();
    recording = RecordingRenderer();
    zrx_uncompressed = 0;
    palette_.assign(768, 0x33);
  }
  void TearDown() override { reset_view_state(); }

  // A 4 x 2 P6 panorama with the given keyword lines.
  std::string ppm(const std::vector<std::string>& keywords, const std::string& suffix = ".ppm") {
    auto bytes = bytes_of(header_text("P6", keywords, "4 2") + "255\n");
    const uint8_t pixels[8][3] = {{255, 128, 7}, {0, 0, 0}, {255, 255, 255}, {10, 20, 30},
                                  {255, 128, 7}, {0, 0, 0}, {255, 255, 255}, {10, 20, 30}};
    for (auto& p : pixels) bytes.insert(bytes.end(), p, p + 3);
    return local(write_test_file(suffix, bytes));
  }

  static std::string local(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  std::vector<uint8_t> palette_;
};

TEST_F(Loading, ExtensionMessages) {
  ReportCapture capture;
  EXPECT_EQ(load_panorama("nodot", palette_.data()), -1);
  EXPECT_EQ(capture.last(), "File must be .PPM, .ZRX, .ZRJ, or .MOV");
  EXPECT_EQ(load_panorama("picture.jpg", palette_.data()), -1);
  EXPECT_EQ(capture.last(), "File must be .PPM .ZRX, .ZRJ or .MOV");
  EXPECT_EQ(load_panorama("my.dir/nodot", palette_.data()), -1);  // no dot in the file name
  EXPECT_EQ(capture.last(), "File must be .PPM, .ZRX, .ZRJ, or .MOV");
  EXPECT_EQ(load_panorama("pano.v2.zrx", palette_.data()), -1);  // the name's first dot decides
  EXPECT_EQ(capture.last(), "File must be .PPM .ZRX, .ZRJ or .MOV");
  EXPECT_TRUE(recording.calls.empty());
}

TEST_F(Loading, ExtensionCaseAndOnlyThreeCharactersCount) {
  ReportCapture capture;
  for (const char* ext : {".PPM", ".Ppm", ".ppmx"}) {
    std::string path = ppm({}, ext);
    EXPECT_EQ(load_panorama(path.c_str(), palette_.data()), 0) << ext << capture.last();
  }
}

TEST_F(Loading, DotsInDirectoriesDoNotDecide) {
  ReportCapture capture;
  std::string name = ppm({});
  ASSERT_EQ(mkdir("my.dir", 0755) == 0 || errno == EEXIST, true);
  std::string moved = "my.dir/" + name;
  ASSERT_EQ(std::rename(name.c_str(), moved.c_str()), 0);
  for (const std::string& path : {moved, "./" + moved, "../testdata/" + moved}) {
    EXPECT_EQ(load_panorama(path.c_str(), palette_.data()), 0) << path << ": " << capture.last();
  }
  // The first dot of the name: "a.ppm.gif" is a PPM, as "a.ppmx" is.
  std::string doubled = moved + ".gif";
  ASSERT_EQ(std::rename(moved.c_str(), doubled.c_str()), 0);
  EXPECT_EQ(load_panorama(doubled.c_str(), palette_.data()), 0) << capture.last();
}

TEST_F(Loading, PpmAt8BitsQuantisesAndSetsTheView) {
  ReportCapture capture;
  view_hfov = 60;
  view_vfov = 45;
  view_pan = 12;
  std::string path = ppm({"# uorigin 2", "# vorigin 1", "# radius 1"});
  ASSERT_EQ(load_panorama(path.c_str(), palette_.data()), 0) << capture.last();
  EXPECT_EQ(recording.calls, (Calls{"SetSource 4x2", "SetRenderMode 0", "SetFieldOfView 60 45",
                                    "SetViewAngles 0 0 0"}));
  EXPECT_EQ(view_pan, 0.0f);
  EXPECT_EQ(recording.info.uorigin, 2.0f);
  ASSERT_EQ(recording.source, source_pixels);
  const uint8_t* indices = static_cast<const uint8_t*>(source_pixels);
  for (int i = 0; i < 8; ++i) {
    ASSERT_GE(indices[i], 10);
    ASSERT_LE(indices[i], 245);
  }
  EXPECT_EQ(indices[0], indices[4]);
  // The entry of the first pixel is its own colour (four colours, four boxes).
  EXPECT_EQ(palette_[indices[0]], 255);
  EXPECT_EQ(palette_[256 + indices[0]], 128);
  EXPECT_EQ(palette_[512 + indices[0]], 7);
  EXPECT_EQ(palette_[0], 0x33);  // reserved entries untouched
  EXPECT_EQ(palette_[255], 0x33);
}

TEST_F(Loading, PpmAt16BitsGivesRgb555AndLeavesThePalette) {
  ReportCapture capture;
  display_depth = 16;
  ASSERT_EQ(load_panorama(ppm({}).c_str(), palette_.data()), 0) << capture.last();
  const uint16_t* words = static_cast<const uint16_t*>(source_pixels);
  EXPECT_EQ(words[0], 0x7E00);
  EXPECT_EQ(words[2], 0x7FFF);
  EXPECT_EQ(words[3], (1 << 10) | (2 << 5) | 3);
  EXPECT_EQ(palette_, std::vector<uint8_t>(768, 0x33));
}

struct ModeCase {
  std::vector<std::string> keywords;
  Calls modes;
};

TEST_F(Loading, RenderModeFromLensAngleAndCylinder) {
  ReportCapture capture;
  const ModeCase cases[] = {
      {{}, {"SetRenderMode 0"}},
      {{"# lensangle 0.5"}, {"SetRenderMode 0"}},
      {{"# lensangle 0.6"}, {"SetRenderMode 1"}},
      {{"# lensangle 0.6", "# cylinder"}, {"SetRenderMode 1", "SetRenderMode 2"}},
      {{"# cylinder"}, {"SetRenderMode 0", "SetRenderMode 2"}},
  };
  for (const ModeCase& c : cases) {
    recording = RecordingRenderer();
    ASSERT_EQ(load_panorama(ppm(c.keywords).c_str(), palette_.data()), 0);
    Calls modes;
    for (const auto& call : recording.calls) {
      if (call.rfind("SetRenderMode", 0) == 0) modes.push_back(call);
    }
    EXPECT_EQ(modes, c.modes) << (c.keywords.empty() ? "" : c.keywords[0]);
  }
}

TEST_F(Loading, CylinderAsWideAsTheReadersAllowLoads) {
  ReportCapture capture;
  auto bytes = bytes_of(header_text("P6", {"# cylinder"}, "4096 2") + "255\n");
  bytes.resize(bytes.size() + size_t(4096) * 2 * 3, 100);
  std::string path = local(write_test_file("_4096.ppm", bytes));
  EXPECT_EQ(load_panorama(path.c_str(), palette_.data()), 0) << capture.last();
  EXPECT_TRUE(capture.messages().empty()) << capture.last();
}

TEST_F(Loading, ZrxKeepsItsPaletteAndIndices) {
  ReportCapture capture;
  std::vector<uint8_t> palette(768, 0);
  palette[3] = 255;
  palette[256 + 3] = 128;
  palette[512 + 3] = 7;
  std::string path = local(write_test_file(".zrx", zrx_file({}, "4 2", palette, 4, {5, 3, 3, 9})));
  ASSERT_EQ(load_panorama(path.c_str(), palette_.data()), 0) << capture.last();
  EXPECT_EQ(palette_, palette);
  const uint8_t* indices = static_cast<const uint8_t*>(source_pixels);
  EXPECT_EQ(std::vector<uint8_t>(indices, indices + 8),
            (std::vector<uint8_t>{3, 3, 3, 3, 3, 9, 9, 9}));

  display_depth = 16;
  ASSERT_EQ(load_panorama(path.c_str(), palette_.data()), 0) << capture.last();
  const uint16_t* words = static_cast<const uint16_t*>(source_pixels);
  EXPECT_EQ(words[0], 0x7E00);
  EXPECT_EQ(words[7], 0);
}

TEST_F(Loading, FailedReadLeavesTheRendererAlone) {
  ReportCapture capture;
  std::string path = local(write_test_file(".ppm", bytes_of("P5\n1 1\n255\nx")));
  EXPECT_EQ(load_panorama(path.c_str(), palette_.data()), -1);
  EXPECT_EQ(capture.last(), "ppm: bogus magic number P5\n\n");
  EXPECT_TRUE(recording.calls.empty());
}

TEST_F(Loading, RefusedInitialViewEndsTheProcess) {
  ReportCapture capture;
  recording.view_result = 2;
  std::string path = ppm({});
  try {
    load_panorama(path.c_str(), palette_.data());
    FAIL() << "the process should have ended";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, -1);
  }
  EXPECT_EQ(capture.last(), "View out of range at view direction 0,0,1");
}

#if ZRX_HAVE_MOVIE_WRITER
// Two grey Cinepak tiles of 16 x 8 make a 16 x 16 cylindrical picture. Each carries a full
// codebook: the media data must outweigh the movie atom after it for the walk to reach the tables.
TEST_F(Loading, MovieIsAlwaysACylinderLookingAhead) {
  using namespace qtvr_testing;
  ReportCapture capture;
  Track track;
  track.descriptions = {Description{16, 8}};
  for (int j = 0; j < 2; ++j) {
    track.samples.push_back(
        frame(0, 16, 8,
              {strip(8, 16,
                     {whole_codebook(kV1Whole, std::vector<CvEntry>(256, grey(200, 200, 200, 200))),
                      v1_vectors(std::vector<uint8_t>(8, 0))})}));
  }
  std::string path = local(write_test_file(".mov", flat_movie({track})));
  for (int depth : {8, 16}) {
    display_depth = static_cast<int16_t>(depth);
    recording = RecordingRenderer();
    ASSERT_EQ(load_panorama(path.c_str(), palette_.data()), 0) << capture.last();
    EXPECT_EQ(recording.calls, (Calls{"SetSource 16x16", "SetRenderMode 0", "SetRenderMode 2",
                                      "SetFieldOfView 50 37.5", "SetViewAngles 0 0 0"}));
    EXPECT_EQ(recording.info.cylinder, 1);
    EXPECT_EQ(recording.info.viewdir[0], 0.0f);
    EXPECT_EQ(recording.info.viewdir[2], 1.0f);
    if (depth == 8) {
      const uint8_t* indices = static_cast<const uint8_t*>(source_pixels);
      EXPECT_EQ(indices[0], 10);
      EXPECT_EQ(indices[255], 10);
      EXPECT_EQ(palette_[10], 200);
      EXPECT_EQ(palette_[256 + 10], 200);
      EXPECT_EQ(palette_[512 + 10], 200);
    } else {
      const uint16_t* words = static_cast<const uint16_t*>(source_pixels);
      EXPECT_EQ(words[0], rgb555(200, 200, 200));
      EXPECT_EQ(words[255], rgb555(200, 200, 200));
    }
  }
}
#endif

TEST_F(Loading, MovieFailureIsTheReadersMessage) {
  ReportCapture capture;
  EXPECT_EQ(load_panorama("missing.mov", palette_.data()), -1);
  EXPECT_FALSE(capture.messages().empty());
  EXPECT_TRUE(recording.calls.empty());
}

}  // namespace
