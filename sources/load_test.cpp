/*
 * Tests load_panorama end to end through a fixture that runs in the test data directory and writes
 * small picture files there. Each test loads a file and checks four things: the return code, the
 * messages caught by ReportCapture, the renderer calls logged in `recording`, and the start view,
 * palette and pixels handed back. A successful load makes its calls in this order: SetSource,
 * SetRenderMode (once or twice), SetFieldOfView, then SetViewAngles. A refused file makes no calls
 * at all. The pixel format of the loaded picture depends on the display depth and on the
 * exact-view depth.
 */
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/report.h"
#include "sources/photo_test_files.h"
#include "sources/recording_renderer.h"
#include "sources/sources.h"
#include "sources/test_files.h"
#if ZRX_HAVE_MOVIE_WRITER
#include "qtvr/testing/cinepak_writer.h"
#include "qtvr/testing/movie_writer.h"
#endif

namespace {

using Calls = std::vector<std::string>;

// Each test starts from a fresh recording and a 768-byte palette filled with 0x33, so any entry
// the loader writes stands out; the palette is three planes of 256, with red at [i], green at [256
// + i] and blue at [512 + i].
class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(ZRX_TEST_DATA_DIR), 0);  // for the relative paths below
    // Without this reset, calls logged by an earlier test would show up in this test's
    // expectations.
    recording = RecordingRenderer();
    zrx_uncompressed = 0;
    palette_.assign(768, 0x33);
  }

  // Returns 0 when the panorama loads, -1 when the file is refused, and kLoadFatal when the
  // renderer refuses the first view.
  int load(const std::string& path) {
    return load_panorama(path.c_str(), settings_, palette_.data(), &start_);
  }

  // A 4 x 2 P6 panorama with the given keyword lines.
  std::string ppm(const std::vector<std::string>& keywords, const std::string& suffix = ".ppm") {
    // Both rows hold the same four colours, so pixel 0 and pixel 4 must get the same index or
    // word.
    auto bytes = bytes_of(header_text("P6", keywords, "4 2") + "255\n");
    const uint8_t pixels[8][3] = {{255, 128, 7}, {0, 0, 0}, {255, 255, 255}, {10, 20, 30},
                                  {255, 128, 7}, {0, 0, 0}, {255, 255, 255}, {10, 20, 30}};
    for (auto& p : pixels) bytes.insert(bytes.end(), p, p + 3);
    // The base name is loaded relative to the directory SetUp changed into.
    return local(write_test_file(suffix, bytes));
  }

  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string comes back;
  // "/d/a.ppm" gives "a.ppm".
  static std::string local(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  LoadSettings settings_;
  StartView start_;
  std::vector<uint8_t> palette_;
};

// The two refusals use different exact texts: a name without a dot gets the comma list, and an
// unknown extension gets the list missing the comma after .PPM.
TEST_F(Loading, ExtensionMessages) {
  ReportCapture capture;
  EXPECT_EQ(load("nodot"), -1);
  EXPECT_EQ(capture.last(), "File must be .PPM, .ZRX, .ZRJ, or .MOV");
  EXPECT_EQ(load("picture.gif"), -1);
  EXPECT_EQ(capture.last(), "File must be .PPM .ZRX, .ZRJ or .MOV");
  EXPECT_EQ(load("my.dir/nodot"), -1);  // no dot in the file name
  EXPECT_EQ(capture.last(), "File must be .PPM, .ZRX, .ZRJ, or .MOV");
  EXPECT_EQ(load("pano.v2.zrx"), -1);  // the name's first dot decides
  EXPECT_EQ(capture.last(), "File must be .PPM .ZRX, .ZRJ or .MOV");
  // A refused name must never reach the renderer.
  EXPECT_TRUE(recording.calls.empty());
}

// Only the three characters after the dot count, compared without case, so ".ppmx" is still a PPM.
TEST_F(Loading, ExtensionCaseAndOnlyThreeCharactersCount) {
  ReportCapture capture;
  for (const char* ext : {".PPM", ".Ppm", ".ppmx"}) {
    std::string path = ppm({}, ext);
    EXPECT_EQ(load(path), 0) << ext << capture.last();
  }
}

TEST_F(Loading, DotsInDirectoriesDoNotDecide) {
  ReportCapture capture;
  std::string name = ppm({});
  // EEXIST is accepted so the test can be rerun on the same directory.
  ASSERT_EQ(mkdir("my.dir", 0755) == 0 || errno == EEXIST, true);
  std::string moved = "my.dir/" + name;
  ASSERT_EQ(std::rename(name.c_str(), moved.c_str()), 0);
  // The three spellings differ only in their directory parts, all of which come before the file
  // name.
  for (const std::string& path : {moved, "./" + moved, "../testdata/" + moved}) {
    EXPECT_EQ(load(path), 0) << path << ": " << capture.last();
  }
  // The first dot of the name: "a.ppm.gif" is a PPM, as "a.ppmx" is.
  std::string doubled = moved + ".gif";
  ASSERT_EQ(std::rename(moved.c_str(), doubled.c_str()), 0);
  EXPECT_EQ(load(doubled), 0) << capture.last();
}

// The panorama is loaded at the default display depth and quantised to palette indices. The start
// view's pan and hfov are reset to 0, and the field of view sent comes from the settings.
TEST_F(Loading, PpmAt8BitsQuantisesAndSetsTheView) {
  ReportCapture capture;
  settings_.hfov = 60;
  settings_.vfov = 45;
  start_.pan = 12;
  start_.hfov = 30;
  std::string path = ppm({"# uorigin 2", "# vorigin 1", "# radius 1"});
  ASSERT_EQ(load(path), 0) << capture.last();
  EXPECT_EQ(recording.calls, (Calls{"SetSource 4x2", "SetRenderMode 0", "SetFieldOfView 60 45",
                                    "SetViewAngles 0 0 0"}));
  EXPECT_EQ(start_.pan, 0.0f);
  EXPECT_EQ(start_.hfov, 0.0f);  // the caller's field of view stays
  EXPECT_EQ(start_.mode, RENDER_GRID);
  EXPECT_EQ(recording.info.uorigin, 2.0f);
  ASSERT_EQ(recording.source, source_pixels);
  const uint8_t* indices = static_cast<const uint8_t*>(source_pixels);
  // Indices stay within 10..245, so the entries at both ends of the palette stay reserved.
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

// (255,128,7) shifted right by 3 gives 31, 16 and 0, so 31<<10 | 16<<5 = 0x7E00. White gives
// 0x7FFF, and (10,20,30) gives 1, 2 and 3.
TEST_F(Loading, PpmAt16BitsGivesRgb555AndLeavesThePalette) {
  ReportCapture capture;
  settings_.display_depth = 16;
  ASSERT_EQ(load(ppm({})), 0) << capture.last();
  const uint16_t* words = static_cast<const uint16_t*>(source_pixels);
  EXPECT_EQ(words[0], 0x7E00);
  EXPECT_EQ(words[2], 0x7FFF);
  EXPECT_EQ(words[3], (1 << 10) | (2 << 5) | 3);
  // At 16 bits the caller's palette is left untouched.
  EXPECT_EQ(palette_, std::vector<uint8_t>(768, 0x33));
}

// One render-mode case: the header's keyword lines, the SetRenderMode calls expected in order, and
// the start mode expected back.
struct ModeCase {
  std::vector<std::string> keywords;
  Calls modes;
  uint8_t chosen;       // the mode handed back
  uint8_t mode_result;  // what the renderer answers
};

// A lens angle of 0.5 keeps the grid mode while 0.6 selects rows. Cylinder adds a second call with
// mode 2 after the first. Equirectangular replaces both with a single call for mode 3.
TEST_F(Loading, RenderModeFromLensAngleAndCylinder) {
  ReportCapture capture;
  const ModeCase cases[] = {
      {{}, {"SetRenderMode 0"}, RENDER_GRID, 0},
      {{"# lensangle 0.5"}, {"SetRenderMode 0"}, RENDER_GRID, 0},
      {{"# lensangle 0.6"}, {"SetRenderMode 1"}, RENDER_ROWS, 0},
      {{"# lensangle 0.6", "# cylinder"},
       {"SetRenderMode 1", "SetRenderMode 2"},
       RENDER_CYLINDER,
       0},
      {{"# cylinder"}, {"SetRenderMode 0", "SetRenderMode 2"}, RENDER_CYLINDER, 0},
      // The whole sphere: the exact mode alone, whatever else the header says. A
      // renderer that does not know the mode answers 1; the load stands.
      {{"# equirectangular"}, {"SetRenderMode 3"}, RENDER_EXACT, 0},
      {{"# lensangle 0.6", "# cylinder", "# equirectangular"},
       {"SetRenderMode 3"},
       RENDER_EXACT,
       0},
      {{"# equirectangular"}, {"SetRenderMode 3"}, RENDER_EXACT, 1},
  };
  for (const ModeCase& c : cases) {
    recording = RecordingRenderer();
    recording.mode_result = c.mode_result;
    start_ = StartView();
    // 99 is not a mode, so a load that never writes the mode fails the check.
    start_.mode = 99;
    ASSERT_EQ(load(ppm(c.keywords)), 0) << capture.last();
    Calls modes;
    for (const auto& call : recording.calls) {
      // rfind with position 0 works as a prefix test, keeping only the SetRenderMode calls.
      if (call.rfind("SetRenderMode", 0) == 0) modes.push_back(call);
    }
    const std::string keywords = c.keywords.empty() ? "" : c.keywords.back();
    EXPECT_EQ(modes, c.modes) << keywords;
    EXPECT_EQ(start_.mode, c.chosen) << keywords;
    // Setting the view angles must come after every mode change.
    EXPECT_EQ(recording.calls.back(), "SetViewAngles 0 0 0") << keywords;
  }
}

// A cylinder 4096 pixels wide must load without a single message, warnings included.
TEST_F(Loading, CylinderAsWideAsTheReadersAllowLoads) {
  ReportCapture capture;
  auto bytes = bytes_of(header_text("P6", {"# cylinder"}, "4096 2") + "255\n");
  // Fills 4096 × 2 × 3 bytes of pixel data, each byte 100.
  bytes.resize(bytes.size() + size_t(4096) * 2 * 3, 100);
  std::string path = local(write_test_file("_4096.ppm", bytes));
  EXPECT_EQ(load(path), 0) << capture.last();
  EXPECT_TRUE(capture.messages().empty()) << capture.last();
}

// Pictures only the exact view draws (over 4096 on a side, or
// equirectangular) open in it, converted for the exact depth when one is set;
// the depth used comes back for the caller's display. Others keep the
// display's depth and their mode.
TEST_F(Loading, ExactViewPicturesOpenInItAtTheirOwnDepth) {
  ReportCapture capture;
  auto wide =
      bytes_of(header_text("P6", {"# uorigin 2", "# vorigin 4", "# radius 3"}, "4097 8") + "255\n");
  // Pixel i is (200, i mod 256, 9), so the first pixel is 0xC80009 at 32 bits and the green byte
  // of the last pixel shows the whole row was converted.
  for (int i = 0; i < 4097 * 8; ++i) wide.insert(wide.end(), {200, uint8_t(i), 9});
  const std::string wide_path = local(write_test_file("_4097.ppm", wide));
  const std::string sphere_path = ppm({"# equirectangular"}, "_sphere.ppm");
  std::vector<uint8_t> palette(768, 0);
  // Palette entry 3 is (255,128,7), spread over the three planes.
  palette[3] = 255, palette[256 + 3] = 128, palette[512 + 3] = 7;
  const std::string sphere_zrx = local(
      write_test_file(".zrx", zrx_file({"# equirectangular"}, "4 2", palette, 4, {5, 3, 3, 9})));
  const std::string lens_path = ppm({"# uorigin 2", "# vorigin 1", "# radius 1"});
  struct Case {
    const std::string* path;
    int32_t display_depth, exact_depth;
    uint8_t mode;
    int32_t depth;  // the depth converted to and handed back
    uint32_t first_pixel;
  };
  // An exact depth of 0 keeps the display depth; the wide picture at 16 bits stays RGB555. A ZRX
  // at 8 bits with no exact depth keeps index 3. The lens picture stays in grid mode at its
  // display depth, whatever exact depth is set.
  const Case cases[] = {
      {&wide_path, 8, 32, RENDER_EXACT, 32, 0xC80009},
      {&wide_path, 16, 0, RENDER_EXACT, 16, rgb555(200, 0, 9)},
      {&sphere_path, 8, 32, RENDER_EXACT, 32, 0xFF8007},
      {&sphere_path, 16, 32, RENDER_EXACT, 32, 0xFF8007},
      {&sphere_path, 32, 16, RENDER_EXACT, 16, rgb555(255, 128, 7)},
      {&sphere_zrx, 8, 32, RENDER_EXACT, 32, 0xFF8007},
      {&sphere_zrx, 8, 0, RENDER_EXACT, 8, 3},
      {&lens_path, 16, 32, RENDER_GRID, 16, rgb555(255, 128, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << *c.path << " at " << c.display_depth << ", exact " << c.exact_depth);
    settings_.display_depth = c.display_depth;
    settings_.exact_depth = c.exact_depth;
    recording = RecordingRenderer();
    start_ = StartView();
    ASSERT_EQ(load(*c.path), 0) << capture.last();
    EXPECT_EQ(start_.mode, c.mode);
    EXPECT_EQ(start_.display_depth, c.depth);
    ASSERT_GE(recording.calls.size(), 2u);
    // calls[0] is SetSource, so the mode call comes second.
    EXPECT_EQ(recording.calls[1], "SetRenderMode " + std::to_string(c.mode));
    ASSERT_EQ(recording.source, source_pixels);
    // The first pixel is read at the width the expected depth implies: 4, 2 or 1 bytes.
    const uint32_t first = c.depth == 32   ? *static_cast<const uint32_t*>(source_pixels)
                           : c.depth == 16 ? *static_cast<const uint16_t*>(source_pixels)
                                           : *static_cast<const uint8_t*>(source_pixels);
    EXPECT_EQ(first, c.first_pixel);
  }
  // The last pixel of the wide picture: all of it converted.
  settings_.display_depth = 8, settings_.exact_depth = 32;
  ASSERT_EQ(load(wide_path), 0) << capture.last();
  // The last index is 4097 × 8 − 1 = 32775, and 32775 mod 256 = 7 because 32768 = 128 × 256, so
  // its green byte must be 7.
  EXPECT_EQ(static_cast<const uint32_t*>(source_pixels)[4097 * 8 - 1],
            xrgb(200, uint8_t(4097 * 8 - 1), 9));
}

// A ZRX replaces the caller's palette with its own. The file decodes to five pixels of index 3
// followed by three of index 9.
TEST_F(Loading, ZrxKeepsItsPaletteAndIndices) {
  ReportCapture capture;
  std::vector<uint8_t> palette(768, 0);
  palette[3] = 255;
  palette[256 + 3] = 128;
  palette[512 + 3] = 7;
  std::string path = local(write_test_file(".zrx", zrx_file({}, "4 2", palette, 4, {5, 3, 3, 9})));
  ASSERT_EQ(load(path), 0) << capture.last();
  EXPECT_EQ(palette_, palette);
  const uint8_t* indices = static_cast<const uint8_t*>(source_pixels);
  EXPECT_EQ(std::vector<uint8_t>(indices, indices + 8),
            (std::vector<uint8_t>{3, 3, 3, 3, 3, 9, 9, 9}));

  settings_.display_depth = 16;
  ASSERT_EQ(load(path), 0) << capture.last();
  const uint16_t* words = static_cast<const uint16_t*>(source_pixels);
  // Index 3 maps to (255,128,7), which gives 0x7E00; index 9 is black in this palette, which gives
  // 0.
  EXPECT_EQ(words[0], 0x7E00);
  EXPECT_EQ(words[7], 0);
}

TEST_F(Loading, FailedReadLeavesTheRendererAlone) {
  ReportCapture capture;
  // P5 is a greyscale magic number, which the reader refuses before the renderer is touched.
  std::string path = local(write_test_file(".ppm", bytes_of("P5\n1 1\n255\nx")));
  EXPECT_EQ(load(path), -1);
  EXPECT_EQ(capture.last(), "ppm: bogus magic number P5\n\n");
  EXPECT_TRUE(recording.calls.empty());
}

// The renderer answers 2 to SetViewAngles. Every call is still made, the load returns kLoadFatal
// instead of ending the process, and one message names the view direction.
TEST_F(Loading, RefusedInitialViewIsFatalAndLeavesTheEndToTheCaller) {
  ReportCapture capture;
  recording.view_result = 2;
  start_.tilt = 5;
  settings_.hfov = 70;
  settings_.vfov = 40;
  std::string path = ppm({"# lensangle 0.6"});
  EXPECT_EQ(load(path), kLoadFatal);  // returns: the caller ends the process
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"View out of range at view direction 0,0,1"});
  EXPECT_EQ(recording.calls, (Calls{"SetSource 4x2", "SetRenderMode 1", "SetFieldOfView 70 40",
                                    "SetViewAngles 0 0 0"}));
  // The tilt of 5 is replaced by the view the loader asked for.
  EXPECT_EQ(start_.tilt, 0.0f);  // the view it asked for, refused
  EXPECT_EQ(start_.mode, RENDER_ROWS);
}

TEST_F(Loading, At32BitsPicturesStayAtFullColour) {
  ReportCapture capture;
  settings_.display_depth = 32;
  ASSERT_EQ(load(ppm({})), 0) << capture.last();
  ASSERT_EQ(recording.source, source_pixels);
  const uint32_t* words = static_cast<const uint32_t*>(source_pixels);
  // At 32 bits each pixel is 0x00RRGGBB with the top byte zero; (10,20,30) becomes 0x0A141E.
  EXPECT_EQ(
      std::vector<uint32_t>(words, words + 8),
      (std::vector<uint32_t>{0xFF8007, 0, 0xFFFFFF, 0x0A141E, 0xFF8007, 0, 0xFFFFFF, 0x0A141E}));
  EXPECT_EQ(palette_, std::vector<uint8_t>(768, 0x33));

  // ZRJ: the decoded colours, not quantised and not cut to 5 bits.
  std::vector<uint8_t> grey(16 * 8 * 3, 77);
  auto zrj = bytes_of(header_text("ZRJPEG", {}, "16 8"));
  auto stream = jpeg_stream(grey, 16, 8);
  zrj.insert(zrj.end(), stream.begin(), stream.end());
  ASSERT_EQ(load(local(write_test_file(".zrj", zrj))), 0) << capture.last();
  words = static_cast<const uint32_t*>(source_pixels);
  for (int i = 0; i < 16 * 8; ++i) {
    ASSERT_EQ(words[i] >> 24, 0u) << i;
    // JPEG is lossy, so each channel of the grey 77 may be off by one.
    for (int shift : {0, 8, 16}) ASSERT_NEAR(int(words[i] >> shift & 0xFF), 77, 1) << i;
  }

  // ZRX: each index through the file's palette.
  std::vector<uint8_t> palette(768, 0);
  palette[3] = 255;
  palette[256 + 3] = 128;
  palette[512 + 3] = 7;
  palette[9] = 1;
  palette[256 + 9] = 2;
  palette[512 + 9] = 250;
  std::string path = local(write_test_file(".zrx", zrx_file({}, "4 2", palette, 4, {5, 3, 3, 9})));
  ASSERT_EQ(load(path), 0) << capture.last();
  EXPECT_EQ(palette_, palette);
  words = static_cast<const uint32_t*>(source_pixels);
  // Index 9 is (1,2,250) in this palette, which gives 0x0102FA.
  EXPECT_EQ(std::vector<uint32_t>(words, words + 8),
            (std::vector<uint32_t>{0xFF8007, 0xFF8007, 0xFF8007, 0xFF8007, 0xFF8007, 0x0102FA,
                                   0x0102FA, 0x0102FA}));
}

TEST_F(Loading, EquirectangularDescriptionReachesTheRenderer) {
  ReportCapture capture;
  // The four numbers after the keyword are the full width, the full height, the left of the crop
  // and the top of the crop.
  ASSERT_EQ(load(ppm({"# equirectangular 40 20 8 6"})), 0) << capture.last();
  EXPECT_EQ(recording.info.equirectangular, 1);
  EXPECT_EQ(recording.info.full_width, 40);
  EXPECT_EQ(recording.info.full_height, 20);
  EXPECT_EQ(recording.info.crop_left, 8);
  EXPECT_EQ(recording.info.crop_top, 6);
  EXPECT_EQ(start_.mode, RENDER_EXACT);
  // A crop the panorama cannot hold is the reader's failure.
  recording = RecordingRenderer();
  // Crop left 37 plus width 4 makes 41, beyond the full width of 40, so the reader refuses the
  // file and nothing reaches the renderer.
  EXPECT_EQ(load(ppm({"# equirectangular 40 20 37 6"})), -1);
  EXPECT_TRUE(recording.calls.empty());
}

TEST_F(Loading, PhotosOpenByTheirDescription) {
  const XmpProperties cropped = {{"ProjectionType", "equirectangular"},
                                 {"FullPanoWidthPixels", "400"},
                                 {"FullPanoHeightPixels", "200"},
                                 {"CroppedAreaLeftPixels", "100"},
                                 {"CroppedAreaTopPixels", "50"},
                                 {"CroppedAreaImageWidthPixels", "64"},
                                 {"CroppedAreaImageHeightPixels", "48"},
                                 {"InitialViewHeadingDegrees", "30"},
                                 {"PoseHeadingDegrees", "10"},
                                 {"InitialViewPitchDegrees", "15"},
                                 {"InitialHorizontalFOVDegrees", "80"}};
  PngOptions with_xmp;
  with_xmp.xmp = xmp_packet(cropped, XmpForm::elements);
  // 64 × 32 is exactly 2:1, so it needs no metadata. The crop picture uses an uppercase .PNG
  // extension and carries XMP, while the 60 × 40 picture is neither.
  const std::string whole = local(write_test_file(".jpg", jpeg_file(test_picture(64, 32), 64, 32)));
  const std::string crop =
      local(write_test_file(".PNG", png_file(test_picture(64, 48), 64, 48, with_xmp)));
  const std::string plain = local(write_test_file(".jpeg", jpeg_file(test_picture(60, 40), 60, 40)));

  ReportCapture capture;
  settings_.hfov = 60;
  settings_.vfov = 45;
  // Twice as wide as high: the whole sphere, straight ahead, the caller's field of view.
  ASSERT_EQ(load(whole), 0) << capture.last();
  EXPECT_EQ(recording.info.equirectangular, 1);
  // A full width of 0 means the picture is the whole panorama, not a crop.
  EXPECT_EQ(recording.info.full_width, 0);
  EXPECT_EQ(start_.mode, RENDER_EXACT);
  EXPECT_EQ(start_.hfov, 0);
  EXPECT_EQ(recording.calls.back(), "SetViewAngles 0 0 0");

  // The metadata: the crop and the start view (pan from the pose heading, pitch up is a
  // negative tilt), the vertical angle keeping the caller's shape.
  recording = RecordingRenderer();
  ASSERT_EQ(load(crop), 0) << capture.last();
  EXPECT_EQ(recording.info.full_width, 400);
  EXPECT_EQ(recording.info.crop_left, 100);
  EXPECT_EQ(recording.info.crop_top, 50);
  // The pan is the initial heading 30 minus the pose heading 10, giving 20.
  EXPECT_EQ(start_.pan, 20);
  EXPECT_EQ(start_.tilt, -15);
  EXPECT_EQ(start_.hfov, 80);
  // The shape is tan of half the caller's vertical angle (22.5) over tan of half its horizontal
  // angle (30). The new vertical angle is 2·atan(tan(80/2)·shape).
  const double shape = std::tan(22.5 * M_PI / 180) / std::tan(30 * M_PI / 180);
  EXPECT_NEAR(start_.vfov, 2 * std::atan(std::tan(40 * M_PI / 180) * shape) * 180 / M_PI, 1e-3);
  // The angles are logged as tilt, pan, then 0.
  EXPECT_EQ(recording.calls.back(), "SetViewAngles -15 20 0");

  // Neither: refused, naming the file and the way to describe it.
  recording = RecordingRenderer();
  EXPECT_EQ(load(plain), -1);
  EXPECT_EQ(capture.last().rfind(plain + " (60 x 40) is not described as a panorama", 0), 0u)
      << capture.last();
  EXPECT_NE(capture.last().find("zrxpack --fisheye, --cylinder or --equirectangular"),
            std::string::npos);
  EXPECT_TRUE(recording.calls.empty());

  // Other names keep the first-dot rule: fish.jpg.zrj reads as a "jpg" kind.
  EXPECT_EQ(load("fish.jpg.zrj"), -1);
  EXPECT_EQ(capture.last(), "File must be .PPM .ZRX, .ZRJ or .MOV");
}

#if ZRX_HAVE_MOVIE_WRITER
// Two grey Cinepak tiles of 16 x 8 make a 16 x 16 cylindrical picture. Each carries a full
// codebook: the media data must outweigh the movie atom after it for the walk to reach the tables.
TEST_F(Loading, MovieIsAlwaysACylinderLookingAhead) {
  using namespace qtvr_testing;
  ReportCapture capture;
  Track track;
  // Two 16 × 8 samples are expected to make one 16 × 16 source.
  track.descriptions = {Description{16, 8}};
  for (int j = 0; j < 2; ++j) {
    track.samples.push_back(
        frame(0, 16, 8,
              {strip(8, 16,
                     {whole_codebook(kV1Whole, std::vector<CvEntry>(256, grey(200, 200, 200, 200))),
                      v1_vectors(std::vector<uint8_t>(8, 0))})}));
  }
  std::string path = local(write_test_file(".mov", flat_movie({track})));
  for (int depth : {8, 16, 32}) {
    settings_.display_depth = depth;
    recording = RecordingRenderer();
    ASSERT_EQ(load(path), 0) << capture.last();
    // The movie selects grid mode and then cylinder, and the same call list is expected at every
    // depth.
    EXPECT_EQ(recording.calls, (Calls{"SetSource 16x16", "SetRenderMode 0", "SetRenderMode 2",
                                      "SetFieldOfView 50 37.5", "SetViewAngles 0 0 0"}));
    EXPECT_EQ(recording.info.cylinder, 1);
    EXPECT_EQ(recording.info.viewdir[0], 0.0f);
    EXPECT_EQ(recording.info.viewdir[2], 1.0f);
    if (depth == 8) {
      const uint8_t* indices = static_cast<const uint8_t*>(source_pixels);
      // At 8 bits the grey 200 becomes index 10, whose palette entry is 200 in all three planes.
      EXPECT_EQ(indices[0], 10);
      EXPECT_EQ(indices[255], 10);
      EXPECT_EQ(palette_[10], 200);
      EXPECT_EQ(palette_[256 + 10], 200);
      EXPECT_EQ(palette_[512 + 10], 200);
    } else if (depth == 16) {
      const uint16_t* words = static_cast<const uint16_t*>(source_pixels);
      EXPECT_EQ(words[0], rgb555(200, 200, 200));
      EXPECT_EQ(words[255], rgb555(200, 200, 200));
    } else {
      const uint32_t* words = static_cast<const uint32_t*>(source_pixels);
      EXPECT_EQ(words[0], 0xC8C8C8u);
      EXPECT_EQ(words[255], 0xC8C8C8u);
    }
  }
  // A movie after an equirectangular picture is a cylinder, nothing of the
  // earlier projection kept.
  ASSERT_EQ(load(ppm({"# equirectangular 40 20 8 6"})), 0) << capture.last();
  recording = RecordingRenderer();
  ASSERT_EQ(load(path), 0) << capture.last();
  EXPECT_EQ(recording.info.equirectangular, 0);
  EXPECT_EQ(recording.info.full_width, 0);
  EXPECT_EQ(recording.info.crop_left, 0);
  EXPECT_EQ(start_.mode, RENDER_CYLINDER);
}
#endif

// The movie reader's own message is shown, and nothing reaches the renderer.
TEST_F(Loading, MovieFailureIsTheReadersMessage) {
  ReportCapture capture;
  EXPECT_EQ(load("missing.mov"), -1);
  EXPECT_FALSE(capture.messages().empty());
  EXPECT_TRUE(recording.calls.empty());
}

}  // namespace
