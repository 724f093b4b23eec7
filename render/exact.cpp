// The exact view engine: per-view planning (exact knots, error-driven
// subdivision, coverage per cell) and the frame drawn from the plan.
#include "render/exact.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Cells of 64 x 64 pixels, each interpolated biquadratically from a 3 x 3
// grid of exact knots 32 pixels apart; a cell that needs it is split into
// sub-cells of 32, 16 or 8 pixels, each with its own 3 x 3 knots.
constexpr int kCellShift = 6;
constexpr int32_t kCell = 1 << kCellShift;
constexpr int kFinestShift = 3;
constexpr int32_t kMaxCellsX = (kExactMaxCols + kCell - 1) / kCell;
constexpr int32_t kMaxCellsY = (kExactMaxRows + kCell - 1) / kCell;
// The knot grid (32 pixels apart) has one knot more before the cells and two
// after, for the third differences of every cell's knots.
constexpr int32_t kGridWidth = 2 * kMaxCellsX + 4;
constexpr int32_t kMaxKnots = kGridWidth * (2 * kMaxCellsY + 4);
// Run polynomials and types of all sub-cells: one per whole cell plus room
// for about 3900 cells split into 8-pixel sub-cells. A split cell
// that does not fit is drawn with exact rays (same frame for any thread
// count: the storage is handed out in cell order).
constexpr int32_t kPoolRuns = 1 << 18;
constexpr int32_t kPoolTypes = 1 << 19;

constexpr double kPi = 3.14159265358979323846;
// Estimated interpolation error allowed when choosing a cell's level (source
// pixels): a third of the guaranteed bound, as the estimate comes from third
// differences over a stencil wider than the cell.
constexpr double kLevelTolerance = 0.03;
// The guaranteed bound, used in the coverage decisions.
constexpr double kErrorBound = 0.1;
// Slack for the runs' float evaluation (1/64 source pixel, many times its
// error) in the range checks that let a run read without clamping.
constexpr double kStepSlack = 1.0 / 64;
// How far a run may move from its first pixel (source pixels) for its float
// evaluation (see FloatRun).
constexpr double kOffsetLimit = 2048.0;
// Maximum error of the quadratic through three knots h apart, per third
// difference: max |t (t - 1) (t - 2)| / 6 over [0, 2].
constexpr double kQuadraticError = 0.0641500;
constexpr double kFar = 1.0e30;

enum Type : uint8_t { kBlack, kFast, kWrap, kClamp, kExact };
// Whole-cell kinds: drawn from sub-cells, all black, or all exact rays.
enum Kind : uint8_t { kSplit, kAllBlack, kAllExact };

struct Knot {
  double u, v;
  double rim;   // radians inside the lens rim (> 0 covered)
  double rect;  // source pixels inside the picture's bounded sides (> 0 covered)
};

// The runs of a sub-cell's rows: each of the six Run values k of row ty
// (from the sub-cell's top) is c[0][k] + ty (c[1][k] + ty c[2][k]), the
// biquadratic through the sub-cell's 3 x 3 knots written out along rows
// (power-major, so that a row's six values take a few vector operations).
struct RunPolynomial {
  double c[3][6];
};

struct Cell {
  int32_t runs;   // pool offset of m^2 run polynomials, m = 64 >> shift
  int32_t types;  // pool offset of m^2 (nearest, bilinear) type pairs
  uint8_t shift;  // log2 of the sub-cell side
  uint8_t kind;
  // From bounds on the run polynomials over the cell: every run converts to
  // floats (no per-run checks), and every run's nearest rows are above the
  // picture's last (4-byte reads at its pixels stay inside the picture).
  bool converts, above_last_row;
};

struct Geometry {
  // Source
  const void* pixels;
  int32_t width, height;
  ExactSource::Kind kind;
  double uorigin, vorigin, radius, lensangle, rim_angle;
  float cx[5], cy[5], cy2[5];
  bool custom;
  double full_width, full_height, left, top, crop_centre;
  bool wrap;              // columns repeat with period `width`
  bool bound_u, bound_v;  // sides past which a ray misses the picture
  // View
  int32_t rows, cols, cells_x, cells_y;
  double p0[3], pc[3], pr[3];  // unnormalised ray of pixel (c, r): p0 + c pc + r pr
  double pixel_angle;          // bound on the angle between rays one pixel apart
  int singular_count;
  double singular_c[2], singular_r[2];
};

struct Storage {
  std::unique_ptr<Knot[]> grid{new Knot[kMaxKnots]};
  std::unique_ptr<Cell[]> cells{new Cell[kMaxCellsX * kMaxCellsY]};
  std::unique_ptr<RunPolynomial[]> runs{new RunPolynomial[kPoolRuns]};
  std::unique_ptr<uint8_t[]> types{new uint8_t[2 * kPoolTypes]};
};

Storage* storage = nullptr;
bool use_gather = false;  // the nearest pass through AVX2 gathers (set with the storage)
Geometry geo;
bool planned = false;
ExactPlanStats stats;

Storage& store() {
  if (storage == nullptr) {
    storage = new Storage;  // once, kept for the process
#if defined(__x86_64__) && !defined(__clang_analyzer__) && !defined(__SANITIZE_THREAD__)
    use_gather = __builtin_cpu_supports("avx2");
#endif
  }
  return *storage;
}

// ---------------------------------------------------------------------------
// Worker threads
// ---------------------------------------------------------------------------

class Workers {
 public:
  ~Workers() { stop(); }
  int count() const { return static_cast<int>(threads_.size()) + 1; }

  void start(int count) {
    stop();
    stopping_ = false;
    // New workers wait for the next job, not the last one.
    const uint32_t current = generation_;
    for (int i = 1; i < count; i++) threads_.emplace_back([this, current] { loop(current); });
  }

  // Runs job(context, begin, end) over [0, n) in pieces of `grain`, which
  // the caller and the workers take in turn: a worker that the system runs
  // late leaves its share to the others. Each index is worked on once and
  // alike whoever takes it.
  void run(void (*job)(void*, int32_t, int32_t), void* context, int32_t n, int32_t grain) {
    if (threads_.empty()) {
      job(context, 0, n);
      return;
    }
    uint32_t generation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      generation = ++generation_;
      job_ = job, context_ = context, n_ = n, grain_ = grain;
      done_.store(0);
      cursor_.store(static_cast<uint64_t>(generation) << 32);
    }
    wake_.notify_all();
    work(generation, job, context, n, grain);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_.load() == n; });
  }

 private:
  // Takes the next piece of job `generation`, if that job still has one.
  bool take(uint32_t generation, int32_t n, int32_t grain, int32_t* begin) {
    uint64_t c = cursor_.load();
    for (;;) {
      if (static_cast<uint32_t>(c >> 32) != generation) return false;
      const int32_t i = static_cast<int32_t>(c & 0xffffffffu);
      if (i >= n) return false;
      const uint64_t next =
          (c & ~uint64_t{0xffffffffu}) | static_cast<uint32_t>(std::min(n, i + grain));
      if (cursor_.compare_exchange_weak(c, next)) {
        *begin = i;
        return true;
      }
    }
  }

  void work(uint32_t generation, void (*job)(void*, int32_t, int32_t), void* context, int32_t n,
            int32_t grain) {
    int32_t begin;
    while (take(generation, n, grain, &begin)) {
      const int32_t end = std::min(n, begin + grain);
      job(context, begin, end);
      if (done_.fetch_add(end - begin) + (end - begin) == n) {
        std::lock_guard<std::mutex> lock(mutex_);  // the caller may be about to wait
        finished_.notify_all();
      }
    }
  }

  void loop(uint32_t seen) {
    for (;;) {
      void (*job)(void*, int32_t, int32_t);
      void* context;
      int32_t n, grain;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        job = job_, context = context_, n = n_, grain = grain_;
      }
      work(seen, job, context, n, grain);
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  uint32_t generation_ = 0;
  bool stopping_ = false;
  void (*job_)(void*, int32_t, int32_t) = nullptr;
  void* context_ = nullptr;
  int32_t n_ = 0, grain_ = 1;
  std::atomic<uint64_t> cursor_{0};  // generation << 32 | next index
  std::atomic<int32_t> done_{0};
};

Workers& workers() {
  static Workers w;
  return w;
}

template <typename F>
void parallel_for(int32_t n, int32_t grain, F& f) {
  workers().run([](void* c, int32_t a, int32_t b) { (*static_cast<F*>(c))(a, b); }, &f, n, grain);
}

// ---------------------------------------------------------------------------
// Exact projection
// ---------------------------------------------------------------------------

// The lens curve in double precision over the stored control points.
double splint(const Geometry& g, double x) {
  int klo = 0, khi = 4;
  while (khi - klo > 1) {
    int k = (khi + klo) >> 1;
    if (x < g.cx[k]) {
      khi = k;
    } else {
      klo = k;
    }
  }
  double h = static_cast<double>(g.cx[khi]) - g.cx[klo];
  if (h == 0.0) return g.cy[klo];  // a degenerate curve: no division by zero
  double a = (g.cx[khi] - x) / h, b = (x - g.cx[klo]) / h;
  return a * g.cy[klo] + b * g.cy[khi] +
         ((a * a * a - a) * g.cy2[klo] + (b * b * b - b) * g.cy2[khi]) * (h * h) / 6.0;
}

// Reduces a column of a 360-degree picture into [-0.5, width - 0.5).
inline double wrap_column(const Geometry& g, double u) {
  return u - g.width * std::floor((u + 0.5) / g.width);
}

// The ray of pixel position (c, r) (any real position, on screen or not).
void project(const Geometry& g, double c, double r, Knot* k) {
  double x = g.p0[0] + c * g.pc[0] + r * g.pr[0];
  double y = g.p0[1] + c * g.pc[1] + r * g.pr[1];
  double z = g.p0[2] + c * g.pc[2] + r * g.pr[2];
  double n = std::sqrt(x * x + y * y + z * z);
  x /= n, y = -y / n, z /= n;
  double u, v;
  k->rim = kFar;
  switch (g.kind) {
    case ExactSource::fisheye: {
      // The angle from the axis through atan2: accurate next to the axis,
      // where an arc cosine of z loses the small angles.
      double rho = std::sqrt(x * x + y * y);
      double theta = std::atan2(rho, z);
      k->rim = g.rim_angle - theta;
      double t = g.lensangle > 0 ? theta / g.rim_angle : 0.0;
      if (g.custom) t = splint(g, t);
      double image = g.radius * t;
      u = g.uorigin, v = g.vorigin;
      if (rho > 0) u += image * x / rho, v += image * y / rho;
      break;
    }
    case ExactSource::cylinder:
      u = static_cast<double>(g.width >> 1) + g.width * std::atan2(z, x) / (2 * kPi);
      v = (y + 1.0) * static_cast<double>(g.height >> 1);
      break;
    default: {
      u = (std::atan2(x, z) / (2 * kPi) + 0.5) * g.full_width - 0.5 - g.left;
      v = (std::atan2(y, std::sqrt(x * x + z * z)) / kPi + 0.5) * g.full_height - 0.5 - g.top;
      // A partial picture: the column taken on the turn centred on it, so
      // that its left and right edges are both on this turn.
      if (!g.wrap) u = g.crop_centre + std::remainder(u - g.crop_centre, g.full_width);
      break;
    }
  }
  if (g.wrap) u = wrap_column(g, u);
  k->u = u, k->v = v;
  double rect = kFar;
  if (g.bound_u) rect = std::min({rect, u + 0.5, g.width - 0.5 - u});
  if (g.bound_v) rect = std::min({rect, v + 0.5, g.height - 0.5 - v});
  k->rect = rect;
}

// Whether the exact ray of a knot meets the picture (the nearest pixel is in
// it and the ray is inside the lens rim).
inline bool covered(const Geometry& g, const Knot& k) {
  if (!(k.rim > 0)) return false;
  if (g.bound_u) {
    double c = std::floor(k.u + 0.5);
    if (!(c >= 0 && c <= g.width - 1)) return false;
  }
  if (g.bound_v) {
    double r = std::floor(k.v + 0.5);
    if (!(r >= 0 && r <= g.height - 1)) return false;
  }
  return true;
}

// Difference of two columns, reduced to the nearest turn for 360-degree pictures.
inline double column_step(const Geometry& g, double d) {
  if (!g.wrap) return d;
  const double half = 0.5 * g.width;
  // Neighbouring knots rarely straddle the seam: no library call then.
  if (d > -half && d < half) return d;
  return std::remainder(d, static_cast<double>(g.width));
}

// ---------------------------------------------------------------------------
// Classification
// ---------------------------------------------------------------------------

struct Pair {
  uint8_t nearest, bilinear;
};

// Types of a (sub)cell of side 2^shift from its 3 x 3 knots (row-major,
// columns already on one turn).
Pair classify(const Geometry& g, const Knot* const k[9], int shift) {
  double min_rim = kFar, max_rim = -kFar, min_rect = kFar, max_rect = -kFar;
  double u_lo = kFar, u_hi = -kFar, v_lo = kFar, v_hi = -kFar;
  for (int i = 0; i < 9; i++) {
    if (!(std::isfinite(k[i]->u) && std::isfinite(k[i]->v))) return {kExact, kExact};
    min_rim = std::min(min_rim, k[i]->rim), max_rim = std::max(max_rim, k[i]->rim);
    min_rect = std::min(min_rect, k[i]->rect), max_rect = std::max(max_rect, k[i]->rect);
    u_lo = std::min(u_lo, k[i]->u), u_hi = std::max(u_hi, k[i]->u);
    v_lo = std::min(v_lo, k[i]->v), v_hi = std::max(v_hi, k[i]->v);
  }
  // How far the interpolating quadratics can leave the knots' box: an eighth
  // of a second difference in each direction, taken generously.
  double over_u = 0, over_v = 0;
  for (int n = 0; n < 3; n++) {
    over_u = std::max({over_u, std::fabs(k[3 * n]->u - 2 * k[3 * n + 1]->u + k[3 * n + 2]->u),
                       std::fabs(k[n]->u - 2 * k[n + 3]->u + k[n + 6]->u)});
    over_v = std::max({over_v, std::fabs(k[3 * n]->v - 2 * k[3 * n + 1]->v + k[3 * n + 2]->v),
                       std::fabs(k[n]->v - 2 * k[n + 3]->v + k[n + 6]->v)});
  }
  over_u *= 0.5, over_v *= 0.5;
  // Every pixel is within (knot spacing) / sqrt 2 of a knot: its ray within
  // that many pixel angles of the knot's; its position within the knots' box,
  // the overshoot and the interpolation bound.
  const double rim_slack = std::ldexp(1.0, shift - 1) * 0.70710679 * g.pixel_angle;
  const double rect_slack =
      std::hypot(u_hi - u_lo + 2 * over_u, v_hi - v_lo + 2 * over_v) + kErrorBound;
  if (max_rim < -rim_slack || max_rect < -rect_slack) return {kBlack, kBlack};
  if (!(min_rim > rim_slack && min_rect > rect_slack)) return {kExact, kExact};
  double fu_lo = u_lo, fu_hi = u_hi, fv_lo = v_lo, fv_hi = v_hi;
  fu_lo -= over_u + kStepSlack, fu_hi += over_u + kStepSlack;
  fv_lo -= over_v + kStepSlack, fv_hi += over_v + kStepSlack;
  const double w = g.width, h = g.height;
  // One turn added or taken off brings every column of the run onto the
  // picture (bilinear: its right neighbour too); further out, the clamped
  // pass keeps the reads inside.
  const bool one_turn = fu_lo >= 1 - w && fu_hi < 2 * w - 2;
  auto choose = [&](bool u_in, bool v_in) -> uint8_t {
    if (!v_in) return kClamp;
    if (u_in) return kFast;
    return g.wrap && one_turn ? kWrap : kClamp;
  };
  // Nearest reads pixel floor(p + 1/2); bilinear pixels floor(p) and floor(p) + 1.
  Pair p;
  p.nearest = choose(fu_lo >= -0.5 && fu_hi < w - 0.5, fv_lo >= -0.5 && fv_hi < h - 0.5);
  p.bilinear = choose(fu_lo >= 0 && fu_hi < w - 1, fv_lo >= 0 && fv_hi < h - 1);
  return p;
}

// ---------------------------------------------------------------------------
// Planning
// ---------------------------------------------------------------------------

inline Knot& grid_knot(int32_t i, int32_t j) {  // knot (32 i, 32 j), i, j from -1
  return storage->grid[(j + 1) * (2 * geo.cells_x + 4) + (i + 1)];
}

void plan_knots(int32_t first_row, int32_t end_row) {
  constexpr double kStep = kCell / 2;
  for (int32_t j = first_row - 1; j < end_row - 1; j++) {
    for (int32_t i = -1; i <= 2 * geo.cells_x + 2; i++) {
      project(geo, i * kStep, j * kStep, &grid_knot(i, j));
    }
  }
}

// Third difference of four knot columns (reduced to turns) or rows.
inline double third_u(const Knot& a, const Knot& b, const Knot& c, const Knot& d) {
  return column_step(geo, d.u - c.u) - 2 * column_step(geo, c.u - b.u) +
         column_step(geo, b.u - a.u);
}
inline double third_v(const Knot& a, const Knot& b, const Knot& c, const Knot& d) {
  return d.v - 3 * c.v + 3 * b.v - a.v;
}

// Level of cell (i, j): its sub-cell shift, or its whole kind.
void plan_level(int32_t i, int32_t j) {
  Cell& cell = storage->cells[j * geo.cells_x + i];
  cell.shift = kCellShift;
  const int32_t gi = 2 * i, gj = 2 * j;
  double min_rim = kFar, max_rim = -kFar, min_rect = kFar, u_low = kFar, u_high = -kFar;
  const Knot& origin = grid_knot(gi, gj);
  for (int b = 0; b < 3; b++) {
    for (int a = 0; a < 3; a++) {
      const Knot& k = grid_knot(gi + a, gj + b);
      min_rim = std::min(min_rim, k.rim), max_rim = std::max(max_rim, k.rim);
      min_rect = std::min(min_rect, k.rect);
      double du = column_step(geo, k.u - origin.u);
      u_low = std::min(u_low, du), u_high = std::max(u_high, du);
    }
  }
  const double rim_slack = kCell / 2 * 0.70710679 * geo.pixel_angle;
  if (max_rim < -rim_slack) {
    cell.kind = kAllBlack;
    return;
  }
  // Next to a singular direction no interpolation holds.
  for (int s = 0; s < geo.singular_count; s++) {
    if (geo.singular_c[s] > i * kCell - 16 && geo.singular_c[s] < (i + 1) * kCell + 16 &&
        geo.singular_r[s] > j * kCell - 16 && geo.singular_r[s] < (j + 1) * kCell + 16) {
      cell.kind = kAllExact;
      return;
    }
  }
  // Error estimate of the biquadratic: the quadratic's error per third
  // difference, along rows and columns, over stencils around the cell.
  double eu = 0, ev = 0;
  for (int n = 0; n < 3; n++) {
    for (int s = -1; s <= 0; s++) {
      const Knot &a = grid_knot(gi + s, gj + n), &b = grid_knot(gi + s + 1, gj + n),
                 &c = grid_knot(gi + s + 2, gj + n), &d = grid_knot(gi + s + 3, gj + n);
      const Knot &e = grid_knot(gi + n, gj + s), &f = grid_knot(gi + n, gj + s + 1),
                 &g = grid_knot(gi + n, gj + s + 2), &h = grid_knot(gi + n, gj + s + 3);
      eu = std::max({eu, std::fabs(third_u(a, b, c, d)), std::fabs(third_u(e, f, g, h))});
      ev = std::max({ev, std::fabs(third_v(a, b, c, d)), std::fabs(third_v(e, f, g, h))});
    }
  }
  const double estimate = 2 * kQuadraticError * std::hypot(eu, ev);
  // NaN fails every comparison: exact rays.
  if (!(estimate < 1.0e9) || (geo.wrap && !(u_high - u_low < geo.width / 4.0))) {
    cell.kind = kAllExact;
    return;
  }
  int shift = kCellShift;
  while (shift >= kFinestShift &&
         estimate * std::ldexp(1.0, 3 * (shift - kCellShift)) > kLevelTolerance) {
    shift--;
  }
  // A cell that may be partly uncovered takes the finest sub-cells, so that
  // only those at the edge take exact rays (a cheap test; classify decides).
  if (!(min_rim > rim_slack && min_rect > kCell)) shift = std::min(shift, kFinestShift);
  if (shift < kFinestShift) {
    cell.kind = kAllExact;
    return;
  }
  cell.kind = kSplit;
  cell.shift = static_cast<uint8_t>(shift);
}

// The run polynomial of a sub-cell from its knots (row-major 3 x 3, knot
// spacing h pixels).
void run_polynomial(const Knot* const k[9], double h, RunPolynomial* out) {
  const double inv = 1 / h, inv2 = inv * inv, half2 = 0.5 * inv2;
  for (int coordinate = 0; coordinate < 2; coordinate++) {
    // Column c's value at row ty: q[0][c] + ty q[1][c] + ty^2 q[2][c].
    double q[3][3];
    for (int c = 0; c < 3; c++) {
      const double a = coordinate ? k[c]->v : k[c]->u, b = coordinate ? k[3 + c]->v : k[3 + c]->u,
                   e = coordinate ? k[6 + c]->v : k[6 + c]->u;
      q[0][c] = a;
      q[1][c] = (-1.5 * a + 2 * b - 0.5 * e) * inv;
      q[2][c] = (0.5 * a - b + 0.5 * e) * inv2;
    }
    // The row's quadratic f(x) = q0 + x (q1 - q0) / h + x (x - h) D / (2 h^2):
    // its value at 0, first difference and half second difference, each
    // linear in the column values, so term by term in ty.
    for (int power = 0; power < 3; power++) {
      const double* v = q[power];
      const double half = (v[2] - 2 * v[1] + v[0]) * half2;
      out->c[power][3 * coordinate] = v[0];
      out->c[power][3 * coordinate + 1] = (v[1] - v[0]) * inv + (1 - h) * half;
      out->c[power][3 * coordinate + 2] = half;
    }
  }
}

// Per-row checks of the draw that hold for every row of a sub-cell of side
// `side` (rows 0 .. side - 1, runs of up to side pixels), from bounds on its
// run polynomial taken with a margin for rounding: the run's float form is
// in range (float_run's checks), and its nearest rows stay at most h - 2.
void run_bounds(const RunPolynomial& p, int32_t side, bool* converts, bool* above_last_row) {
  const double t = side - 1, n = side;
  double bound[6], high_v;
  for (int k = 0; k < 6; k++) {
    bound[k] = std::fabs(p.c[0][k]) + t * std::fabs(p.c[1][k]) + t * t * std::fabs(p.c[2][k]);
  }
  high_v = p.c[0][3] + t * std::fabs(p.c[1][3]) + t * t * std::fabs(p.c[2][3]);
  constexpr double kMargin = 1 - 1.0e-6;
  const double reach_u = bound[1] * n + bound[2] * n * n, reach_v = bound[4] * n + bound[5] * n * n;
  *converts = *converts && reach_u < kMargin * kOffsetLimit && reach_v < kMargin * kOffsetLimit &&
              bound[0] < kMargin * 1.0e9 && bound[3] < kMargin * 1.0e9;
  *above_last_row = *above_last_row && geo.width >= 4 && geo.height >= 2 &&
                    high_v + reach_v < geo.height - 2.5 - 1.0e-6 * bound[3];
}

// Fills the run polynomials and sub-cell types of cell (i, j).
void plan_cell(int32_t i, int32_t j) {
  Cell& cell = storage->cells[j * geo.cells_x + i];
  if (cell.kind != kSplit) return;
  const int shift = cell.shift;
  const int32_t m = kCell >> shift, n = 2 * m + 1, step = 1 << (shift - 1);
  Knot local[(2 * (kCell >> kFinestShift) + 1) * (2 * (kCell >> kFinestShift) + 1)];
  const Knot& origin = grid_knot(2 * i, 2 * j);
  for (int32_t b = 0; b < n; b++) {
    for (int32_t a = 0; a < n; a++) {
      Knot& k = local[b * n + a];
      if (shift == kCellShift) {
        k = grid_knot(2 * i + a, 2 * j + b);
      } else {
        project(geo, static_cast<double>(i * kCell + a * step),
                static_cast<double>(j * kCell + b * step), &k);
      }
      // All columns on the turn of the cell's first knot.
      if (geo.wrap) k.u = origin.u + column_step(geo, k.u - origin.u);
    }
  }
  RunPolynomial* runs = storage->runs.get() + cell.runs;
  bool converts = true, above_last_row = true;
  uint8_t* types = storage->types.get() + 2 * static_cast<int64_t>(cell.types);
  for (int32_t b = 0; b < m; b++) {
    for (int32_t a = 0; a < m; a++) {
      const Knot* k[9];
      for (int q = 0; q < 9; q++) k[q] = &local[(2 * b + q / 3) * n + 2 * a + q % 3];
      Pair p = classify(geo, k, shift);
      types[2 * (b * m + a)] = p.nearest;
      types[2 * (b * m + a) + 1] = p.bilinear;
      run_polynomial(k, step, &runs[b * m + a]);
      run_bounds(runs[b * m + a], 1 << shift, &converts, &above_last_row);
    }
  }
  cell.converts = converts, cell.above_last_row = above_last_row;
}

// Adds a source-frame direction (after the y negation) as its point on the
// view's plane z = 1, if it is in front of the view.
void add_singular(const double rt[9], double sx, double sy, double sz) {
  // p = R d / |d| with p = (sx, -sy, sz): d is parallel to R^T p.
  const double p[3] = {sx, -sy, sz};
  double d[3];
  for (int i = 0; i < 3; i++) d[i] = rt[3 * i] * p[0] + rt[3 * i + 1] * p[1] + rt[3 * i + 2] * p[2];
  if (!(d[2] > 1e-9)) return;
  geo.singular_c[geo.singular_count] = d[0] / d[2];
  geo.singular_r[geo.singular_count] = d[1] / d[2];
  geo.singular_count++;
}

}  // namespace

void exact_set_threads(int count) {
  store();
  workers().start(std::clamp(count, 1, 64));
}

int exact_threads() {
  return workers().count();
}

bool exact_plan_view(const ExactSource& source, const ExactView& view) {
  planned = false;
  stats = ExactPlanStats{};
  if (view.rows < 1 || view.rows > kExactMaxRows || view.cols < 1 || view.cols > kExactMaxCols)
    return false;
  if (source.pixels == nullptr || source.width < 1 || source.width > kExactMaxSourceWidth ||
      source.height < 1 || source.height > kExactMaxSourceHeight)
    return false;
  if (!(view.hfov_deg > 0 && view.hfov_deg < 180 && view.vfov_deg > 0 && view.vfov_deg < 180))
    return false;
  Storage& st = store();
  Geometry& g = geo;
  g.pixels = source.pixels;
  g.width = source.width, g.height = source.height;
  g.kind = source.kind;
  g.uorigin = source.uorigin, g.vorigin = source.vorigin, g.radius = source.radius;
  g.lensangle = source.lensangle;
  g.rim_angle = kPi * static_cast<double>(source.lensangle);
  std::memcpy(g.cx, source.curve_x, sizeof g.cx);
  std::memcpy(g.cy, source.curve_y, sizeof g.cy);
  std::memcpy(g.cy2, source.curve_y2, sizeof g.cy2);
  g.custom = source.curve_custom;
  g.full_width = source.full_width > 0 ? source.full_width : source.width;
  g.full_height = source.full_height > 0 ? source.full_height : source.height;
  g.left = source.crop_left, g.top = source.crop_top;
  g.crop_centre = (source.width - 1) / 2.0;
  switch (source.kind) {
    case ExactSource::fisheye:
      g.wrap = false, g.bound_u = g.bound_v = true;
      break;
    case ExactSource::cylinder:
      g.wrap = true, g.bound_u = false, g.bound_v = true;
      break;
    default:
      g.wrap = g.full_width == source.width;
      g.bound_u = !g.wrap;
      g.bound_v = !(g.full_height == source.height && source.crop_top == 0);
      break;
  }

  // R = orientation x view matrix (view matrix alone for equirectangular).
  double r[9];
  const float* o = source.orientation;
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (source.kind == ExactSource::equirectangular) o = identity;
  for (int a = 0; a < 3; a++) {
    for (int b = 0; b < 3; b++) {
      r[3 * a + b] = static_cast<double>(o[3 * a]) * view.view_matrix[b] +
                     static_cast<double>(o[3 * a + 1]) * view.view_matrix[3 + b] +
                     static_cast<double>(o[3 * a + 2]) * view.view_matrix[6 + b];
    }
  }
  g.rows = view.rows, g.cols = view.cols;
  g.cells_x = (view.cols + kCell - 1) / kCell, g.cells_y = (view.rows + kCell - 1) / kCell;
  const double tx = std::tan(view.hfov_deg * kPi / 360), ty = std::tan(view.vfov_deg * kPi / 360);
  const double sign = view.flip ? -1.0 : 1.0;
  // d(c, r) = ((2c + 1) / cols - 1) tx, y: (1 - (2r + 1) / rows) ty, 1)
  const double d0[3] = {(1.0 / view.cols - 1) * tx, sign * (1 - 1.0 / view.rows) * ty, 1};
  const double dc[3] = {2.0 / view.cols * tx, 0, 0};
  const double dr[3] = {0, -sign * 2.0 / view.rows * ty, 0};
  for (int a = 0; a < 3; a++) {
    g.p0[a] = r[3 * a] * d0[0] + r[3 * a + 1] * d0[1] + r[3 * a + 2] * d0[2];
    g.pc[a] = r[3 * a] * dc[0] + r[3 * a + 1] * dc[1] + r[3 * a + 2] * dc[2];
    g.pr[a] = r[3 * a] * dr[0] + r[3 * a + 1] * dr[1] + r[3 * a + 2] * dr[2];
  }
  g.pixel_angle = std::max(dc[0], std::fabs(dr[1]));

  // Singular directions: the poles of 360-degree pictures, the back pole of a lens.
  g.singular_count = 0;
  double rt[9];
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) rt[3 * a + b] = r[3 * b + a];
  if (source.kind == ExactSource::fisheye) {
    add_singular(rt, 0, 0, -1);
  } else {
    add_singular(rt, 0, 1, 0);
    add_singular(rt, 0, -1, 0);
  }
  for (int s = 0; s < g.singular_count; s++) {  // plane position -> pixel
    double x = g.singular_c[s], y = g.singular_r[s];
    g.singular_c[s] = ((x / tx + 1) * view.cols - 1) / 2;
    g.singular_r[s] = ((1 - sign * y / ty) * view.rows - 1) / 2;
  }

  // Knots (rows of the grid split among the threads), then levels.
  auto knots = [](int32_t a, int32_t b) { plan_knots(a, b); };
  parallel_for(2 * g.cells_y + 4, 2, knots);
  auto levels = [](int32_t a, int32_t b) {
    for (int32_t n = a; n < b; n++) plan_level(n % geo.cells_x, n / geo.cells_x);
  };
  const int32_t cell_count = g.cells_x * g.cells_y;
  parallel_for(cell_count, 64, levels);
  // Storage handed out in cell order: the same plan for any thread count.
  int32_t used_runs = 0, used_types = 0;
  for (int32_t n = 0; n < cell_count; n++) {
    Cell& cell = st.cells[n];
    if (cell.kind != kSplit) continue;
    int32_t m = kCell >> cell.shift;
    if (used_runs + m * m > kPoolRuns || used_types + m * m > kPoolTypes) {
      cell.kind = kAllExact;
      stats.pool_full = true;
      continue;
    }
    cell.runs = used_runs, cell.types = used_types;
    used_runs += m * m, used_types += m * m;
  }
  auto cells = [](int32_t a, int32_t b) {
    for (int32_t n = a; n < b; n++) plan_cell(n % geo.cells_x, n / geo.cells_x);
  };
  parallel_for(cell_count, 16, cells);

  stats.cells = cell_count;
  for (int32_t n = 0; n < cell_count; n++) {
    const Cell& cell = st.cells[n];
    int32_t x0 = (n % g.cells_x) * kCell, y0 = (n / g.cells_x) * kCell;
    int32_t area = std::min(kCell, g.cols - x0) * std::min(kCell, g.rows - y0);
    if (cell.kind == kAllBlack) stats.black_cells++;
    if (cell.kind == kAllExact) stats.exact_pixels += area;
    if (cell.kind != kSplit) continue;
    if (cell.shift != kCellShift) stats.split_cells++;
    int32_t m = kCell >> cell.shift, side = 1 << cell.shift;
    for (int32_t q = 0; q < m * m; q++) {
      if (st.types[2 * (cell.types + q)] != kExact) continue;
      int32_t sx = x0 + (q % m) * side, sy = y0 + (q / m) * side;
      stats.exact_pixels +=
          std::max(0, std::min(side, g.cols - sx)) * std::max(0, std::min(side, g.rows - sy));
    }
  }
  planned = true;
  return true;
}

ExactPlanStats exact_plan_stats() {
  return stats;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

namespace {

// Bilinear blend of a run: each channel (three of 5 bits at 16 bits, of 8
// bits at 32) is the sum of the four taps weighted by products of the
// fractions in 1/256 (the weights sum to 65536), rounded to nearest.
template <typename T>
inline __attribute__((always_inline)) void blend_run(T* d, const uint32_t* p00, const uint32_t* p01,
                                                     const uint32_t* p10, const uint32_t* p11,
                                                     const uint32_t* fx, const uint32_t* fy,
                                                     int32_t n) {
  constexpr int kBits = sizeof(T) == 2 ? 5 : 8;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  for (int32_t x = 0; x < n; x++) {
    const uint32_t gx = 256 - fx[x], gy = 256 - fy[x];
    const uint32_t w00 = gx * gy, w01 = fx[x] * gy, w10 = gx * fy[x], w11 = fx[x] * fy[x];
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
      const int shift = k * kBits;
      const uint32_t sum = w00 * ((p00[x] >> shift) & kMask) + w01 * ((p01[x] >> shift) & kMask) +
                           w10 * ((p10[x] >> shift) & kMask) + w11 * ((p11[x] >> shift) & kMask) +
                           32768;
      out |= (sum >> 16) << shift;
    }
    d[x] = static_cast<T>(out);
  }
}

// The row loop gets an AVX2 copy, chosen at load time where the processor
// has it; the default copy uses the baseline instruction set. (Not under
// ThreadSanitizer, whose run time is not up when load-time choices run.)
#if defined(__x86_64__) && !defined(__clang_analyzer__) && !defined(__SANITIZE_THREAD__)
#define ZRX_EXACT_CLONES __attribute__((target_clones("avx2", "default")))
// The nearest pass reads through AVX2 gathers where the processor has them.
#define ZRX_EXACT_GATHER 1
#else
#define ZRX_EXACT_GATHER 0
#define ZRX_EXACT_CLONES
#endif
// The pixel passes are inlined into the cloned row loop, so that they are
// compiled for each instruction set.
#define ZRX_EXACT_INLINE inline __attribute__((always_inline))

// A run of pixels along a row: the position of its pixel x (source pixels)
// is p + x (dp + (x - 1) hp), the quadratic with first difference dp and
// second difference 2 hp.
struct Run {
  double u, du, hu, v, dv, hv;
};

// The same run as the index passes evaluate it: in float, eight pixels to an
// AVX2 instruction, relative to the whole pixel the run starts in (offsets
// stay below kOffsetLimit, where a float resolves 1/4096 pixel), plus
// kBias so that the conversion toward zero rounds down.
struct FloatRun {
  int32_t u0, v0;
  float u, du, hu, v, dv, hv;
};

constexpr int32_t kMaxRun = kCell;
constexpr float kBias = 4096.0f;
constexpr int32_t kBiasInt = 4096;

// False for a run that moves too far for floats (an extreme reduction): it
// is drawn with exact rays.
// The float form of a run known to be in range.
inline void float_run_in_range(const Run& q, FloatRun* f) {
  // floor without a library call.
  double bu = static_cast<double>(static_cast<int64_t>(q.u)),
         bv = static_cast<double>(static_cast<int64_t>(q.v));
  bu -= bu > q.u ? 1 : 0, bv -= bv > q.v ? 1 : 0;
  f->u0 = static_cast<int32_t>(bu), f->v0 = static_cast<int32_t>(bv);
  f->u = static_cast<float>(q.u - bu), f->v = static_cast<float>(q.v - bv);
  f->du = static_cast<float>(q.du), f->hu = static_cast<float>(q.hu);
  f->dv = static_cast<float>(q.dv), f->hv = static_cast<float>(q.hv);
}

inline bool float_run(const Run& q, int32_t n, FloatRun* f) {
  const double reach_u = std::fabs(q.du) * n + std::fabs(q.hu) * n * n;
  const double reach_v = std::fabs(q.dv) * n + std::fabs(q.hv) * n * n;
  if (!(reach_u < kOffsetLimit && reach_v < kOffsetLimit)) return false;
  if (!(std::fabs(q.u) < 1.0e9 && std::fabs(q.v) < 1.0e9)) return false;
  float_run_in_range(q, f);
  return true;
}

// Offsets from (u0, v0) of pixel x, plus the bias.
inline float offset_u(const FloatRun& f, float x) {
  return f.u + x * (f.du + (x - 1.0f) * f.hu) + kBias;
}
inline float offset_v(const FloatRun& f, float x) {
  return f.v + x * (f.dv + (x - 1.0f) * f.hv) + kBias;
}

// Column and row the pixel's source index takes: as they are (kFast), the
// column reduced onto the picture by one turn at most (kWrap), or both held
// inside it (kClamp: columns of 360-degree pictures wrapped).
template <int kMode>
inline void place(int32_t& c, int32_t& r, int32_t w, int32_t h, bool wrap) {
  if constexpr (kMode == kWrap) {
    c = c < 0 ? c + w : c;
    c = c >= w ? c - w : c;
  } else if constexpr (kMode == kClamp) {
    if (wrap) {
      c = c < 0 ? c + w : c;
      c = c >= w ? c - w : c;
    }
    c = c < 0 ? 0 : (c > w - 1 ? w - 1 : c);
    r = r < 0 ? 0 : (r > h - 1 ? h - 1 : r);
  }
}

// Nearest: eight pixels at a time, lane k of step j being pixel 8 j + k.
// Each lane's position (plus the bias and a half) goes by forward
// differences from step to step: U += D, D += 128 hu.
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

struct Lanes {
  Floats8 u, du, v, dv;
  float ddu, ddv;
};

ZRX_EXACT_INLINE Lanes lanes_start(const FloatRun& f) {
  const Floats8 k = {0, 1, 2, 3, 4, 5, 6, 7};
  Lanes l;
  l.u = (f.u + (kBias + 0.5f)) + k * (f.du + (k - 1.0f) * f.hu);
  l.v = (f.v + (kBias + 0.5f)) + k * (f.dv + (k - 1.0f) * f.hv);
  l.du = 8.0f * f.du + f.hu * (16.0f * k + 56.0f);
  l.dv = 8.0f * f.dv + f.hv * (16.0f * k + 56.0f);
  l.ddu = 128.0f * f.hu, l.ddv = 128.0f * f.hv;
  return l;
}

// The same sums for one pixel, operation for operation.
inline void lane_position(const FloatRun& f, int32_t x, float* u, float* v) {
  const float k = static_cast<float>(x & 7);
  float pu = (f.u + (kBias + 0.5f)) + k * (f.du + (k - 1.0f) * f.hu);
  float pv = (f.v + (kBias + 0.5f)) + k * (f.dv + (k - 1.0f) * f.hv);
  float du = 8.0f * f.du + f.hu * (16.0f * k + 56.0f);
  float dv = 8.0f * f.dv + f.hv * (16.0f * k + 56.0f);
  const float ddu = 128.0f * f.hu, ddv = 128.0f * f.hv;
  for (int32_t j = 0; j < (x >> 3); j++) pu += du, du += ddu, pv += dv, dv += ddv;
  *u = pu, *v = pv;
}

// The source indices of the eight pixels at lanes (u, v) (biased, plus a
// half, as lanes_start makes them).
template <int kMode>
ZRX_EXACT_INLINE void nearest_step(const Lanes& l, const FloatRun& f, int32_t w, int32_t h,
                                   bool wrap, Ints8* out) {
  const Ints8 zero = {}, wv = zero + w, hv = zero + h;
  Ints8 c = __builtin_convertvector(l.u, Ints8), r = __builtin_convertvector(l.v, Ints8);
  if constexpr (kMode == kFast) {
    *out = r * wv + c + (static_cast<int32_t>(f.v0 - kBiasInt) * w + (f.u0 - kBiasInt));
  } else {
    c += f.u0 - kBiasInt, r += f.v0 - kBiasInt;
    if (kMode == kWrap || wrap) {
      c += wv & (c < zero);
      c -= wv & (c >= wv);
    }
    if constexpr (kMode == kClamp) {
      c &= ~(c < zero);
      c = (c & ~(c >= wv)) | ((wv - 1) & (c >= wv));
      r &= ~(r < zero);
      r = (r & ~(r >= hv)) | ((hv - 1) & (r >= hv));
    }
    *out = r * wv + c;
  }
}

ZRX_EXACT_INLINE void lanes_next(Lanes& l) {
  l.u += l.du, l.du += l.ddu, l.v += l.dv, l.dv += l.ddv;
}

template <int kMode>
ZRX_EXACT_INLINE void nearest_indices(const FloatRun f, int32_t n, int32_t w, int32_t h, bool wrap,
                                      int32_t* index) {
  Lanes l = lanes_start(f);
  // index has room for whole steps (n <= kMaxRun, a multiple of 8).
  for (int32_t x = 0; x < n; x += 8) {
    Ints8 out;
    nearest_step<kMode>(l, f, w, h, wrap, &out);
    __builtin_memcpy(index + x, &out, sizeof out);
    lanes_next(l);
  }
}

// Bilinear: index of the top-left tap, offsets of the right and lower taps,
// and the fractions in 1/256.
struct Taps {
  int32_t index[kMaxRun], right[kMaxRun], down[kMaxRun];
  uint32_t fx[kMaxRun], fy[kMaxRun];
};

template <int kMode>
ZRX_EXACT_INLINE void bilinear_taps(const FloatRun f, int32_t n, int32_t w, int32_t h, bool wrap,
                                    Taps* taps) {
  for (int32_t x = 0; x < n; x++) {
    const float t = static_cast<float>(x);
    const float bu = offset_u(f, t), bv = offset_v(f, t);
    const int32_t cu = static_cast<int32_t>(bu), cv = static_cast<int32_t>(bv);
    // Through a signed conversion: one instruction for eight pixels.
    taps->fx[x] =
        static_cast<uint32_t>(static_cast<int32_t>((bu - static_cast<float>(cu)) * 256.0f));
    taps->fy[x] =
        static_cast<uint32_t>(static_cast<int32_t>((bv - static_cast<float>(cv)) * 256.0f));
    int32_t c0 = cu + (f.u0 - kBiasInt), r0 = cv + (f.v0 - kBiasInt), c1 = c0 + 1, r1 = r0 + 1;
    place<kMode>(c0, r0, w, h, wrap);
    place<kMode>(c1, r1, w, h, wrap);
    taps->index[x] = r0 * w + c0;
    taps->right[x] = c1 - c0;
    taps->down[x] = (r1 - r0) * w;
  }
}

// One run of n pixels (not black, f evaluable).
template <typename T, bool kBilinear>
ZRX_EXACT_INLINE void draw_run(T* d, const T* src, uint8_t type, const FloatRun& q, int32_t n) {
  const int32_t w = geo.width, h = geo.height;
  const bool wrap = geo.wrap;
  if constexpr (!kBilinear) {
    int32_t index[kMaxRun];
    if (type == kFast) {
      nearest_indices<kFast>(q, n, w, h, wrap, index);
    } else if (type == kWrap) {
      nearest_indices<kWrap>(q, n, w, h, wrap, index);
    } else {
      nearest_indices<kClamp>(q, n, w, h, wrap, index);
    }
#pragma GCC unroll 4
    for (int32_t x = 0; x < n; x++) d[x] = src[index[x]];
  } else {
    Taps taps;
    if (type == kFast) {
      bilinear_taps<kFast>(q, n, w, h, wrap, &taps);
    } else if (type == kWrap) {
      bilinear_taps<kWrap>(q, n, w, h, wrap, &taps);
    } else {
      bilinear_taps<kClamp>(q, n, w, h, wrap, &taps);
    }
    // The four taps fetched, then blended eight pixels to an instruction.
    uint32_t p00[kMaxRun], p01[kMaxRun], p10[kMaxRun], p11[kMaxRun];
    for (int32_t x = 0; x < n; x++) {
      const T* p = src + taps.index[x];
      const int32_t right = taps.right[x], down = taps.down[x];
      p00[x] = p[0], p01[x] = p[right], p10[x] = p[down], p11[x] = p[down + right];
    }
    blend_run(d, p00, p01, p10, p11, taps.fx, taps.fy, n);
  }
}

// Pixel (c, r) from its own ray; false when it misses the picture.
inline bool exact_position(int32_t c, int32_t r, double* u, double* v) {
  Knot k;
  project(geo, c, r, &k);
  if (!covered(geo, k)) return false;
  *u = k.u, *v = k.v;
  return true;
}

template <typename T, bool kBilinear>
void draw_exact(T* d, const T* src, int32_t c0, int32_t r, int32_t n) {
  for (int32_t x = 0; x < n; x++) {
    double u, v;
    if (exact_position(c0 + x, r, &u, &v)) {
      // Covered rays are within half a pixel of the picture (columns of a
      // 360-degree picture within a turn): the clamped pass reads inside it.
      // A single pixel's run always converts.
      FloatRun f{};
      float_run(Run{u, 0, 0, v, 0, 0}, 1, &f);
      draw_run<T, kBilinear>(d + x, src, kClamp, f, 1);
    } else {
      d[x] = 0;
    }
  }
}

// The run of row ty of a sub-cell: the biquadratic through its knots, as a
// quadratic along the row.
inline Run run_start(const RunPolynomial& p, int32_t ty) {
  // Unaligned loads straight from the pool.
  typedef double Doubles4 __attribute__((vector_size(32), aligned(8)));
  typedef double Doubles2 __attribute__((vector_size(16), aligned(8)));
  const double t = ty;
  const Doubles4* a = reinterpret_cast<const Doubles4*>(p.c[0]);
  const Doubles2* b = reinterpret_cast<const Doubles2*>(p.c[0] + 4);
  const Doubles4 ra = a[0] + t * (*reinterpret_cast<const Doubles4*>(p.c[1]) +
                                  t * *reinterpret_cast<const Doubles4*>(p.c[2]));
  const Doubles2 rb = b[0] + t * (*reinterpret_cast<const Doubles2*>(p.c[1] + 4) +
                                  t * *reinterpret_cast<const Doubles2*>(p.c[2] + 4));
  return Run{ra[0], ra[1], ra[2], ra[3], rb[0], rb[1]};
}

// Nearest runs are drawn a batch at a time: their set-ups first, then their
// pixels in one pass (one call per batch to the pass chosen for the
// processor).
struct Span {
  FloatRun f;
  int64_t at;  // first pixel's offset in the frame
  int32_t n;
  uint8_t type;
  bool tail_safe;  // rows below h - 1 only: a 4-byte read at any pixel stays inside
};
constexpr int32_t kSpanBatch = 64;

template <typename T>
void draw_spans_plain(T* dst, const T* src, const Span* spans, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    const Span& s = spans[i];
    draw_run<T, false>(dst + s.at, src, s.type, s.f, s.n);
  }
}

#if ZRX_EXACT_GATHER
// Eight pixels to a gather instruction, straight from the computed indices.
// Pixels narrower than 4 bytes are read as the 4 bytes starting at them
// (kept inside the picture by tail_safe) and narrowed.
template <typename T, int kMode>
__attribute__((target("avx2"), always_inline)) inline void gather_run(T* d, const T* src,
                                                                      const FloatRun& f, int32_t n,
                                                                      int32_t w, int32_t h,
                                                                      bool wrap) {
  Lanes l = lanes_start(f);
  const int* base = reinterpret_cast<const int*>(src);
  for (int32_t x = 0; x < n; x += 8) {
    Ints8 out;
    nearest_step<kMode>(l, f, w, h, wrap, &out);
    const __m256i index = reinterpret_cast<__m256i>(out);
    const __m256i g = _mm256_i32gather_epi32(base, index, sizeof(T));
    if constexpr (sizeof(T) == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), g);
    } else if constexpr (sizeof(T) == 2) {
      const __m256i pick =
          _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8,
                           9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
      const __m256i p = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(g, pick), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm256_castsi256_si128(p));
    } else {
      const __m256i pick =
          _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
      const __m256i p = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g, pick),
                                                    _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm256_castsi256_si128(p));
    }
    lanes_next(l);
  }
}

template <typename T>
__attribute__((target("avx2"))) void draw_spans_gather(T* dst, const T* src, const Span* spans,
                                                       int32_t count) {
  const int32_t w = geo.width, h = geo.height;
  const bool wrap = geo.wrap;
  for (int32_t i = 0; i < count; i++) {
    const Span& s = spans[i];
    // A run that ends inside a step, or may read past the picture's end:
    // the plain pass.
    if ((s.n & 7) != 0 || (sizeof(T) < 4 && !s.tail_safe)) {
      draw_run<T, false>(dst + s.at, src, s.type, s.f, s.n);
    } else if (s.type == kFast) {
      gather_run<T, kFast>(dst + s.at, src, s.f, s.n, w, h, wrap);
    } else if (s.type == kWrap) {
      gather_run<T, kWrap>(dst + s.at, src, s.f, s.n, w, h, wrap);
    } else {
      gather_run<T, kClamp>(dst + s.at, src, s.f, s.n, w, h, wrap);
    }
  }
}
#endif

template <typename T>
inline void draw_spans(T* dst, const T* src, const Span* spans, int32_t count) {
#if ZRX_EXACT_GATHER
  if (use_gather) {
    draw_spans_gather<T>(dst, src, spans, count);
    return;
  }
#endif
  draw_spans_plain<T>(dst, src, spans, count);
}

template <typename T, bool kBilinear>
ZRX_EXACT_CLONES void draw_rows(T* dst, int32_t first, int32_t end) {
  const T* src = static_cast<const T*>(geo.pixels);
  const Storage& st = *storage;
  for (int32_t y = first; y < end; y++) {
    T* row = dst + static_cast<int64_t>(y) * geo.cols;
    const int32_t cy = y >> kCellShift, ly = y & (kCell - 1);
    for (int32_t cx = 0; cx < geo.cells_x; cx++) {
      const Cell& cell = st.cells[cy * geo.cells_x + cx];
      const int32_t x0 = cx * kCell, width = std::min(kCell, geo.cols - x0);
      if (cell.kind == kAllBlack) {
        std::memset(row + x0, 0, sizeof(T) * width);
        continue;
      }
      if (cell.kind == kAllExact) {
        draw_exact<T, kBilinear>(row + x0, src, x0, y, width);
        continue;
      }
      const int shift = cell.shift;
      const int32_t m = kCell >> shift, side = 1 << shift;
      const int32_t b = ly >> shift, ty = ly & (side - 1);
      const RunPolynomial* runs = st.runs.get() + cell.runs + b * m;
      const uint8_t* types = st.types.get() + 2 * (static_cast<int64_t>(cell.types) + b * m);
      for (int32_t a = 0; a < m; a++) {
        const int32_t xs = x0 + a * side, n = std::min(side, geo.cols - xs);
        if (n <= 0) break;
        const uint8_t type = types[2 * a + (kBilinear ? 1 : 0)];
        if (type == kExact) {
          draw_exact<T, kBilinear>(row + xs, src, xs, y, n);
          continue;
        }
        FloatRun f;
        if (type == kBlack) {
          std::memset(row + xs, 0, sizeof(T) * n);
        } else if (float_run(run_start(runs[a], ty), n, &f)) {
          draw_run<T, kBilinear>(row + xs, src, type, f, n);
        } else {
          draw_exact<T, kBilinear>(row + xs, src, xs, y, n);
        }
      }
    }
  }
}

// Nearest: bands of kBand rows drawn a cell at a time (the source pixels of
// a cell's rows lie close together), the runs set up a batch at a time.
constexpr int32_t kBand = 16;

template <typename T>
ZRX_EXACT_CLONES void draw_nearest(T* dst, int32_t first, int32_t end) {
  const T* src = static_cast<const T*>(geo.pixels);
  const Storage& st = *storage;
  const int32_t cols = geo.cols;
  // 4-byte reads from any pixel of a row above the last stay inside (the
  // nearest row of v < h - 1.5, with a row to spare for the float evaluation).
  const double tail_limit = geo.width >= 4 && geo.height >= 2 ? geo.height - 2.5 : -kFar;
  Span spans[kSpanBatch];
  int32_t count = 0;
  for (int32_t band = first; band < end;) {
    // Bands within one cell row (kCell is a multiple of kBand).
    const int32_t band_end = std::min(end, (band / kBand + 1) * kBand);
    const int32_t cy = band >> kCellShift;
    for (int32_t cx = 0; cx < geo.cells_x; cx++) {
      const Cell& cell = st.cells[cy * geo.cells_x + cx];
      const int32_t x0 = cx * kCell, width = std::min(kCell, cols - x0);
      for (int32_t y = band; y < band_end; y++) {
        T* row = dst + static_cast<int64_t>(y) * cols;
        if (cell.kind == kAllBlack) {
          std::memset(row + x0, 0, sizeof(T) * width);
          continue;
        }
        if (cell.kind == kAllExact) {
          draw_exact<T, false>(row + x0, src, x0, y, width);
          continue;
        }
        const int shift = cell.shift;
        const int32_t m = kCell >> shift, side = 1 << shift;
        const int32_t ly = y & (kCell - 1), b = ly >> shift, ty = ly & (side - 1);
        const RunPolynomial* runs = st.runs.get() + cell.runs + b * m;
        const uint8_t* types = st.types.get() + 2 * (static_cast<int64_t>(cell.types) + b * m);
        for (int32_t a = 0; a < m; a++) {
          const int32_t xs = x0 + a * side, n = std::min(side, cols - xs);
          if (n <= 0) break;
          const uint8_t type = types[2 * a];
          if (type == kExact) {
            draw_exact<T, false>(row + xs, src, xs, y, n);
            continue;
          }
          if (type == kBlack) {
            std::memset(row + xs, 0, sizeof(T) * n);
            continue;
          }
          const Run q = run_start(runs[a], ty);
          Span& s = spans[count];
          if (cell.converts) {
            float_run_in_range(q, &s.f);
            s.tail_safe = cell.above_last_row;
          } else if (float_run(q, n, &s.f)) {
            s.tail_safe = cell.above_last_row ||
                          q.v + (std::fabs(q.dv) * n + std::fabs(q.hv) * n * n) < tail_limit;
          } else {
            draw_exact<T, false>(row + xs, src, xs, y, n);
            continue;
          }
          s.at = static_cast<int64_t>(y) * cols + xs, s.n = n, s.type = type;
          if (++count == kSpanBatch) {
            draw_spans<T>(dst, src, spans, count);
            count = 0;
          }
        }
      }
    }
    band = band_end;
  }
  if (count > 0) draw_spans<T>(dst, src, spans, count);
}

template <typename T, bool kBilinear>
void render_all(void* destination) {
  T* dst = static_cast<T*>(destination);
  if constexpr (kBilinear) {
    auto job = [dst](int32_t a, int32_t b) { draw_rows<T, kBilinear>(dst, a, b); };
    parallel_for(geo.rows, 16, job);
  } else {
    auto job = [dst](int32_t a, int32_t b) { draw_nearest<T>(dst, a, b); };
    parallel_for(geo.rows, kBand, job);
  }
}

}  // namespace

void exact_render(void* destination, int bits, bool bilinear) {
  if (!planned || destination == nullptr) return;
  if (bits == 8) {
    render_all<uint8_t, false>(destination);
  } else if (bits == 16) {
    bilinear ? render_all<uint16_t, true>(destination) : render_all<uint16_t, false>(destination);
  } else if (bits == 32) {
    bilinear ? render_all<uint32_t, true>(destination) : render_all<uint32_t, false>(destination);
  }
}

bool exact_planned_position(int32_t col, int32_t row, double* u, double* v) {
  if (!planned || col < 0 || col >= geo.cols || row < 0 || row >= geo.rows) return false;
  const Cell& cell = storage->cells[(row >> kCellShift) * geo.cells_x + (col >> kCellShift)];
  if (cell.kind == kAllBlack) return false;
  if (cell.kind == kAllExact) return exact_position(col, row, u, v);
  const int shift = cell.shift;
  const int32_t m = kCell >> shift, side = 1 << shift;
  const int32_t lx = col & (kCell - 1), ly = row & (kCell - 1);
  const int32_t a = lx >> shift, b = ly >> shift;
  const uint8_t type = storage->types[2 * (static_cast<int64_t>(cell.types) + b * m + a)];
  if (type == kBlack) return false;
  if (type == kExact) return exact_position(col, row, u, v);
  const Run q = run_start(storage->runs[cell.runs + b * m + a], ly & (side - 1));
  FloatRun f;
  const int32_t xs = (col & ~(side - 1)), n = std::min(side, geo.cols - xs);
  if (!float_run(q, n, &f)) return exact_position(col, row, u, v);
  // The nearest pass's position: its sums less the half it adds.
  float pu, pv;
  lane_position(f, lx & (side - 1), &pu, &pv);
  *u = f.u0 + (static_cast<double>(pu) - kBiasInt - 0.5);
  *v = f.v0 + (static_cast<double>(pv) - kBiasInt - 0.5);
  return true;
}
