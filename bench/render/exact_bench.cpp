// Exact view engine benchmark. The view turns by a small step every frame,
// so every frame pays for its planning. Measured side by side in one run:
//   engine   - exact_plan_view + exact_render;
//   perpixel - (a) the straightforward way: every pixel's ray projected in
//              double precision, every frame, nearest sample;
//   gather   - (b) the floor: one read and one write per pixel through a
//              precomputed index table.
// After the runs it prints perpixel / engine, engine / gather, and the thread
// scaling at 3840 x 2160.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "render/exact.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Which test picture a case reads: a 4096 x 4096 fisheye or an 8192 x 4096 equirectangular one,
// both filled by Pictures.
enum Picture { kFisheye, kEquirect };

// One benchmark configuration. Its name() is the key shared by registration and by the ratio table
// in main, so two cases with equal fields share one entry in RatioReporter's maps.
struct Case {
  Picture picture;
  int bits;
  bool bilinear;
  int32_t cols, rows;
  int threads;
  std::string name() const {
    // For example {kFisheye, 32, true, 1920, 1080, 1} gives
    // "1920x1080/fisheye4096/32bit-bilinear/t1"; snprintf cuts anything past 95 characters.
    char text[96];
    std::snprintf(text, sizeof text, "%dx%d/%s/%dbit-%s/t%d", cols, rows,
                  picture == kFisheye ? "fisheye4096" : "equirect8192", bits,
                  bilinear ? "bilinear" : "nearest", threads);
    return text;
  }
  // Perpixel and gather are registered only for nearest cases, so the bilinear rows of the ratio
  // table look up their baselines under this name.
  std::string nearest_name() const {  // the same case, nearest, one thread
    Case c = *this;
    c.bilinear = false, c.threads = 1;
    return c.name();
  }
};

// The source pictures at both depths and one destination, built once and shared by every
// benchmark.
struct Pictures {
  std::vector<uint8_t> fisheye8, equirect8;
  std::vector<uint32_t> fisheye32, equirect32;
  std::vector<uint32_t> destination;
  Pictures() {
    auto fill = [](auto& p, size_t n) {
      p.resize(n);
      // The same pattern at both depths: masked to 24 bits, and cut to its low byte when stored
      // into the 8-bit vectors.
      for (size_t i = 0; i < n; i++) p[i] = static_cast<uint32_t>(i * 2654435761u >> 7) & 0xffffff;
    };
    fill(fisheye8, size_t{4096} * 4096);
    fill(fisheye32, size_t{4096} * 4096);
    fill(equirect8, size_t{8192} * 4096);
    fill(equirect32, size_t{8192} * 4096);
    // Sized in 32-bit pixels for the largest view the engine takes; 8-bit runs write the same
    // buffer through a byte pointer.
    destination.resize(size_t{kExactMaxCols} * kExactMaxRows);
  }
};

Pictures& pictures() {
  // Built on the first call, which each benchmark function here makes before its timed loop, so
  // the allocation and fill are never timed.
  static Pictures p;
  return p;
}

// Describes the case's picture to the engine; bits other than 8 select the 32-bit pixels.
ExactSource source_of(const Case& c) {
  Pictures& p = pictures();
  ExactSource s;
  if (c.picture == kFisheye) {
    s.kind = ExactSource::fisheye;
    s.width = s.height = 4096;
    // The fisheye is centred with a radius 8 pixels short of the edge; perpixel_index blacks out
    // rays whose angle from the axis, divided by pi, reaches lensangle, so 0.5 keeps rays up to 90
    // degrees off the axis.
    s.uorigin = s.vorigin = 2048;
    s.radius = 2040;
    s.lensangle = 0.5f;
    s.pixels = c.bits == 8 ? static_cast<const void*>(p.fisheye8.data()) : p.fisheye32.data();
  } else {
    s.kind = ExactSource::equirectangular;
    s.width = 8192, s.height = 4096;
    s.pixels = c.bits == 8 ? static_cast<const void*>(p.equirect8.data()) : p.equirect32.data();
  }
  return s;
}

// The view of frame `frame`: 90 degrees wide, turning by 0.05 degree per frame
// (across the seam for the equirectangular picture).
ExactView view_of(const Case& c, int frame) {
  ExactView w;
  w.cols = c.cols, w.rows = c.rows;
  w.hfov_deg = 90;
  // The vertical field keeps pixels square: with a 90 degree width tan(pi/4) is 1, so 1920 x 1080
  // gives 2 * atan(0.5625), about 58.7 degrees.
  w.vfov_deg = 2 * std::atan(std::tan(kPi / 4) * c.rows / c.cols) * 180 / kPi;
  double tilt = 20 * kPi / 180;
  // frame % 40 sweeps pan from its base to 1.95 degrees past it and starts over, so each frame
  // differs from the one before; the equirectangular base of 180 degrees puts the view across the
  // seam.
  double pan = ((c.picture == kFisheye ? 25 : 180) + 0.05 * (frame % 40)) * kPi / 180;
  double sa = std::sin(tilt), ca = std::cos(tilt), sb = std::sin(pan), cb = std::cos(pan);
  // Row-major product of a turn by pan about the vertical axis and a tilt about the horizontal
  // axis, tilt applied first; perpixel_index multiplies its rows by (x, y, 1).
  const double m[9] = {cb, sa * sb, ca * sb, 0, ca, -sa, -sb, sa * cb, ca * cb};
  for (int i = 0; i < 9; i++) w.view_matrix[i] = static_cast<float>(m[i]);
  return w;
}

void bench_engine(benchmark::State& state, Case c) {
  // The thread count is an engine-wide setting, so it is set on entry and put back to one on exit
  // for the benchmarks that follow.
  exact_set_threads(c.threads);
  ExactSource s = source_of(c);
  int frame = 0;
  for (auto _ : state) {
    exact_plan_view(s, view_of(c, frame++));
    exact_render(pictures().destination.data(), c.bits, c.bilinear);
    // Makes the destination writes count as observed, so the compiler keeps them.
    benchmark::ClobberMemory();
  }
  // The stats come from the plan of the last frame and are printed as the label beside the timing.
  ExactPlanStats st = exact_plan_stats();
  state.SetLabel("exact px " + std::to_string(st.exact_pixels) + ", split " +
                 std::to_string(st.split_cells) + "/" + std::to_string(st.cells));
  exact_set_threads(1);
}

// The two halves of the engine's frame: planning alone (view turning), and
// drawing alone (view fixed).
void bench_plan(benchmark::State& state, Case c) {
  exact_set_threads(c.threads);
  ExactSource s = source_of(c);
  int frame = 0;
  for (auto _ : state) {
    // Each iteration plans a new view but draws nothing, so the time is planning alone.
    exact_plan_view(s, view_of(c, frame++));
    benchmark::ClobberMemory();
  }
  exact_set_threads(1);
}

void bench_draw(benchmark::State& state, Case c) {
  exact_set_threads(c.threads);
  // Planned once, outside the timed loop; every iteration then redraws the same plan.
  exact_plan_view(source_of(c), view_of(c, 0));
  for (auto _ : state) {
    exact_render(pictures().destination.data(), c.bits, c.bilinear);
    benchmark::ClobberMemory();
  }
  exact_set_threads(1);
}

// (a) Source index of one pixel's ray, straight from the definitions; -1 black.
int64_t perpixel_index(const ExactSource& s, const double rot[9], double tx, double ty,
                       const ExactView& w, int32_t col, int32_t row) {
  // Pixel centres on the view plane at distance 1, scaled by the tangents of the half fields:
  // column 0 of 1920 lands at (1/1920 - 1) * tx, just inside the left edge, and rows run
  // downwards.
  double x = ((2.0 * col + 1) / w.cols - 1) * tx, y = (1 - (2.0 * row + 1) / w.rows) * ty;
  // Dividing by len makes (px, py, pz) a unit direction, which acos and asin below need.
  double len = std::sqrt(x * x + y * y + 1);
  double px = (rot[0] * x + rot[1] * y + rot[2]) / len;
  // y is negated after rotation, so picture rows grow opposite to the view's y.
  double py = -(rot[3] * x + rot[4] * y + rot[5]) / len;
  double pz = (rot[6] * x + rot[7] * y + rot[8]) / len;
  double u, v;
  if (s.kind == ExactSource::fisheye) {
    // t is the ray's angle from the z axis as a fraction of pi; rho then grows linearly with that
    // angle, reaching radius at lensangle.
    double t = std::acos(std::clamp(pz, -1.0, 1.0)) / kPi;
    if (t >= s.lensangle) return -1;
    double rho = s.radius * t / s.lensangle, phi = std::atan2(py, px);
    u = s.uorigin + rho * std::cos(phi), v = s.vorigin + rho * std::sin(phi);
  } else {
    // Longitude over the full turn maps to columns and latitude to rows, minus half a pixel so
    // that integer coordinates are pixel centres.
    u = (std::atan2(px, pz) / (2 * kPi) + 0.5) * s.width - 0.5;
    v = (std::asin(std::clamp(py, -1.0, 1.0)) / kPi + 0.5) * s.height - 0.5;
  }
  // Rounds to the nearest sample.
  int64_t c = static_cast<int64_t>(std::floor(u + 0.5)),
          r = static_cast<int64_t>(std::floor(v + 0.5));
  if (s.kind == ExactSource::equirectangular) {
    // Columns wrap across the seam, e.g. c = -1 becomes (-1 + 8192) % 8192 = 8191, and rows past
    // the poles clamp; a fisheye position outside the picture is black instead.
    c = (c % s.width + s.width) % s.width;
    r = std::clamp<int64_t>(r, 0, s.height - 1);
  } else if (c < 0 || c >= s.width || r < 0 || r >= s.height) {
    return -1;
  }
  return r * s.width + c;
}

template <typename T>
void perpixel_frame(const ExactSource& s, const ExactView& w, T* dst) {
  // The engine's float matrix in double, converted once per frame rather than per pixel.
  double rot[9];
  for (int i = 0; i < 9; i++) rot[i] = w.view_matrix[i];
  double tx = std::tan(w.hfov_deg * kPi / 360), ty = std::tan(w.vfov_deg * kPi / 360);
  const T* src = static_cast<const T*>(s.pixels);
  for (int32_t r = 0; r < w.rows; r++) {
    for (int32_t c = 0; c < w.cols; c++) {
      int64_t i = perpixel_index(s, rot, tx, ty, w, c, r);
      // -1 from perpixel_index writes T{0}, black at either depth.
      dst[static_cast<int64_t>(r) * w.cols + c] = i < 0 ? T{0} : src[i];
    }
  }
}

// Recomputes every pixel for a new view each iteration, the same views the engine is given; 8-bit
// frames write the 32-bit destination through a byte pointer.
void bench_perpixel(benchmark::State& state, Case c) {
  ExactSource s = source_of(c);
  int frame = 0;
  for (auto _ : state) {
    ExactView w = view_of(c, frame++);
    if (c.bits == 8) {
      perpixel_frame(s, w, reinterpret_cast<uint8_t*>(pictures().destination.data()));
    } else {
      perpixel_frame(s, w, pictures().destination.data());
    }
    benchmark::ClobberMemory();
  }
}

template <typename T>
void gather_loop(benchmark::State& state, const T* src, const std::vector<int32_t>& index) {
  // One read through the index and one write per pixel, with nothing computed per pixel.
  T* dst = reinterpret_cast<T*>(pictures().destination.data());
  const int32_t* idx = index.data();
  const size_t n = index.size();
  for (auto _ : state) {
    for (size_t i = 0; i < n; i++) dst[i] = src[idx[i]];
    benchmark::ClobberMemory();
  }
}

void bench_gather(benchmark::State& state, Case c) {
  ExactSource s = source_of(c);
  ExactView w = view_of(c, 0);
  double rot[9];
  for (int i = 0; i < 9; i++) rot[i] = w.view_matrix[i];
  double tx = std::tan(w.hfov_deg * kPi / 360), ty = std::tan(w.vfov_deg * kPi / 360);
  // Built once from frame 0's view, outside the timed loop.
  std::vector<int32_t> index(static_cast<size_t>(c.rows) * c.cols);
  for (int32_t r = 0; r < c.rows; r++) {
    for (int32_t col = 0; col < c.cols; col++) {
      int64_t i = perpixel_index(s, rot, tx, ty, w, col, r);
      // Black pixels (-1) read source pixel 0 instead, so every entry costs one read like the
      // rest; the largest index, 8192 * 4096 - 1, fits in int32_t.
      index[static_cast<size_t>(r) * c.cols + col] = static_cast<int32_t>(std::max<int64_t>(i, 0));
    }
  }
  if (c.bits == 8) {
    gather_loop(state, static_cast<const uint8_t*>(s.pixels), index);
  } else {
    gather_loop(state, static_cast<const uint32_t*>(s.pixels), index);
  }
}

// Keeps the fastest repetition of every benchmark (the least disturbed by
// other work): its CPU time, which one-thread ratios use since it leaves out
// the time other processes take from a shared machine, and its real time,
// which the thread scaling needs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Fastest time per benchmark name, in the unit the benchmark reports (milliseconds here).
  std::map<std::string, double> cpu, real;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        std::string name = run.benchmark_name();
        const std::string suffix = "/real_time";
        // UseRealTime adds this suffix to reported names; stripping it lets main look times up by
        // "engine/" + Case::name().
        if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
        keep(cpu, name, run.GetAdjustedCPUTime());
        keep(real, name, run.GetAdjustedRealTime());
      }
    }
    // The console table is still printed as usual.
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  // The first run of a name is kept as is; with repetitions, each later run can only lower it.
  static void keep(std::map<std::string, double>& m, const std::string& name, double t) {
    auto [it, fresh] = m.emplace(name, t);
    if (!fresh) it->second = std::min(it->second, t);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Six one-thread cases: per picture 8-bit nearest, 32-bit nearest and 32-bit bilinear at 1920 x
  // 1080.
  std::vector<Case> cases;
  for (Picture p : {kFisheye, kEquirect}) {
    cases.push_back({p, 8, false, 1920, 1080, 1});
    cases.push_back({p, 32, false, 1920, 1080, 1});
    cases.push_back({p, 32, true, 1920, 1080, 1});
  }
  // One and two threads per picture, kept adjacent because the scaling loop in main pairs entries
  // i and i + 1.
  std::vector<Case> scaling;
  for (Picture p : {kFisheye, kEquirect}) {
    for (int threads : {1, 2}) scaling.push_back({p, 32, false, 3840, 2160, threads});
  }
  for (const Case& c : cases) {
    std::string n = c.name();
    benchmark::RegisterBenchmark(("engine/" + n).c_str(), bench_engine, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("plan/" + n).c_str(), bench_plan, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("draw/" + n).c_str(), bench_draw, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Bilinear rows compare against these nearest runs through nearest_name().
    if (!c.bilinear) {
      benchmark::RegisterBenchmark(("perpixel/" + n).c_str(), bench_perpixel, c)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("gather/" + n).c_str(), bench_gather, c)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const Case& c : scaling) {
    // The 3840 x 2160 cases appear only as engine runs; their names differ from the 1920 x 1080
    // ones by size and threads, so nothing collides.
    benchmark::RegisterBenchmark(("engine/" + c.name()).c_str(), bench_engine, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Initialize reads the library's command-line flags, such as a filter; benchmarks a filter skips
  // leave no entry in the reporter.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // A missing name yields NaN, which lets main skip or flag rows whose benchmarks did not run.
  auto find = [](const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? NAN : it->second;
  };
  auto t = [&](const std::string& name) { return find(reporter.cpu, name); };
  auto wall = [&](const std::string& name) { return find(reporter.real, name); };
  std::printf(
      "\nRatios (targets: perpixel/engine >= 40 nearest, >= 10 bilinear 32-bit against perpixel\n"
      "        nearest; engine/gather <= 1.5 nearest; 2 threads >= 1.7 x 1 thread at 3840x2160)\n");
  std::printf("One thread, CPU ms of the fastest repetition; engine = plan + draw.\n");
  std::printf("%-44s %9s %9s %9s %15s %13s\n", "case", "engine ms", "perpix ms", "gather ms",
              "perpixel/engine", "engine/gather");
  for (const Case& c : cases) {
    double engine = t("engine/" + c.name());
    double per = t("perpixel/" + c.nearest_name()), gather = t("gather/" + c.nearest_name());
    // Only a missing engine time skips the row; a missing perpixel or gather time prints nan and
    // its comparison fails, so the row is marked.
    if (std::isnan(engine)) continue;
    double speed = per / engine, floor_ratio = engine / gather;
    // Bilinear rows get the lower target and are never marked against gather, which copies nearest
    // samples.
    bool speed_ok = speed >= (c.bilinear ? 10.0 : 40.0);
    std::printf("%-44s %9.2f %9.2f %9.2f %14.1f%s %12.2f%s\n", c.name().c_str(), engine, per,
                gather, speed, speed_ok ? " " : "!", floor_ratio,
                c.bilinear || floor_ratio <= 1.5 ? " " : "!");
  }
  // Steps by two over the scaling pairs; e.g. 20 ms on one thread and 11 ms on two gives 1.82x and
  // no mark.
  for (size_t i = 0; i + 1 < scaling.size(); i += 2) {
    double one = wall("engine/" + scaling[i].name()), two = wall("engine/" + scaling[i + 1].name());
    if (std::isnan(one) || std::isnan(two)) continue;
    std::printf("%-44s real %7.2f ms -> %7.2f ms on 2 threads: %.2fx%s\n",
                scaling[i].name().c_str(), one, two, one / two, one / two >= 1.7 ? "" : " !");
  }
  std::printf("(! marks a ratio that misses its target)\n");
  return 0;
}
