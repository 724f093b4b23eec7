// Planning a view and drawing it allocate nothing once the engine is set up
// (a test program of its own: it replaces the global allocation functions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "render/exact.h"
#include "render/testing/counting_allocator.h"

namespace {

TEST(ExactAllocation, PlanAndFrameAllocateNothing) {
  std::vector<uint32_t> picture(1024 * 512, 0x123456), frame(200 * 150);
  ExactSource lens;
  lens.pixels = picture.data();
  lens.width = 1024, lens.height = 512;
  lens.uorigin = 512, lens.vorigin = 256, lens.radius = 400;
  lens.curve_custom = true;  // the identity points, evaluated as a spline
  ExactSource sphere = lens;
  sphere.kind = ExactSource::equirectangular;
  ExactSource strip = lens;
  strip.kind = ExactSource::cylinder;
  ExactView view;
  view.rows = 150, view.cols = 200;
  view.hfov_deg = 100, view.vfov_deg = 75;
  // Set-up: storage and three workers.
  const int at_start = allocation_count();
  exact_set_threads(3);
  EXPECT_GT(allocation_count(), at_start);  // the counter works
  const int before = allocation_count();
  for (const ExactSource* s : {&lens, &sphere, &strip}) {
    for (float turn = -0.9f; turn <= 0.9f; turn += 0.3f) {
      // A view turned about y, its edge past the lens rim.
      float c = std::cos(turn), n = std::sin(turn);
      const float m[9] = {c, 0, n, 0, 1, 0, -n, 0, c};
      for (int i = 0; i < 9; i++) view.view_matrix[i] = m[i];
      ASSERT_TRUE(exact_plan_view(*s, view));
      for (int bits : {8, 16, 32}) {
        for (bool bilinear : {false, true}) exact_render(frame.data(), bits, bilinear);
      }
    }
  }
  EXPECT_EQ(allocation_count(), before);
  exact_set_threads(1);
}

}  // namespace
