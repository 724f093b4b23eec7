// Nothing is allocated per frame: setting the view and drawing, in every mode
// and variant (the exact mode included), makes no heap allocation. (A test program of its own,
// because it replaces the global allocation functions to count calls.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "render/exact.h"
#include "render/render_internal.h"
#include "render/testing/counting_allocator.h"

namespace {

TEST(FrameAllocation, ViewAndFrameAllocateNothing) {
  reset_renderer_state();
  ASSERT_EQ(ZRXInitialize(120, 160, 0), 0);
  std::vector<uint16_t> fisheye(512 * 512, 0x1234), cylinder(1024 * 256, 0x4321);
  std::vector<uint16_t> frame(120 * 160);
  PanoramaInfo lens;
  lens.width = lens.height = 512;
  lens.uorigin = lens.vorigin = 256;
  lens.radius = 250;
  lens.lensfalloff[1] = 0.3f;  // a custom curve: the spline is evaluated per ray
  PanoramaInfo strip;
  strip.width = 1024;
  strip.height = 256;
  strip.cylinder = 1;
  struct Case {
    uint8_t mode;
    const PanoramaInfo* info;
    const void* pixels;
  };
  for (Case c : {Case{0, &lens, fisheye.data()}, Case{1, &lens, fisheye.data()},
                 Case{2, &strip, cylinder.data()}}) {
    ASSERT_EQ(ZRXSetSource(c.pixels, *c.info), 0);
    ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
    ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
    for (int bits : {8, 16}) {
      for (uint8_t filter : {0, 1}) {
        const int before = allocation_count();
        for (float pan = -10; pan <= 10; pan += 5) {
          ASSERT_EQ(ZRXSetViewAngles(5, pan, 0), 0);
          ASSERT_EQ(ZRXSetDestination(frame.data(), bits), 0);
          ASSERT_EQ(ZRXRenderFrame(filter), 0);
        }
        EXPECT_EQ(allocation_count(), before) << int(c.mode) << " " << bits << " " << int(filter);
      }
    }
  }
  // The exact mode, at every depth and filter, from each kind of source, the
  // view changing every frame. Its storage and worker threads are made once,
  // by the first plan (the default count: the hardware's threads, at most 8).
  std::vector<uint32_t> fisheye32(512 * 512, 0x123456), frame32(120 * 160);
  std::vector<uint32_t> sphere32(1024 * 512, 0x654321), strip32(1024 * 256, 0x777777);
  PanoramaInfo sphere;
  sphere.width = 1024;
  sphere.height = 512;
  sphere.equirectangular = 1;
  ASSERT_EQ(ZRXSetSource(fisheye32.data(), lens), 0);
  ASSERT_EQ(ZRXSetRenderMode(RENDER_EXACT), 0);
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(exact_threads(), std::clamp(hardware, 1, 8));
  for (Case c : {Case{3, &lens, fisheye32.data()}, Case{3, &strip, strip32.data()},
                 Case{3, &sphere, sphere32.data()}}) {
    ASSERT_EQ(ZRXSetSource(c.pixels, *c.info), 0);
    ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
    for (int bits : {8, 16, 32}) {
      for (uint8_t filter : {0, 1}) {
        const int before = allocation_count();
        for (float pan = -10; pan <= 10; pan += 1) {
          ASSERT_EQ(ZRXSetViewAngles(5 + pan / 2, pan, pan / 3), 0);
          ASSERT_EQ(ZRXSetDestination(frame32.data(), bits), 0);
          ASSERT_EQ(ZRXRenderFrame(filter), 0);
        }
        ASSERT_EQ(ZRXSetFieldOfView(60, 45), 0);  // a new field of view re-plans too
        ASSERT_EQ(ZRXRenderFrame(filter), 0);
        ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
        EXPECT_EQ(allocation_count(), before) << "exact " << bits << " " << int(filter);
      }
    }
  }
  EXPECT_NE(frame32[60 * 160 + 80], 0u);  // drawn

  // The fit's inversion at initialisation does allocate: the counter works.
  const int before = allocation_count();
  ASSERT_EQ(ZRXInitialize(120, 160, 0), 0);
  EXPECT_GT(allocation_count(), before);
}

}  // namespace
