// Whole frames of a table of views, compared by checksum with the frames the
// renderer drew when the table was made. Any change to the per-view planning
// or the per-frame stepping that moves one pixel shows here, in every mode,
// pixel size and filter, on a fisheye and a cylinder (across its seam too),
// flipped and rolled, with rows that need the guard, and with a source and a
// mode that do not match (a player can switch modes under any picture).
//
// Set ZRX_PRINT_FRAMES=1 to print the table's measured columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/report.h"
#include "render/render.h"
#include "render/render_internal.h"

namespace {

enum class Source { FISHEYE, FISHEYE_CURVE, FISHEYE_WIDE, CYLINDER };

struct FrameCase {
  const char* name;
  Source source;
  uint8_t mode;
  int bits;
  uint8_t filter;
  uint8_t flip;
  int32_t rows, cols;
  float tilt, pan, roll;
  float hfov, vfov;
  bool mode_first;  // the mode is chosen before the picture is installed
  // Measured: the results of the start view and the view (start x 10 + view),
  // the frame's checksum, its statistics and the messages it showed.
  int view_results;
  uint64_t checksum;
  int32_t guarded_rows, clamped_entries;
  size_t messages;
};

PanoramaInfo info_of(Source source) {
  PanoramaInfo info;
  if (source == Source::CYLINDER) {
    info.width = 512;
    info.height = 128;
    info.cylinder = 1;
    return info;
  }
  info.width = info.height = 256;
  info.uorigin = 128.0f;
  info.vorigin = 127.5f;
  info.radius = 120.0f;
  if (source == Source::FISHEYE_CURVE) {
    info.lensfalloff[1] = 0.3f;
    info.lensfalloff[3] = 0.56f;
  }
  // A lens circle larger than the picture: accepted views reach past its edge.
  if (source == Source::FISHEYE_WIDE) info.lensangle = 0.62f, info.radius = 150.0f;
  return info;
}

// Pixels that differ from their neighbours in every bit, so that a tap moved
// by one pixel changes the checksum.
struct Pictures {
  std::vector<uint8_t> fisheye8, cylinder8;
  std::vector<uint16_t> fisheye16, cylinder16;
  Pictures() {
    auto fill8 = [](std::vector<uint8_t>& p, size_t n) {
      p.resize(n);
      for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    };
    auto fill16 = [](std::vector<uint16_t>& p, size_t n) {
      p.resize(n);
      for (size_t i = 0; i < n; i++) p[i] = static_cast<uint16_t>((i * 2654435761u >> 7) & 0x7fff);
    };
    fill8(fisheye8, 256 * 256);
    fill16(fisheye16, 256 * 256);
    fill8(cylinder8, 512 * 128);
    fill16(cylinder16, 512 * 128);
  }
  const void* of(Source source, int bits) const {
    bool cylinder = source == Source::CYLINDER;
    if (bits == 8) return cylinder ? cylinder8.data() : fisheye8.data();
    return cylinder ? static_cast<const void*>(cylinder16.data()) : fisheye16.data();
  }
};

uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3u;
  return h;
}

constexpr Source F = Source::FISHEYE, FC = Source::FISHEYE_CURVE, FW = Source::FISHEYE_WIDE,
                 C = Source::CYLINDER;

// name, source, mode, bits, filter, flip, rows, cols, tilt, pan, roll, hfov, vfov, mode first;
// view results, checksum, guarded rows, clamped entries, messages.
const FrameCase kCases[] = {
    {"grid 8", F, 0, 8, 0, 0, 61, 97, 10, 20, 0, 90, 60, false, 0, 0xdca9740dbf26657c, 0, 0, 0},
    {"grid 16 flipped", F, 0, 16, 0, 1, 61, 97, -15, 30, 0, 70, 50, false, 0, 0xf2a25dbe47777536, 0,
     0, 0},
    {"grid 16 rolled curve", FC, 0, 16, 0, 0, 48, 64, 5, -25, 30, 60, 45, false, 0,
     0x885f4e8a2424424f, 0, 0, 0},
    {"grid 8 near the rim", F, 0, 8, 1, 0, 120, 160, 55, 0, 0, 50, 37.5f, false, 0,
     0x765b2008589e4483, 0, 0, 0},
    {"grid 16 refused view", F, 0, 16, 0, 0, 40, 50, 100, 0, 0, 90, 60, false, 2,
     0x9d8dc8c438625915, 0, 0, 0},
    {"grid 8 past the picture", FW, 0, 8, 0, 0, 50, 70, 60, 30, 0, 90, 60, false, 2,
     0x21be1b1a91017a60, 0, 0, 0},
    {"grid 16 past the picture", FW, 0, 16, 0, 1, 50, 70, -45, -45, 10, 90, 60, false, 2,
     0xc0f79b172dcf9065, 0, 0, 0},
    {"rows 8 past the picture", FW, 1, 8, 0, 0, 50, 70, 60, 30, 0, 90, 60, false, 0,
     0xd1d4b1caf9dcfeeb, 3, 0, 0},
    {"rows 16 past the picture", FW, 1, 16, 0, 1, 50, 70, -45, -45, 10, 90, 60, false, 0,
     0xf4233e1bc58951b2, 0, 0, 0},
    {"rows 16 bilinear past the picture", FW, 1, 16, 1, 0, 50, 70, 60, 30, 0, 90, 60, false, 0,
     0xaf395de59a1d17d0, 4, 0, 0},
    {"rows 8", F, 1, 8, 0, 0, 61, 97, 10, 20, 0, 90, 60, false, 0, 0x69cca8e4d27a88ca, 0, 0, 0},
    {"rows 8 filter ignored", F, 1, 8, 1, 1, 61, 97, 10, 20, 15, 90, 60, false, 0,
     0x24bb6a6dc81fbe6b, 0, 0, 0},
    {"rows 16 rolled", F, 1, 16, 0, 0, 50, 77, -20, 40, -35, 80, 55, false, 0, 0xc61bc27d6734972d,
     0, 0, 0},
    {"rows 16 bilinear flipped", F, 1, 16, 1, 1, 57, 83, 12, -8, 0, 90, 60, false, 0,
     0x4ef092d1c9106345, 0, 0, 0},
    {"rows 16 bilinear curve", FC, 1, 16, 1, 0, 33, 40, 25, 25, 10, 60, 40, false, 0,
     0xca6e5bc312928bdb, 0, 0, 0},
    {"rows 16 bilinear wide lens", FW, 1, 16, 1, 0, 40, 64, 70, 10, 5, 90, 60, false, 0,
     0x0143e916b15aca20, 8, 0, 0},
    {"rows 8 wide lens rim", FW, 1, 8, 0, 0, 40, 64, 95, 0, 0, 90, 60, false, 2, 0xbbc3fcd33a163ba2,
     0, 0, 0},
    {"rows 16 near the rim", F, 1, 16, 0, 0, 64, 96, 60, 0, 20, 70, 50, false, 0,
     0x4dd1b0ff070514b8, 0, 0, 0},
    {"rows 16 bilinear near the rim", F, 1, 16, 1, 0, 64, 96, 60, 0, 20, 70, 50, false, 0,
     0xf140c2fbcf1889ee, 0, 0, 0},
    {"rows one pixel", F, 1, 16, 1, 0, 1, 1, 5, 5, 0, 90, 60, false, 0, 0x0ae7e207b738932f, 0, 0,
     0},
    {"rows one row", F, 1, 8, 0, 0, 1, 200, 5, 5, 0, 90, 60, false, 0, 0x99327e29e2bcaf26, 0, 0, 0},
    {"rows mode first", F, 1, 16, 1, 0, 17, 31, 3, -3, 3, 90, 60, true, 0, 0xce90e19b0189edb4, 0, 0,
     0},
    {"cylinder 8", C, 2, 8, 0, 0, 61, 97, 5, 30, 0, 90, 60, false, 0, 0x2a06e588ebbf983d, 0, 0, 0},
    {"cylinder 16", C, 2, 16, 0, 0, 61, 97, -5, 100, 0, 90, 60, false, 0, 0xf0fe73bf9cff6dd1, 0, 0,
     0},
    {"cylinder 16 bilinear", C, 2, 16, 1, 0, 61, 97, 5, 30, 10, 90, 60, false, 0,
     0xf8290c6b5bdcf8d8, 0, 0, 0},
    {"cylinder 8 seam", C, 2, 8, 0, 0, 61, 97, 0, -90, 0, 90, 60, false, 0, 0xfc882e2611ff9854, 0,
     0, 0},
    {"cylinder 16 seam rolled", C, 2, 16, 0, 0, 61, 97, 3, -85, 12, 90, 60, false, 0,
     0x80bb7a85295b6f1a, 0, 0, 0},
    {"cylinder 16 bilinear seam", C, 2, 16, 1, 0, 72, 100, 0, -90, 0, 100, 70, false, 0,
     0x15d2c289bea21201, 0, 0, 0},
    {"cylinder 16 bilinear seam flipped", C, 2, 16, 1, 1, 72, 100, -4, -95, -8, 100, 70, false, 2,
     0x16160fb509d9b68f, 0, 0, 0},
    {"cylinder 16 bilinear other seam side", C, 2, 16, 1, 0, 48, 80, 2, 90, 0, 100, 70, false, 0,
     0xae70633af4a643fd, 0, 0, 0},
    {"cylinder 8 tilted out", C, 2, 8, 0, 0, 61, 97, 24, 30, 25, 90, 60, false, 0,
     0x9dadb86120ea62fe, 0, 0, 0},
    {"cylinder 16 bilinear tilted out", C, 2, 16, 1, 0, 61, 97, 24, 30, 25, 90, 60, false, 0,
     0x81c338bf8ab8ff81, 0, 0, 0},
    {"cylinder mode first", C, 2, 16, 1, 0, 19, 45, 0, -90, 0, 90, 60, true, 0, 0x02cc15c4bc88f791,
     0, 0, 0},
    {"cylinder picture in rows mode", C, 1, 16, 1, 0, 30, 40, 0, 0, 0, 20, 15, false, 0,
     0x89290f58593c8ea5, 30, 0, 0},
    {"cylinder picture in grid mode", C, 0, 8, 0, 0, 30, 40, 0, 0, 0, 20, 15, false, 22,
     0x74b4429a2fdd70e5, 0, 0, 0},
    {"fisheye in cylinder mode", F, 2, 8, 0, 0, 30, 40, 0, 20, 0, 90, 60, false, 0,
     0x60bf788e96b1bd70, 0, 0, 0},
    {"fisheye in cylinder mode bilinear", F, 2, 16, 1, 0, 30, 40, 0, 20, 0, 90, 60, false, 0,
     0x6b46cb7c785e8d58, 0, 0, 0},
};

TEST(Frames, TableOfViewsDrawsTheSameFrames) {
  const Pictures pictures;
  const bool print = std::getenv("ZRX_PRINT_FRAMES") != nullptr;
  std::vector<uint8_t> destination;
  for (const FrameCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ReportCapture capture;
    reset_renderer_state();
    ASSERT_EQ(ZRXInitialize(c.rows, c.cols, c.flip), 0);
    const PanoramaInfo info = info_of(c.source);
    if (c.mode_first) {
      ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
    }
    ASSERT_EQ(ZRXSetSource(pictures.of(c.source, c.bits), info), 0);
    ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
    ASSERT_EQ(ZRXSetFieldOfView(c.hfov, c.vfov), 0);
    destination.assign(static_cast<size_t>(c.rows) * c.cols * (c.bits / 8), 0);
    ASSERT_EQ(ZRXSetDestination(destination.data(), c.bits), 0);
    // A view every case accepts first, so that a refused view leaves a known one.
    const float start = c.source == Source::CYLINDER ? 0.0f : 1.0f;
    const int start_result = ZRXSetViewAngles(start, start, 0.0f);
    const int view_results = start_result * 10 + ZRXSetViewAngles(c.tilt, c.pan, c.roll);
    capture.clear();

    ASSERT_EQ(ZRXRenderFrame(c.filter), 0);
    const uint64_t first = fnv1a(destination.data(), destination.size());
    const int32_t guarded = renderer_state.guarded_rows;
    const int32_t clamped = renderer_state.clamped_entries;
    const size_t messages = capture.messages().size();
    // The same view again: a frame leaves nothing behind that changes the next.
    std::fill(destination.begin(), destination.end(), 0);
    ASSERT_EQ(ZRXRenderFrame(c.filter), 0);
    EXPECT_EQ(fnv1a(destination.data(), destination.size()), first);
    EXPECT_EQ(renderer_state.guarded_rows, guarded);

    if (print) {  // NOLINT(bugprone-branch-clone)
      std::printf("%-40s %d, 0x%016llx, %d, %d, %zu\n", c.name, view_results,
                  static_cast<unsigned long long>(first), guarded, clamped, messages);
      continue;
    }
    EXPECT_EQ(view_results, c.view_results);
    EXPECT_EQ(first, c.checksum);
    EXPECT_EQ(guarded, c.guarded_rows);
    EXPECT_EQ(clamped, c.clamped_entries);
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
