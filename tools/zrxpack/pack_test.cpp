/*
 * Tests the zrxpack library and command. Library tests build a PackPicture in memory, write it as
 * PPM, ZRX (compressed or plain) or ZRJ, read it back through pack_read, and compare the
 * description, links and pixels field by field. Other tests cover the run-length coder, the header
 * line builder and where the synthetic panorama generator puts its markers. Command tests run the
 * binary at ZRXPACK_PATH and check its exit status, its captured output and the files it leaves
 * behind. Tests that write files name them after the running test through test_path, so one test
 * cannot overwrite another's output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/report.h"
#include "sources/photo_test_files.h"
#include "tools/zrxpack/pack.h"

namespace {

// Builds a path under ZRX_TEST_DATA_DIR from the current suite name, test name and suffix. For
// example, suite PackRoundTrip, test PpmKeepsPixelsAndDescription and suffix .ppm give
// PackRoundTrip_PpmKeepsPixelsAndDescription.ppm. It must be called inside a running test, because
// current_test_info is dereferenced without a check.
std::string test_path(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterised test names contain '/', so slashes are replaced to keep the name a single path
  // component.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return std::string(ZRX_TEST_DATA_DIR) + "/" + name + suffix;
}

// Returns the tool's exit code, or -1 if it did not exit normally (for example, if a signal killed
// it). Arguments are pasted into the shell command unquoted, so test paths must not contain spaces
// or shell characters.
int run(const std::string& arguments) {
  std::string command = std::string(ZRXPACK_PATH) + " " + arguments + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exact equality on floats means a writer that prints too few digits fails here. On failure, the
// streamed index shows which array element differs.
void expect_same_description(const PanoramaInfo& a, const PanoramaInfo& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.viewdir[i], b.viewdir[i]) << "viewdir " << i;
  EXPECT_EQ(a.uorigin, b.uorigin);
  EXPECT_EQ(a.vorigin, b.vorigin);
  EXPECT_EQ(a.radius, b.radius);
  EXPECT_EQ(a.lensangle, b.lensangle);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a.lensfalloff[i], b.lensfalloff[i]) << "lensfalloff " << i;
    EXPECT_EQ(a.lensfn[i], b.lensfn[i]) << "lensfn " << i;
  }
  EXPECT_EQ(a.cylinder, b.cylinder);
}

// A picture whose description uses awkward values and links.
PackPicture awkward_picture(int width, int height) {
  // The values need many significant digits, and one is as small as 1e-7, so only a header that
  // keeps full float precision passes the exact comparisons.
  PackPicture p;
  p.info.width = width;
  p.info.height = height;
  p.info.viewdir[0] = 0.1f;
  p.info.viewdir[1] = -0.7071068f;
  p.info.viewdir[2] = 1e-7f;
  p.info.uorigin = 123.456f;
  p.info.vorigin = 0.3333333f;
  p.info.radius = 98765.43f;
  p.info.lensangle = 0.9f;
  const float falloff[6] = {0.2f, 0.3f, 0.5f, 0.55f, 0.8f, 0.85f};
  for (int i = 0; i < 6; ++i) {
    p.info.lensfalloff[i] = falloff[i];
    // Gives -1/3, -1/4 and so on down to -1/8; several of these have no exact binary form.
    p.info.lensfn[i] = -1.0f / (i + 3);
  }
  p.info.cylinder = 1;
  // Value-initialised, so unused name bytes and point slots are zero. The same object is reused
  // for the second link, which keeps the first link's two points but has count 0.
  PanoramaLink link{};
  std::strcpy(link.name, "door");
  link.count = 2;
  link.x[0] = 10;
  link.y[0] = -20;
  link.x[1] = 30;
  link.y[1] = 40;
  p.links.push_back(link);
  std::strcpy(link.name, "window");
  link.count = 0;
  p.links.push_back(link);
  // The fixed seed makes the pixels identical on every run.
  std::mt19937 random(7);
  p.rgb.resize(size_t(width) * height * 3);
  for (size_t i = 0; i < p.rgb.size(); i += 3) {
    // Runs of equal colours, some longer than 255, some crossing row ends.
    if (i == 0 || random() % 300 == 0) {
      // About one pixel in 300 starts a new random colour. Pixel 0 must start one, because it has
      // no earlier pixel to copy.
      for (int c = 0; c < 3; ++c) p.rgb[i + c] = static_cast<uint8_t>(random());
    } else {
      for (int c = 0; c < 3; ++c) p.rgb[i + c] = p.rgb[i - 3 + c];
    }
  }
  return p;
}

TEST(RleEncode, RoundTripsThroughTheDecoder) {
  std::vector<uint8_t> indices(5000);
  std::mt19937 random(3);
  for (size_t i = 0; i < indices.size(); ++i) {
    // The value changes on about one byte in 50 and otherwise repeats the previous one, so the
    // input mixes short and medium runs.
    indices[i] = i > 0 && random() % 50 != 0 ? indices[i - 1] : static_cast<uint8_t>(random());
  }
  std::fill(indices.begin() + 1000, indices.begin() + 1700, 9);  // a run over 255
  auto data = rle_encode(indices.data(), static_cast<int64_t>(indices.size()));
  // The encoding is read as byte pairs, and no pair may start with 0; the 700-byte run at offset
  // 1000 checks this.
  for (size_t i = 0; i < data.size(); i += 2) ASSERT_NE(data[i], 0);
  std::vector<uint8_t> out(indices.size());
  // rle_decode returns the number of bytes it produced, which must equal the input length exactly.
  EXPECT_EQ(rle_decode(data.data(), static_cast<int64_t>(data.size()), out.data(),
                       static_cast<int64_t>(out.size())),
            static_cast<int64_t>(indices.size()));
  EXPECT_EQ(out, indices);
}

TEST(PackRoundTrip, PpmKeepsPixelsAndDescription) {
  // A small odd size; write_ppm and pack_read return 1 on success.
  PackPicture in = awkward_picture(37, 11);
  std::string path = test_path(".ppm");
  ASSERT_EQ(write_ppm(path.c_str(), in), 1);
  PackPicture back;
  ASSERT_EQ(pack_read(path.c_str(), &back), 1);
  expect_same_description(in.info, back.info);
  // PPM keeps RGB unchanged, so the pixels must come back byte for byte.
  EXPECT_EQ(back.rgb, in.rgb);
  ASSERT_EQ(back.links.size(), 2u);
  EXPECT_STREQ(back.links[0].name, "door");
  EXPECT_EQ(back.links[0].count, 2);
  // Checks that a negative coordinate and a second point survive the text header.
  EXPECT_EQ(back.links[0].y[0], -20);
  EXPECT_EQ(back.links[0].x[1], 30);
  EXPECT_STREQ(back.links[1].name, "window");
}

TEST(PackRoundTrip, ZrxCompressedAndUncompressedGiveTheQuantisedIndices) {
  PackPicture in = awkward_picture(64, 40);
  std::vector<uint8_t> palette(768), indices(64 * 40);
  // The expected quantisation is computed here; the writer must give the same indices and palette
  // in both storage forms.
  convert_to_indices(in.rgb.data(), 64 * 40, 3, palette.data(), indices.data());
  // Both forms go through the same reader, which must tell them apart by itself.
  for (bool uncompressed : {false, true}) {
    std::string path = test_path(uncompressed ? "_plain.zrx" : ".zrx");
    ASSERT_EQ(write_zrx(path.c_str(), in, uncompressed), 1);
    PackPicture back;
    ASSERT_EQ(pack_read(path.c_str(), &back), 1) << uncompressed;
    expect_same_description(in.info, back.info);
    EXPECT_EQ(back.indices, indices);
    EXPECT_EQ(back.palette, palette);
    EXPECT_EQ(back.links.size(), 2u);
  }
  EXPECT_EQ(zrx_uncompressed, 0);  // reading never leaves the sticky flag behind
}

TEST(PackRoundTrip, ZrjIsCloseAndKeepsTheDescription) {
  PackPicture in;
  synthetic_panorama(SyntheticKind::CYLINDER, 256, 128, &in);
  std::string path = test_path(".zrj");
  // ZRJ is lossy, so pixels are judged by their mean absolute error, not by equality.
  ASSERT_EQ(write_zrj(path.c_str(), in, 95), 1);
  PackPicture back;
  ASSERT_EQ(pack_read(path.c_str(), &back), 1);
  expect_same_description(in.info, back.info);
  ASSERT_EQ(back.rgb.size(), in.rgb.size());
  double error = 0;
  // The bytes are promoted to int before subtracting, so std::abs sees the negative differences.
  for (size_t i = 0; i < in.rgb.size(); ++i) error += std::abs(back.rgb[i] - in.rgb[i]);
  EXPECT_LT(error / in.rgb.size(), 5.0);  // sharp coloured lines cost a little under 4:2:0
}

TEST(PackRoundTrip, OverLongHeaderLineIsRefused) {
  // Collects the reported messages, so the test can inspect the last one.
  ReportCapture capture;
  PackPicture in = awkward_picture(4, 4);
  // Six values printed at this precision make the lensfalloff line longer than a header line may
  // be, so write_ppm must return 0.
  for (float& f : in.info.lensfalloff) f = -1.2345678e-30f;
  EXPECT_EQ(write_ppm(test_path(".ppm").c_str(), in), 0);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(capture.last().rfind("zrxpack: header line too long: # lensfalloff", 0), 0u);
}

TEST(Synthetic, GeometryAndRecognisableCentre) {
  PackPicture fisheye;
  synthetic_panorama(SyntheticKind::WIDE_FISHEYE, 256, 256, &fisheye);
  // For a 256x256 fisheye, the origin is the centre (128,128) and the radius is under half the
  // side.
  EXPECT_EQ(fisheye.info.uorigin, 128.0f);
  EXPECT_EQ(fisheye.info.vorigin, 128.0f);
  EXPECT_EQ(fisheye.info.lensangle, 0.9f);
  EXPECT_EQ(fisheye.info.cylinder, 0);
  EXPECT_LT(fisheye.info.radius, 128.0f);
  // The lens axis looks at the red north marker; the corners lie outside the circle.
  const uint8_t* centre = &fisheye.rgb[(128 * 256 + 128) * 3];
  EXPECT_EQ(centre[0], 220);
  EXPECT_EQ(centre[1], 30);
  // This is the red byte of the top-left corner, which lies outside the circle.
  EXPECT_EQ(fisheye.rgb[0], 0);

  PackPicture strip;
  synthetic_panorama(SyntheticKind::CYLINDER, 512, 256, &strip);
  EXPECT_EQ(strip.info.cylinder, 1);
  // Columns follow the angle from +x towards +z: east (+x) in the middle, ahead (north) at
  // three quarters of the width, west at the seam, all on the middle row (the horizon).
  const uint8_t* north = &strip.rgb[(128 * 512 + 384) * 3];
  EXPECT_EQ(north[0], 220);
  const uint8_t* east = &strip.rgb[(128 * 512 + 256) * 3];
  EXPECT_EQ(east[0], 240);
  EXPECT_EQ(east[1], 210);
  const uint8_t* west = &strip.rgb[(128 * 512 + 0) * 3];
  EXPECT_EQ(west[0], 255);
  EXPECT_EQ(west[1], 140);
}

TEST(Synthetic, EquirectangularMarkersSitWhereTheProjectionPutsThem) {
  PackPicture sphere;
  synthetic_panorama(SyntheticKind::EQUIRECTANGULAR, 720, 360, &sphere);
  EXPECT_EQ(sphere.info.equirectangular, 1);
  EXPECT_EQ(sphere.info.cylinder, 0);
  EXPECT_EQ(sphere.info.full_width, 0);  // the whole panorama
  // Column (azimuth / 360 + 1/2) x 720 - 1/2 on the horizon row (179.5): north ahead at
  // the centre, east (turning right) at larger columns, south at the seam.
  auto pixel = [&](int c, int r) { return &sphere.rgb[(size_t(r) * 720 + c) * 3]; };
  // Worked from the formula: north (azimuth 0) gives column 359.5, checked at 360; east (90) gives
  // 539.5, checked at 540; west (-90) gives 179.5, checked at 180. South is split by the seam, so
  // columns 0 and 719 hold the same colour.
  const struct {
    int column;
    uint8_t red, green;
  } markers[] = {{360, 220, 30}, {540, 240, 210}, {0, 200, 40}, {719, 200, 40}, {180, 255, 140}};
  for (const auto& m : markers) {
    // Each marker is checked on row 175, just above the horizon row.
    EXPECT_EQ(pixel(m.column, 175)[0], m.red) << "column " << m.column;
    EXPECT_EQ(pixel(m.column, 175)[1], m.green) << "column " << m.column;
  }
  // Up is the top: bluish sky just above the horizon row, green ground just below it.
  EXPECT_GT(pixel(100, 170)[2], pixel(100, 170)[1]);
  EXPECT_GT(pixel(100, 190)[1], pixel(100, 190)[2]);
}

TEST(PackRoundTrip, EquirectangularKeywordWholeOrCropped) {
  PackPicture picture;
  picture.info.width = 400;
  picture.info.height = 100;
  picture.info.equirectangular = 1;
  std::vector<std::string> lines;
  // With full_width 0, the keyword is written bare, meaning the whole panorama.
  ASSERT_TRUE(header_lines(picture.info, {}, false, &lines));
  EXPECT_EQ(lines.back(), "# equirectangular");
  picture.info.full_width = 4000;
  picture.info.full_height = 2000;
  picture.info.crop_left = 12;
  picture.info.crop_top = 900;
  // Once a full size is set, the line carries full width, full height, crop left and crop top, in
  // that order.
  ASSERT_TRUE(header_lines(picture.info, {}, false, &lines));
  EXPECT_EQ(lines.back(), "# equirectangular 4000 2000 12 900");
}

TEST(ZrxpackCommand, HelpVersionAndBadUse) {
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run("--version"), 0);
  // Running with no arguments is a usage error.
  EXPECT_NE(run(""), 0);
  EXPECT_NE(run("--bogus a.ppm b.zrx"), 0);
  // Each of these must fail: an unknown synthetic kind, a .gif output, quality 0, three falloff
  // values instead of six, and a missing input file.
  EXPECT_NE(run("--synthetic sphere " + test_path(".zrx")), 0);
  EXPECT_NE(run("--synthetic fisheye " + test_path(".gif")), 0);
  EXPECT_NE(run("--quality 0 --synthetic fisheye " + test_path(".zrj")), 0);
  EXPECT_NE(run("--lensfalloff 1 2 3 --synthetic fisheye " + test_path(".zrx")), 0);
  EXPECT_NE(run(test_path("_missing.ppm") + " " + test_path(".zrx")), 0);
  // A crop must be four numbers that fit the picture inside the panorama.
  EXPECT_NE(run("--synthetic equirectangular --size 64x32 --equirectangular 100,50,0 " +
                test_path(".ppm")),
            0);
  // A crop left of 40 with a 64-wide picture needs 104 columns, more than the full width of 100,
  // so it is refused.
  EXPECT_NE(run("--synthetic equirectangular --size 64x32 --equirectangular 100,50,40,0 " +
                test_path(".ppm")),
            0);
  // --cylinder is refused together with --equirectangular.
  EXPECT_NE(run("--synthetic equirectangular --size 64x32 --cylinder --equirectangular " +
                test_path(".ppm")),
            0);
  // The largest offsets that fit: 36+64=100 and 18+32=50.
  EXPECT_EQ(run("--synthetic equirectangular --size 64x32 --equirectangular 100,50,36,18 " +
                test_path(".ppm")),
            0);
}

TEST(ZrxpackCommand, SyntheticThenConvertWithOverrides) {
  std::string zrx = test_path(".zrx");
  // A 96x64 synthetic fisheye should have its origin at column 48 and lens angle 0.5.
  ASSERT_EQ(run("--synthetic fisheye --size 96x64 " + zrx), 0);
  PackPicture first;
  ASSERT_EQ(pack_read(zrx.c_str(), &first), 1);
  EXPECT_EQ(first.info.width, 96);
  EXPECT_EQ(first.info.height, 64);
  EXPECT_EQ(first.info.uorigin, 48.0f);
  EXPECT_EQ(first.info.lensangle, 0.5f);

  // ZRX to ZRX keeps indices and palette; options change only their fields.
  std::string again = test_path("_again.zrx");
  // uorigin is not given here, so the value read from the first file must carry over.
  ASSERT_EQ(run(zrx + " " + again +
                " --radius 20.5 --viewdir 0 -1 0 --lensfalloff 0.2 0.3 0.5 0.55 0.8 0.85"
                " --link door 1,2 -3,4 --cylinder"),
            0);
  PackPicture second;
  ASSERT_EQ(pack_read(again.c_str(), &second), 1);
  EXPECT_EQ(second.indices, first.indices);
  EXPECT_EQ(second.palette, first.palette);
  EXPECT_EQ(second.info.radius, 20.5f);
  EXPECT_EQ(second.info.uorigin, 48.0f);
  EXPECT_EQ(second.info.viewdir[1], -1.0f);
  EXPECT_EQ(second.info.lensfalloff[3], 0.55f);
  EXPECT_EQ(second.info.cylinder, 1);
  ASSERT_EQ(second.links.size(), 1u);
  EXPECT_EQ(second.links[0].count, 2);
  EXPECT_EQ(second.links[0].x[1], -3);

  // To PPM and back: the pixels are the palette colours of the indices.
  std::string ppm = test_path(".ppm");
  // Converting ZRX to PPM expands the indices through the palette, so third.rgb must equal the rgb
  // that pack_read produced for the ZRX file.
  ASSERT_EQ(run(again + " " + ppm), 0);
  PackPicture third;
  ASSERT_EQ(pack_read(ppm.c_str(), &third), 1);
  EXPECT_EQ(third.rgb, second.rgb);
  EXPECT_EQ(third.info.radius, 20.5f);
}

// A plain P6 picture (no panorama keywords) whose column c has red c.
std::string plain_strip(const std::string& path, int width, int height) {
  // Each pixel's green byte is its row, and blue is 7. Values are cast to uint8_t, so widths over
  // 256 would wrap.
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const uint8_t rgb[3] = {static_cast<uint8_t>(c), static_cast<uint8_t>(r), 7};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  std::fclose(f);
  return path;
}

TEST(ZrxpackCommand, RefusesWhatTheViewerCouldNotShow) {
  const std::string plain = plain_strip(test_path("_plain.ppm"), 64, 32);
  const std::string out = test_path(".zrj");
  // Each case pairs the arguments with the start of the message expected after the "ZRX Error: "
  // prefix. The lensangle cases and the final accepted run show that the lens angle must lie above
  // 0 and at most 1.
  const struct {
    std::string arguments;
    std::string message_start;
  } cases[] = {
      {plain + " " + out, "zrxpack: " + plain + " is a plain picture"},
      {plain + " " + test_path(".jpg.zrj") + " --cylinder", "zrxpack: the viewer would refuse"},
      {plain + " " + test_path("_v.2.zrj") + " --cylinder", "zrxpack: the viewer would refuse"},
      {plain + " " + out + " --uorigin 32 --vorigin 16 --radius 0", "zrxpack: --radius must"},
      {plain + " " + out + " --uorigin 32 --vorigin 16 --radius 72", "zrxpack: --radius must"},
      {plain + " " + out + " --uorigin 65 --vorigin 16 --radius 16", "zrxpack: --uorigin must"},
      {plain + " " + out + " --uorigin 32 --vorigin -1 --radius 16", "zrxpack: --vorigin must"},
      {plain + " " + out + " --uorigin 32 --vorigin 16 --radius 16 --lensangle -1",
       "zrxpack: --lensangle must"},
      {plain + " " + out + " --uorigin 32 --vorigin 16 --radius 16 --lensangle 0",
       "zrxpack: --lensangle must"},
      {plain + " " + out + " --uorigin 32 --vorigin 16 --radius 16 --lensangle 1.01",
       "zrxpack: --lensangle must"},
  };
  // Stderr is merged into the pipe. Only the first 511 bytes are read, which is enough for the
  // message start.
  for (const auto& c : cases) {
    std::string command = std::string(ZRXPACK_PATH) + " " + c.arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char text[512] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, pipe);
    text[n] = 0;
    int status = pclose(pipe);
    // Exit status 2 marks a refused request.
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.arguments;
    EXPECT_EQ(std::string(text).rfind("ZRX Error: " + c.message_start, 0), 0u)
        << c.arguments << ": " << text;
  }
  // The edges of the accepted ranges: a lens circle larger than the picture (full-frame
  // fisheyes) and a 360-degree lens.
  EXPECT_EQ(run(plain + " " + out + " --uorigin 0 --vorigin 32 --radius 71.5 --lensangle 1"), 0);
}

TEST(ZrxpackCommand, PlainStripBecomesRightReadingCylinder) {
  const int width = 64;
  const std::string plain = plain_strip(test_path("_plain.ppm"), width, 8);
  const std::string out = test_path(".ppm");
  ASSERT_EQ(run(plain + " " + out + " --cylinder"), 0);
  PackPicture stored;
  ASSERT_EQ(pack_read(out.c_str(), &stored), 1);
  EXPECT_EQ(stored.info.cylinder, 1);
  // The viewer looks ahead at stored column 3/4 width and turns right towards smaller
  // columns: there the photo's middle, then what lies to its right.
  for (int k = -20; k <= 20; ++k) {
    // With width 64: k=0 checks column 48 for red 32, the photo's middle, and k=5 checks column 43
    // for red 37.
    int column = 3 * width / 4 - k;
    // Only row 0 is checked, and only its red byte, which equals the source column.
    EXPECT_EQ(stored.rgb[size_t(column) * 3], width / 2 + k) << "turned " << k << " columns";
  }
  // A panorama file is already in the viewer's layout: converting it again keeps it.
  const std::string again = test_path("_again.ppm");
  // Converting an already laid-out panorama with --cylinder must leave its pixels unchanged.
  ASSERT_EQ(run(out + " " + again + " --cylinder"), 0);
  PackPicture kept;
  ASSERT_EQ(pack_read(again.c_str(), &kept), 1);
  EXPECT_EQ(kept.rgb, stored.rgb);
}

// Runs zrxpack, returning its status and what it printed on both streams.
int run_output(const std::string& arguments, std::string* text) {
  std::string command = std::string(ZRXPACK_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // Returns -1 if the shell could not be started.
  if (!pipe) return -1;
  char buffer[512];
  text->clear();
  while (std::fgets(buffer, sizeof buffer, pipe)) *text += buffer;
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the bytes to the path, replacing any earlier file.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(ZrxpackCommand, PhotosAreDescribedOrRefused) {
  // A fisheye photograph: the synthetic lens picture as a camera would save it.
  PackPicture fisheye;
  synthetic_panorama(SyntheticKind::FISHEYE, 320, 240, &fisheye);
  const std::string fish = test_path("_fish.jpg");
  // The synthetic fisheye is encoded as a JPEG, so the tool must find the lens circle in a lossy
  // photo.
  write_file(fish, jpeg_file(fisheye.rgb, 320, 240));
  const std::string fish_out = test_path("_fish.zrj");
  std::string text;
  ASSERT_EQ(run_output(fish + " " + fish_out + " --fisheye", &text), 0) << text;
  EXPECT_NE(text.find("zrxpack: lens circle found: centre"), std::string::npos) << text;
  PackPicture packed;
  ASSERT_EQ(pack_read(fish_out.c_str(), &packed), 1);
  // The found radius and centre must lie within 1% of the radius used to draw the picture.
  EXPECT_NEAR(packed.info.radius, fisheye.info.radius, 0.01 * fisheye.info.radius);
  EXPECT_NEAR(packed.info.uorigin, fisheye.info.uorigin, 0.01 * fisheye.info.radius);
  EXPECT_NEAR(packed.info.vorigin, fisheye.info.vorigin, 0.01 * fisheye.info.radius);
  // Without --lensangle, 0.5 is expected.
  EXPECT_EQ(packed.info.lensangle, 0.5f);
  // Given values win over the ones found.
  ASSERT_EQ(run_output(fish + " " + fish_out + " --fisheye --radius 100 --lensangle 0.6", &text),
            0);
  ASSERT_EQ(pack_read(fish_out.c_str(), &packed), 1);
  EXPECT_EQ(packed.info.radius, 100.0f);
  EXPECT_EQ(packed.info.lensangle, 0.6f);

  // An ordinary photo: refused without a description, and it has no lens circle.
  const std::string photo = test_path("_photo.png");
  write_file(photo, png_file(test_picture(90, 60), 90, 60));
  // Status 2 means refused for lacking a description; with --fisheye, status 1 means the circle
  // search failed.
  EXPECT_EQ(run_output(photo + " " + test_path("_photo.zrj"), &text), 2);
  EXPECT_NE(text.find("is a plain picture"), std::string::npos) << text;
  EXPECT_EQ(run_output(photo + " " + test_path("_photo.zrj") + " --fisheye", &text), 1);
  EXPECT_NE(text.find("zrxpack: no lens circle found in " + photo), std::string::npos) << text;

  // Photo-sphere metadata describe a crop by themselves; twice as wide as high is the
  // whole sphere.
  JpegOptions with_xmp;
  // The metadata describe a 90x60 crop at left 30, top 40 of a 360x180 sphere.
  with_xmp.xmp = xmp_packet({{"ProjectionType", "equirectangular"},
                             {"FullPanoWidthPixels", "360"},
                             {"FullPanoHeightPixels", "180"},
                             {"CroppedAreaLeftPixels", "30"},
                             {"CroppedAreaTopPixels", "40"},
                             {"CroppedAreaImageWidthPixels", "90"},
                             {"CroppedAreaImageHeightPixels", "60"}},
                            XmpForm::attributes);
  const std::string sphere = test_path("_sphere.jpeg");
  write_file(sphere, jpeg_file(test_picture(90, 60), 90, 60, with_xmp));
  ASSERT_EQ(run_output(sphere + " " + test_path("_sphere.ppm"), &text), 0) << text;
  ASSERT_EQ(pack_read(test_path("_sphere.ppm").c_str(), &packed), 1);
  EXPECT_EQ(packed.info.equirectangular, 1);
  EXPECT_EQ(packed.info.full_width, 360);
  EXPECT_EQ(packed.info.crop_top, 40);
  const std::string wide = test_path("_wide.png");
  write_file(wide, png_file(test_picture(80, 40), 80, 40));
  ASSERT_EQ(run_output(wide + " " + test_path("_wide.ppm"), &text), 0) << text;
  ASSERT_EQ(pack_read(test_path("_wide.ppm").c_str(), &packed), 1);
  EXPECT_EQ(packed.info.equirectangular, 1);
  // full_width 0 means no crop: the whole sphere.
  EXPECT_EQ(packed.info.full_width, 0);
}

}  // namespace
