// zrxrender end to end: synthetic panoramas written as zrxpack writes them,
// loaded and rendered by the tool in every mode; the view's centre must show
// the compass marker the view looks at.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "tools/zrxpack/pack.h"

namespace {

using Rgb = std::array<int, 3>;
const Rgb kNorth = {220, 30, 30}, kEast = {240, 210, 30}, kSouth = {200, 40, 200},
          kWest = {255, 140, 0};

std::string data_path(const std::string& name) {
  return std::string(ZRX_TEST_DATA_DIR) + "/" + name;
}

// The panoramas, made once for the whole suite.
class Zrxrender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const struct {
      SyntheticKind kind;
      int w, h;
      const char* name;
    } kinds[] = {{SyntheticKind::FISHEYE, 512, 512, "render_fisheye.zrx"},
                 {SyntheticKind::WIDE_FISHEYE, 512, 512, "render_wide.ppm"},
                 {SyntheticKind::CYLINDER, 1024, 512, "render_cylinder.zrj"},
                 {SyntheticKind::EQUIRECTANGULAR, 2048, 1024, "render_sphere.zrj"}};
    for (const auto& k : kinds) {
      PackPicture picture;
      synthetic_panorama(k.kind, k.w, k.h, &picture);
      // Tests run as parallel processes: write aside, then rename into place atomically.
      std::string aside = data_path(std::to_string(getpid()) + "_" + k.name);
      ASSERT_EQ(write_panorama(aside.c_str(), picture, false, 95), 1);
      ASSERT_EQ(std::rename(aside.c_str(), data_path(k.name).c_str()), 0);
    }
  }

  static int run(const std::string& arguments, std::string* output = nullptr) {
    std::string out_file = data_path("zrxrender_stdout_" + std::to_string(getpid()) + ".txt");
    // Run in the data folder, with the panoramas named as they are there.
    std::string command = std::string("cd ") + ZRX_TEST_DATA_DIR + " && " + ZRXRENDER_PATH + " " +
                          arguments + " >" + out_file + " 2>/dev/null";
    int status = std::system(command.c_str());
    if (output) {
      output->clear();
      if (FILE* f = std::fopen(out_file.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, f)) *output += buffer;
        std::fclose(f);
      }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Reads a P6 file written by the tool.
  static bool read_view(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxval = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && std::fgetc(f) == '\n';
    if (ok) {
      rgb->resize(size_t(*w) * *h * 3);
      ok = std::fread(rgb->data(), 1, rgb->size(), f) == rgb->size();
    }
    std::fclose(f);
    return ok;
  }

  static Rgb centre_of(const std::string& path) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(read_view(path, &w, &h, &rgb)) << path;
    if (rgb.empty()) return {-1, -1, -1};
    const uint8_t* p = &rgb[(size_t(h / 2) * w + w / 2) * 3];
    return {p[0], p[1], p[2]};
  }
};

void expect_near(const Rgb& got, const Rgb& want, const std::string& what) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], 24)
        << what << " channel " << c << " got " << got[0] << "," << got[1] << "," << got[2];
  }
}

struct ViewCase {
  const char* file;
  const char* options;
  Rgb centre;
};

TEST_F(Zrxrender, EachModeShowsTheMarkerAhead) {
  const ViewCase cases[] = {
      {"render_fisheye.zrx", "", kNorth},            // mode 0 chosen by the loader
      {"render_fisheye.zrx", "--mode 1", kNorth},    // rows
      {"render_fisheye.zrx", "--depth 16", kNorth},  // 16-bit grid
      {"render_wide.ppm", "", kNorth},               // mode 1 chosen (lens angle 0.9)
      {"render_wide.ppm", "--pan 90", kEast},        // far round the wide lens
      {"render_wide.ppm", "--pan -90 --depth 16 --filter", kWest},  // bilinear
      {"render_cylinder.zrj", "", kNorth},                          // mode 2 chosen (cylinder)
      {"render_cylinder.zrj", "--pan 90", kEast},
      {"render_cylinder.zrj", "--pan 180 --size 320x240", kSouth},
      {"render_cylinder.zrj", "--pan -90 --depth 16", kWest},  // across the seam
  };
  int n = 0;
  for (const ViewCase& c : cases) {
    std::string out = data_path("zrxrender_view_" + std::to_string(n++) + ".ppm");
    std::remove(out.c_str());
    std::string args = std::string(c.file) + " -o " + out + " " + c.options;
    ASSERT_EQ(run(args), 0) << args;
    expect_near(centre_of(out), c.centre, args);
  }
}

// An equirectangular panorama opens in the exact view; at 32 bits, with and
// without the filter, and at 8 and 16 bits, the marker looked at is at the
// centre. The fitted modes cannot show it and say so.
TEST_F(Zrxrender, TheExactViewShowsTheEquirectangularMarkers) {
  const ViewCase cases[] = {
      {"render_sphere.zrj", "--mode exact --depth 32", kNorth},
      {"render_sphere.zrj", "--mode exact --depth 32 --pan 90", kEast},
      {"render_sphere.zrj", "--mode 3 --depth 32 --filter --pan 180", kSouth},
      {"render_sphere.zrj", "--depth 32 --filter --pan -90 --size 1920x1080", kWest},
      {"render_sphere.zrj", "--depth 16 --filter --pan 90", kEast},
      {"render_sphere.zrj", "--pan 180", kSouth},  // 8 bits, the exact mode chosen by the loader
      {"render_fisheye.zrx", "--mode exact --depth 32 --filter", kNorth},
      {"render_cylinder.zrj", "--mode exact --depth 32 --pan 90", kEast},
  };
  int n = 0;
  for (const ViewCase& c : cases) {
    std::string out = data_path("zrxrender_exact_" + std::to_string(n++) + ".ppm");
    std::remove(out.c_str());
    std::string args = std::string(c.file) + " -o " + out + " " + c.options;
    ASSERT_EQ(run(args), 0) << args;
    expect_near(centre_of(out), c.centre, args);
  }
  const std::string out = data_path("zrxrender_exact_refused.ppm");
  EXPECT_EQ(run("render_sphere.zrj --mode 1 -o " + out), 1);
  EXPECT_EQ(run("render_sphere.zrj --mode 0 --depth 32 -o " + out), 1);
}

// At 32 bits the source keeps its 24-bit colour: --source-out writes the
// decoded picture as it is, and the view has colours a 5-bit channel cannot.
TEST_F(Zrxrender, ThirtyTwoBitsKeepTheFullColour) {
  PackPicture sphere;
  ASSERT_EQ(pack_read(data_path("render_sphere.zrj").c_str(), &sphere), 1);
  const std::string source = data_path("zrxrender_sphere_source.ppm");
  ASSERT_EQ(run("render_sphere.zrj --depth 32 --source-out " + source), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_view(source, &w, &h, &rgb));
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 1024);
  EXPECT_EQ(rgb, sphere.rgb);
  const std::string view = data_path("zrxrender_sphere_view.ppm");
  ASSERT_EQ(run("render_sphere.zrj --depth 32 --filter --tilt 20 -o " + view), 0);
  ASSERT_TRUE(read_view(view, &w, &h, &rgb));
  size_t low_bits = 0;
  for (uint8_t c : rgb) low_bits += (c & 7) != ((c >> 3) >> 2);
  EXPECT_GT(low_bits, rgb.size() / 4);
}

TEST_F(Zrxrender, ViewSizeAndPng) {
  std::string out = data_path("zrxrender_small.ppm");
  ASSERT_EQ(
      run(std::string("render_cylinder.zrj") + " --size 200x100 --hfov 70 --vfov 35 -o " + out), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_view(out, &w, &h, &rgb));
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  std::string png = data_path("zrxrender_view.PNG");
  ASSERT_EQ(run(std::string("render_fisheye.zrx") + " -o " + png), 0);
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char magic[8] = {};
  EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(magic + 1), 3), "PNG");
}

TEST_F(Zrxrender, SourceOutIsTheConvertedPicture) {
  // A ZRX source at 8 bits is its own indices through its own palette.
  PackPicture zrx;
  ASSERT_EQ(pack_read(data_path("render_fisheye.zrx").c_str(), &zrx), 1);
  std::string out = data_path("zrxrender_source.ppm");
  ASSERT_EQ(run(std::string("render_fisheye.zrx") + " --source-out " + out), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(read_view(out, &w, &h, &rgb));
  EXPECT_EQ(w, 512);
  EXPECT_EQ(rgb, zrx.rgb);
  // At 16 bits each channel keeps its top five bits, widened back.
  ASSERT_EQ(run(std::string("render_fisheye.zrx") + " --depth 16 --source-out " + out), 0);
  ASSERT_TRUE(read_view(out, &w, &h, &rgb));
  ASSERT_EQ(rgb.size(), zrx.rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) {
    int c = zrx.rgb[i] >> 3;
    ASSERT_EQ(rgb[i], (c << 3) | (c >> 2)) << i;
  }
}

TEST_F(Zrxrender, BenchPrintsTheFrameRate) {
  std::string output;
  ASSERT_EQ(run(std::string("render_cylinder.zrj") + " --bench 5", &output), 0);
  EXPECT_EQ(output.rfind("frames/sec: ", 0), 0u) << output;
  EXPECT_GT(std::atof(output.c_str() + 12), 0.0);
}

long file_size(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  return size;
}

TEST_F(Zrxrender, WritesTheFormatItsNameAsksFor) {
  const std::string low = data_path("zrxrender_low.jpg"), high = data_path("zrxrender_high.JPEG");
  ASSERT_EQ(run("render_cylinder.zrj --quality 10 -o " + low), 0);
  ASSERT_EQ(run("render_cylinder.zrj --quality 95 -o " + high), 0);
  for (const std::string& path : {low, high}) {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char magic[3] = {};
    EXPECT_EQ(std::fread(magic, 1, 3, f), 3u);
    std::fclose(f);
    EXPECT_EQ(magic[0], 0xFF) << path;
    EXPECT_EQ(magic[1], 0xD8) << path;
  }
  EXPECT_LT(file_size(low), file_size(high));

  // Anything else is refused before any work, and nothing is written.
  const std::string gif = data_path("zrxrender_view.gif");
  std::remove(gif.c_str());
  EXPECT_EQ(run("render_cylinder.zrj -o " + gif), 2);
  EXPECT_EQ(run("render_cylinder.zrj --source-out " + data_path("zrxrender_source")), 2);
  EXPECT_EQ(file_size(gif), -1);
  EXPECT_EQ(run("render_cylinder.zrj --quality 0 -o " + low), 2);
}

TEST_F(Zrxrender, FailuresExitNonZero) {
  std::string out = data_path("zrxrender_fail.ppm");
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run("--version"), 0);
  EXPECT_NE(run(""), 0);
  EXPECT_NE(run(std::string("render_fisheye.zrx")), 0);  // nothing to do
  EXPECT_NE(run(std::string("render_fisheye.zrx") + " --bogus -o " + out), 0);
  EXPECT_NE(run(std::string("render_fisheye.zrx") + " --depth 24 -o " + out), 0);
  EXPECT_NE(run(std::string("render_fisheye.zrx") + " --filter -o " + out), 0);
  EXPECT_NE(run(std::string("render_fisheye.zrx") + " --size 7681x100 -o " + out), 0);
  EXPECT_NE(run(std::string("render_fisheye.zrx") + " --hfov 180 -o " + out), 0);
  EXPECT_NE(run(std::string("missing.zrx") + " -o " + out), 0);
  EXPECT_NE(run(std::string("render_fisheye.txt") + " -o " + out), 0);
  // Looking behind a forward fisheye: the view is refused.
  EXPECT_NE(run(std::string("render_fisheye.zrx") + " --pan 180 -o " + out), 0);
}

// A panorama whose initial view the renderer refuses ends the tool as it ends
// the player: the loader's message alone and status 255, even with a view of
// its own asked for.
TEST_F(Zrxrender, RefusedInitialViewEndsAsThePlayerEnds) {
  PackPicture picture;
  synthetic_panorama(SyntheticKind::FISHEYE, 128, 128, &picture);
  picture.info.uorigin = picture.info.vorigin = 600;  // the lens centre far off the picture
  const std::string name = std::to_string(getpid()) + "_render_refused.zrx";
  ASSERT_EQ(write_panorama(data_path(name).c_str(), picture, false, 95), 1);
  const std::string err = data_path("zrxrender_refused_" + std::to_string(getpid()) + ".txt");
  const std::string command = std::string("cd ") + ZRX_TEST_DATA_DIR + " && " + ZRXRENDER_PATH +
                              " " + name + " --pan 10 -o " + data_path("zrxrender_refused.ppm") +
                              " >/dev/null 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::string text;
  if (FILE* f = std::fopen(err.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
    std::fclose(f);
  }
  EXPECT_NE(text.find("View out of range at view direction 0,0,1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Could not load file"), std::string::npos) << text;
  std::remove(data_path(name).c_str());
}

}  // namespace
