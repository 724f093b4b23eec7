// Renderer benchmark. For each destination size, render mode and pixel
// variant it measures, side by side in one run:
//   frame   - what the player does per frame: set the view, then render;
//   render  - the frame alone, view already set;
//   exact   - (a) the straightforward way: project every pixel's ray exactly;
//   gather  - (b) the floor: copy through a precomputed index table of the
//             destination's size;
//   memcpy  - (c) copying the destination's bytes.
// After the runs it prints, per case, exact / frame (the speed-up of the
// renderer's design) and render / gather (distance from the floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/exact_projection.h"
#include "render/render_internal.h"

namespace {

// One benchmark configuration; name() keys both registration and the ratio table. Fields put rows
// before cols while names put cols first: {480, 640, 1, 16, true} gives
// "640x480/mode1/16bit-bilinear".
struct Case {
  int32_t rows, cols;
  uint8_t mode;
  int bits;
  bool bilinear;
  bool seam = false;  // a cylinder viewed across its seam
  std::string name() const {
    char text[64];
    // Any bits other than 8 is named 16-bit; bilinear names always say 16bit, since main builds
    // bilinear cases only at 16 bits.
    std::snprintf(text, sizeof text, "%dx%d/mode%d%s/%s", cols, rows, mode, seam ? "-seam" : "",
                  bilinear ? "16bit-bilinear" : (bits == 8 ? "8bit-nearest" : "16bit-nearest"));
    return text;
  }
};

// A square fisheye and a cylinder four times as wide as it is tall.
constexpr int32_t kFisheyeSize = 2048;
constexpr int32_t kCylinderWidth = 4096, kCylinderHeight = 1024;
// The views drawn: well inside the picture, as a viewer looks around.
constexpr float kFisheyeTilt = 20.0f, kFisheyePan = 25.0f;
constexpr float kCylinderTilt = 5.0f, kCylinderPan = 30.0f;
// Looking across the cylinder's seam: every row's columns run past one end.
constexpr float kSeamPan = -90.0f;

// Source pictures at both depths, the renderer's destination and a second buffer for the memcpy
// baseline, built once on first use by pictures().
struct Pictures {
  std::vector<uint8_t> fisheye8, cylinder8;
  std::vector<uint16_t> fisheye16, cylinder16;
  std::vector<uint8_t> destination, copy;
  Pictures() {
    auto fill8 = [](std::vector<uint8_t>& p, size_t n) {
      p.resize(n);
      for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    };
    auto fill16 = [](std::vector<uint16_t>& p, size_t n) {
      p.resize(n);
      // Masked to 15 bits, the three 5-bit fields that sample_bilinear reads at shifts 10, 5 and
      // 0.
      for (size_t i = 0; i < n; i++) p[i] = static_cast<uint16_t>((i * 2654435761u >> 7) & 0x7fff);
    };
    fill8(fisheye8, size_t{kFisheyeSize} * kFisheyeSize);
    fill16(fisheye16, size_t{kFisheyeSize} * kFisheyeSize);
    fill8(cylinder8, size_t{kCylinderWidth} * kCylinderHeight);
    fill16(cylinder16, size_t{kCylinderWidth} * kCylinderHeight);
    // Two bytes per pixel at the largest destination size, enough for either depth.
    destination.resize(size_t{kMaxDestinationCols} * kMaxDestinationRows * 2);
    copy.resize(destination.size());
  }
};

Pictures& pictures() {
  static Pictures p;
  return p;
}

// Cylinder mode reads the cylinder picture, every other mode the fisheye; bits other than 8 pick
// the 16-bit picture.
const void* source_of(const Case& c) {
  Pictures& p = pictures();
  bool cylinder = c.mode == RENDER_CYLINDER;
  if (c.bits == 8) return cylinder ? p.cylinder8.data() : p.fisheye8.data();
  return cylinder ? static_cast<const void*>(p.cylinder16.data()) : p.fisheye16.data();
}

// Puts the renderer into the case's configuration with its view set.
void set_up(const Case& c, float* tilt, float* pan) {
  // Every benchmark starts from a reset renderer, so nothing set by the previous case carries
  // over.
  reset_renderer_state();
  ZRXInitialize(c.rows, c.cols, 0);
  PanoramaInfo info;
  if (c.mode == RENDER_CYLINDER) {
    info.width = kCylinderWidth;
    info.height = kCylinderHeight;
    info.cylinder = 1;
    *tilt = kCylinderTilt, *pan = c.seam ? kSeamPan : kCylinderPan;
  } else {
    info.width = info.height = kFisheyeSize;
    // Fisheye centred at 1024 with a radius 4 pixels short of the edge.
    info.uorigin = info.vorigin = kFisheyeSize / 2;
    info.radius = kFisheyeSize / 2 - 4;
    info.lensangle = 0.5f;
    *tilt = kFisheyeTilt, *pan = kFisheyePan;
  }
  ZRXSetSource(source_of(c), info);
  ZRXSetRenderMode(c.mode);
  // A 50 by 37.5 degree view, the same 4:3 shape as both destination sizes.
  ZRXSetFieldOfView(50.0f, 37.5f);
  // A refused view is reported, but the benchmark still runs.
  if (ZRXSetViewAngles(*tilt, *pan, 0.0f) != 0) std::fprintf(stderr, "view refused\n");
  ZRXSetDestination(pictures().destination.data(), c.bits);
}

void bench_frame(benchmark::State& state, Case c) {
  float tilt, pan;
  set_up(c, &tilt, &pan);
  // Flipping the sign each iteration moves pan between pan + 0.05 and pan - 0.05, so no frame
  // repeats its predecessor's view.
  float jitter = 0.05f;
  for (auto _ : state) {
    // The view changes every frame, as under a head tracker.
    jitter = -jitter;
    ZRXSetViewAngles(tilt, pan + jitter, 0.0f);
    ZRXSetDestination(pictures().destination.data(), c.bits);
    ZRXRenderFrame(c.bilinear);
    benchmark::ClobberMemory();
  }
}

void bench_render(benchmark::State& state, Case c) {
  float tilt, pan;
  set_up(c, &tilt, &pan);
  for (auto _ : state) {
    // The view stays as set_up left it, so only the frame itself is timed.
    ZRXRenderFrame(c.bilinear);
    benchmark::ClobberMemory();
  }
  // Renderer counters, added to the label only when either is nonzero after the runs.
  if (renderer_state.guarded_rows || renderer_state.clamped_entries) {
    state.SetLabel("guarded " +
                   std::to_string(renderer_state.guarded_rows + renderer_state.clamped_entries));
  }
}

template <typename T>
inline T sample_nearest(const T* src, int32_t width, int32_t height, bool cylinder, float u,
                        float v) {
  // floor, not rounding: a u of 3.9 reads column 3.
  int32_t c = static_cast<int32_t>(std::floor(u)), r = static_cast<int32_t>(std::floor(v));
  if (cylinder) {
    // Cylinders wrap columns across the seam, e.g. -3 in a 4096-wide picture becomes 4093; other
    // pictures clamp at their edges, and rows always clamp.
    c %= width;
    if (c < 0) c += width;
  }
  c = c < 0 ? 0 : (c >= width ? width - 1 : c);
  r = r < 0 ? 0 : (r >= height ? height - 1 : r);
  return src[r * width + c];
}

inline uint16_t sample_bilinear(const uint16_t* src, int32_t width, int32_t height, float u,
                                float v) {
  // Moves to pixel-centre coordinates: u = 3.5 lands exactly on column 3 with full weight.
  float fu = u - 0.5f, fv = v - 0.5f;
  int32_t c0 = static_cast<int32_t>(std::floor(fu)), r0 = static_cast<int32_t>(std::floor(fv));
  float fx = fu - static_cast<float>(c0), fy = fv - static_cast<float>(r0);
  // Neighbours past an edge repeat the edge pixel; unlike sample_nearest this never wraps, even on
  // a cylinder.
  auto at = [&](int32_t r, int32_t c) {
    c = c < 0 ? 0 : (c >= width ? width - 1 : c);
    r = r < 0 ? 0 : (r >= height ? height - 1 : r);
    return src[r * width + c];
  };
  uint16_t p[4] = {at(r0, c0), at(r0, c0 + 1), at(r0 + 1, c0), at(r0 + 1, c0 + 1)};
  float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  uint32_t out = 0;
  // Each 5-bit field is blended on its own; the 0.5 start makes the truncating cast round, e.g.
  // weights 0.75 and 0.25 on values 8 and 18 give 10.5, stored as 11.
  for (int shift : {10, 5, 0}) {
    float sum = 0.5f;
    for (int k = 0; k < 4; k++) sum += w[k] * static_cast<float>((p[k] >> shift) & 31);
    out |= static_cast<uint32_t>(sum) << shift;
  }
  return static_cast<uint16_t>(out);
}

// (a): every pixel's ray through the exact projection, every frame.
void bench_exact(benchmark::State& state, Case c) {
  float tilt, pan;
  set_up(c, &tilt, &pan);
  // Reads the source set_up installed, through the renderer's own state.
  const RendererState& s = renderer_state;
  const bool cylinder = c.mode == RENDER_CYLINDER;
  float jitter = 0.05f;
  for (auto _ : state) {
    jitter = -jitter;
    // A new matrix from the angles every frame, in radians, with the same alternating pan as
    // bench_frame.
    const float angles[3] = {tilt * kRadiansPerDegree, (pan + jitter) * kRadiansPerDegree, 0.0f};
    float view[9];
    angles_to_view_matrix(angles, view);
    ExactView e = exact_view_setup(view);
    for (int32_t y = 0; y < c.rows; y++) {
      for (int32_t x = 0; x < c.cols; x++) {
        float u, v;
        // Every pixel goes through the exact projection and one sample, with nothing reused
        // between pixels or frames.
        exact_position(e, x, y, &u, &v);
        size_t i = static_cast<size_t>(y) * c.cols + x;
        if (c.bits == 8) {
          pictures().destination[i] =
              sample_nearest(static_cast<const uint8_t*>(s.source_pixels), s.source_width,
                             s.source_height, cylinder, u, v);
        } else {
          const uint16_t* src = static_cast<const uint16_t*>(s.source_pixels);
          reinterpret_cast<uint16_t*>(pictures().destination.data())[i] =
              c.bilinear ? sample_bilinear(src, s.source_width, s.source_height, u, v)
                         : sample_nearest(src, s.source_width, s.source_height, cylinder, u, v);
        }
      }
    }
    benchmark::ClobberMemory();
  }
}

// (b): a plain gather through an index table of the destination's size.
template <typename T>
void gather(benchmark::State& state, const Case& c, const std::vector<int32_t>& index) {
  // One read through the index and one write per pixel; c is unused.
  const T* src = static_cast<const T*>(renderer_state.source_pixels);
  T* dst = reinterpret_cast<T*>(pictures().destination.data());
  const int32_t* idx = index.data();
  const size_t n = index.size();
  for (auto _ : state) {
    for (size_t i = 0; i < n; i++) dst[i] = src[idx[i]];
    benchmark::ClobberMemory();
  }
  (void)c;
}

void bench_gather(benchmark::State& state, Case c) {
  float tilt, pan;
  set_up(c, &tilt, &pan);
  const RendererState& s = renderer_state;
  // The index comes from the view set_up left and is built before the timed loop.
  ExactView e = exact_view_setup(s.view_matrix);
  std::vector<int32_t> index(static_cast<size_t>(c.rows) * c.cols);
  for (int32_t y = 0; y < c.rows; y++) {
    for (int32_t x = 0; x < c.cols; x++) {
      float u, v;
      exact_position(e, x, y, &u, &v);
      // Columns wrap in every mode, as on a cylinder, which keeps each index inside the picture.
      int32_t col = static_cast<int32_t>(std::floor(u)) % s.source_width;
      if (col < 0) col += s.source_width;
      // Rows truncate toward zero and clamp to the picture.
      int32_t row = std::min(std::max(static_cast<int32_t>(v), 0), s.source_height - 1);
      index[static_cast<size_t>(y) * c.cols + x] = row * s.source_width + col;
    }
  }
  if (c.bits == 8) {
    gather<uint8_t>(state, c, index);
  } else {
    gather<uint16_t>(state, c, index);
  }
}

void bench_memcpy(benchmark::State& state, Case c) {
  // The bytes the destination holds for this case: 640 x 480 at 16 bits is 614,400.
  size_t bytes = static_cast<size_t>(c.rows) * c.cols * (c.bits / 8);
  for (auto _ : state) {
    std::memcpy(pictures().copy.data(), pictures().destination.data(), bytes);
    benchmark::ClobberMemory();
  }
}

// Keeps every measurement (microseconds per iteration) for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Fastest CPU time per benchmark name, in microseconds; nothing here uses UseRealTime, so names
  // need no trimming.
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The fastest repetition: the least disturbed by other work.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        auto [it, fresh] = times.emplace(run.benchmark_name(), run.GetAdjustedCPUTime());
        if (!fresh) it->second = std::min(it->second, run.GetAdjustedCPUTime());
      }
    }
    // The console table is still printed as usual.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases;
  // Two sizes, each with three modes; per mode 8-bit and 16-bit nearest, plus 16-bit bilinear
  // outside RENDER_GRID.
  for (auto [rows, cols] : {std::pair{480, 640}, std::pair{1200, 1600}}) {
    for (uint8_t mode : {0, 1, 2}) {
      cases.push_back({rows, cols, mode, 8, false});
      cases.push_back({rows, cols, mode, 16, false});
      // Mode 0 has no bilinear path: its 16-bit frame is the nearest one.
      if (mode != RENDER_GRID) cases.push_back({rows, cols, mode, 16, true});
    }
    // Then three cylinder seam cases per size: 8-bit and 16-bit nearest, and 16-bit bilinear.
    for (int bits : {8, 16}) cases.push_back({rows, cols, RENDER_CYLINDER, bits, false, true});
    cases.push_back({rows, cols, RENDER_CYLINDER, 16, true, true});
  }
  // Five benchmarks per case, named "<kind>/" + name() so the table can find them.
  for (const Case& c : cases) {
    std::string n = c.name();
    benchmark::RegisterBenchmark(("frame/" + n).c_str(), bench_frame, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("render/" + n).c_str(), bench_render, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("exact/" + n).c_str(), bench_exact, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("gather/" + n).c_str(), bench_gather, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("memcpy/" + n).c_str(), bench_memcpy, c)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf(
      "\nRatios (targets: exact/frame >= 25 in mode 0 and >= 12 in modes 1, 2;\n"
      "        render/gather <= 1.3 in mode 0 and <= 1.6 in modes 1, 2, nearest variants)\n");
  std::printf("%-34s %9s %9s %9s %9s %9s %11s %13s %12s\n", "case", "frame us", "render us",
              "exact us", "gather us", "memcpy us", "exact/frame", "render/gather",
              "render/memcpy");
  for (const Case& c : cases) {
    std::string n = c.name();
    auto t = [&](const char* what) {
      auto it = reporter.times.find(std::string(what) + "/" + n);
      return it == reporter.times.end() ? NAN : it->second;
    };
    double frame = t("frame"), render = t("render"), exact = t("exact"), gather = t("gather"),
           copy = t("memcpy");
    // Skips only cases with neither frame nor render time; other missing times print nan, and
    // their ratios fail and are marked.
    if (std::isnan(frame) && std::isnan(render)) continue;
    double speedup = exact / frame, floor_ratio = render / gather;
    // Targets depend only on mode; the floor mark applies to nearest cases only, and render/memcpy
    // has no target.
    bool speed_ok = speedup >= (c.mode == RENDER_GRID ? 25.0 : 12.0);
    bool floor_ok = floor_ratio <= (c.mode == RENDER_GRID ? 1.3 : 1.6);
    std::printf("%-34s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f%s %11.2f%s %12.2f\n", n.c_str(), frame,
                render, exact, gather, copy, speedup, speed_ok ? " " : "!", floor_ratio,
                c.bilinear ? " " : (floor_ok ? " " : "!"), render / copy);
  }
  std::printf("(! marks a ratio that misses its target)\n");
  return 0;
}
