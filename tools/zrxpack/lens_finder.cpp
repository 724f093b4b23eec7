#include "tools/zrxpack/lens_finder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

struct Point {
  double x, y;
};
struct Circle {
  double x = 0, y = 0, r = 0;
};

// The picture's luminance, one byte a pixel.
class Luma {
 public:
  Luma(const uint8_t* rgb, int32_t width, int32_t height)
      : w_(width), h_(height), y_(size_t(width) * height) {
    for (size_t i = 0; i < y_.size(); ++i)
      y_[i] =
          static_cast<uint8_t>((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
  }
  int w() const { return w_; }
  int h() const { return h_; }
  int at(int x, int y) const { return y_[size_t(y) * w_ + x]; }
  bool inside(double x, double y) const { return x >= 0 && y >= 0 && x <= w_ - 1 && y <= h_ - 1; }
  // Bilinear; the caller keeps (x, y) inside.
  double sample(double x, double y) const {
    const int x0 = std::min(static_cast<int>(x), w_ - 2 < 0 ? 0 : w_ - 2);
    const int y0 = std::min(static_cast<int>(y), h_ - 2 < 0 ? 0 : h_ - 2);
    const int x1 = std::min(x0 + 1, w_ - 1), y1 = std::min(y0 + 1, h_ - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  int w_, h_;
  std::vector<uint8_t> y_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  return v[mid];
}

// Levels of the picture from 8 x 8 blocks: the dark surround's level and
// noise (the darkest tenth of the blocks) and the lit scene's level.
struct Levels {
  double dark = 0, noise = 0, lit = 0;
};

Levels measure_levels(const Luma& luma) {
  constexpr int kBlock = 8;
  struct Block {
    double mean, deviation;
  };
  std::vector<Block> blocks;
  for (int by = 0; by + kBlock <= luma.h(); by += kBlock) {
    for (int bx = 0; bx + kBlock <= luma.w(); bx += kBlock) {
      double sum = 0, squares = 0;
      for (int y = by; y < by + kBlock; ++y)
        for (int x = bx; x < bx + kBlock; ++x)
          sum += luma.at(x, y), squares += luma.at(x, y) * luma.at(x, y);
      const double n = kBlock * kBlock, mean = sum / n;
      blocks.push_back({mean, std::sqrt(std::max(0.0, squares / n - mean * mean))});
    }
  }
  Levels levels;
  if (blocks.empty()) return levels;
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.mean < b.mean; });
  const size_t dark_count = std::max<size_t>(1, blocks.size() / 10);
  std::vector<double> means, deviations;
  for (size_t i = 0; i < dark_count; ++i)
    means.push_back(blocks[i].mean), deviations.push_back(blocks[i].deviation);
  levels.dark = median(means);
  levels.noise = median(deviations);
  levels.lit = blocks[blocks.size() * 3 / 4].mean;
  return levels;
}

// The circle through three points; false when they are (nearly) in a line.
bool circle_through(const Point& a, const Point& b, const Point& c, Circle* out) {
  const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  if (std::fabs(d) < 1e-9) return false;
  const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
  out->x = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
  out->y = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
  out->r = std::hypot(a.x - out->x, a.y - out->y);
  return true;
}

// Algebraic (Kasa) fit: x^2 + y^2 + D x + E y + F = 0 in the least-squares
// sense, solved from its 3 x 3 normal equations.
bool fit_algebraic(const std::vector<Point>& points, Circle* out) {
  if (points.size() < 3) return false;
  // Centred coordinates keep the sums well conditioned.
  double mx = 0, my = 0;
  for (const Point& p : points) mx += p.x, my += p.y;
  mx /= double(points.size()), my /= double(points.size());
  double m[3][4] = {};
  for (const Point& p : points) {
    const double x = p.x - mx, y = p.y - my, z = -(x * x + y * y);
    const double row[3] = {x, y, 1};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
      m[i][3] += row[i] * z;
    }
  }
  for (int col = 0; col < 3; ++col) {  // Gauss-Jordan with partial pivoting
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (std::fabs(m[pivot][col]) < 1e-12) return false;
    for (int j = 0; j < 4; ++j) std::swap(m[col][j], m[pivot][j]);
    for (int r = 0; r < 3; ++r) {
      if (r == col) continue;
      const double f = m[r][col] / m[col][col];
      for (int j = col; j < 4; ++j) m[r][j] -= f * m[col][j];
    }
  }
  const double d = m[0][3] / m[0][0], e = m[1][3] / m[1][1], f = m[2][3] / m[2][2];
  const double r2 = d * d / 4 + e * e / 4 - f;
  if (!(r2 > 0)) return false;
  out->x = mx - d / 2;
  out->y = my - e / 2;
  out->r = std::sqrt(r2);
  return true;
}

// Geometric refinement (Gauss-Newton on the distances to the circle).
void refine_geometric(const std::vector<Point>& points, Circle* c) {
  for (int iteration = 0; iteration < 10; ++iteration) {
    double jtj[3][3] = {}, jtr[3] = {};
    for (const Point& p : points) {
      const double dx = c->x - p.x, dy = c->y - p.y, d = std::hypot(dx, dy);
      if (d < 1e-9) continue;
      const double j[3] = {dx / d, dy / d, -1}, residual = d - c->r;
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) jtj[a][b] += j[a] * j[b];
        jtr[a] += j[a] * residual;
      }
    }
    // Solve jtj * step = jtr by Cramer's rule (3 x 3).
    const auto det3 = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(jtj);
    if (std::fabs(det) < 1e-12) return;
    double step[3];
    for (int k = 0; k < 3; ++k) {
      double m[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) m[a][b] = b == k ? jtr[a] : jtj[a][b];
      step[k] = det3(m) / det;
    }
    c->x -= step[0], c->y -= step[1], c->r -= step[2];
    if (std::fabs(step[0]) + std::fabs(step[1]) + std::fabs(step[2]) < 1e-4) return;
  }
}

// Least squares with outlier rejection: points farther from the fitted circle
// than three robust deviations (at least half a pixel) are dropped, and the
// fit repeated. kept receives the points of the final fit.
bool fit_robust(std::vector<Point> points, Circle* c, std::vector<Point>* kept) {
  for (int round = 0; round < 4; ++round) {
    if (!fit_algebraic(points, c)) return false;
    refine_geometric(points, c);
    std::vector<double> residuals;
    for (const Point& p : points)
      residuals.push_back(std::fabs(std::hypot(p.x - c->x, p.y - c->y) - c->r));
    const double limit = std::max(0.5, 3 * 1.4826 * median(residuals));
    std::vector<Point> inliers;
    for (size_t i = 0; i < points.size(); ++i)
      if (residuals[i] <= limit) inliers.push_back(points[i]);
    const bool settled = inliers.size() == points.size();
    points.swap(inliers);
    if (settled) break;
  }
  if (!fit_algebraic(points, c)) return false;
  refine_geometric(points, c);
  *kept = points;
  return c->r > 0 && std::isfinite(c->x) && std::isfinite(c->y) && std::isfinite(c->r);
}

// RANSAC over three-point circles: the circle most edge points agree with
// (within tolerance), from a fixed pseudo-random sequence so that every run
// finds the same circle.
bool ransac(const std::vector<Point>& points, double min_radius, double max_radius, Circle* best) {
  if (points.size() < 3) return false;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state](size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((state >> 33) % n);
  };
  size_t best_count = 0;
  for (int iteration = 0; iteration < 500; ++iteration) {
    const size_t i = next(points.size()), j = next(points.size()), k = next(points.size());
    if (i == j || j == k || i == k) continue;
    Circle c;
    if (!circle_through(points[i], points[j], points[k], &c) || c.r < min_radius ||
        c.r > max_radius)
      continue;
    const double tolerance = std::max(2.0, 0.01 * c.r);
    size_t count = 0;
    for (const Point& p : points)
      if (std::fabs(std::hypot(p.x - c.x, p.y - c.y) - c.r) < tolerance) ++count;
    if (count > best_count) best_count = count, *best = c;
  }
  return best_count >= 3;
}

// Edge points from rows and columns: scanning in from each end, the first
// place where the picture (averaged over a 3 x 5 window) is clearly lit.
std::vector<Point> scan_lines(const Luma& luma, double threshold) {
  std::vector<Point> points;
  const auto scan = [&](bool rows) {
    const int lines = rows ? luma.h() : luma.w(), length = rows ? luma.w() : luma.h();
    if (lines < 3 || length < 8) return;
    const int step = std::max(1, lines / 200);
    std::vector<double> profile(size_t(length), 0.0);
    for (int line = 1; line + 1 < lines; line += step) {
      for (int i = 0; i < length; ++i) {
        double sum = 0;
        for (int k = -1; k <= 1; ++k) sum += rows ? luma.at(i, line + k) : luma.at(line + k, i);
        profile[size_t(i)] = sum / 3;
      }
      // 5-sample running mean; index i stands for the window centred at i.
      std::vector<double> smooth(size_t(length), 0.0);
      for (int i = 2; i + 2 < length; ++i) {
        double s = 0;
        for (int k = -2; k <= 2; ++k) s += profile[size_t(i + k)];
        smooth[size_t(i)] = s / 5;
      }
      for (int direction : {1, -1}) {
        const int first = direction > 0 ? 2 : length - 3;
        if (smooth[size_t(first)] > threshold)
          continue;  // lit at the border: the circle is cut here
        for (int i = first; i >= 2 && i + 2 < length; i += direction) {
          if (smooth[size_t(i)] > threshold) {
            points.push_back(rows ? Point{double(i), double(line)}
                                  : Point{double(line), double(i)});
            break;
          }
        }
      }
    }
  };
  scan(true);
  scan(false);
  return points;
}

// Edge points along rays from the circle's centre: from outside the circle
// inwards, the first clearly-lit place, then the steepest rise within a short
// way inside it (to a fraction of a pixel). A ray that meets the picture's
// border while lit gives no point.
std::vector<Point> scan_rays(const Luma& luma, const Circle& c, double threshold) {
  constexpr int kRays = 720;
  constexpr double kStep = 0.5;
  std::vector<Point> points;
  const double outer = c.r * 1.15 + 4, inner = std::max(0.0, c.r * 0.8 - 4);
  const int samples = static_cast<int>((outer - inner) / kStep) + 1;
  const size_t count = static_cast<size_t>(samples);
  std::vector<double> raw(count), smooth(count);
  std::vector<bool> valid(count);
  for (int ray = 0; ray < kRays; ++ray) {
    const double angle = 2 * M_PI * ray / kRays, dx = std::cos(angle), dy = std::sin(angle);
    // Index 0 is the outermost sample; each sample averages three across the ray.
    for (int i = 0; i < samples; ++i) {
      const double r = outer - i * kStep, x = c.x + r * dx, y = c.y + r * dy;
      bool ok = true;
      double sum = 0;
      for (int k = -1; k <= 1 && ok; ++k) {
        const double sx = x - k * dy, sy = y + k * dx;
        if (!luma.inside(sx, sy))
          ok = false;
        else
          sum += luma.sample(sx, sy);
      }
      valid[size_t(i)] = ok;
      raw[size_t(i)] = ok ? sum / 3 : 0;
    }
    int start = 0;
    while (start < samples && !valid[size_t(start)]) ++start;
    int stop = start;
    while (stop < samples && valid[size_t(stop)]) ++stop;
    if (stop - start < 12) continue;
    for (int i = start; i < stop; ++i) {
      double s = 0;
      int n = 0;
      for (int k = -2; k <= 2; ++k)
        if (i + k >= start && i + k < stop) s += raw[size_t(i + k)], ++n;
      smooth[size_t(i)] = s / n;
    }
    if (smooth[size_t(start)] > threshold) continue;  // lit where the ray enters: cut circle
    int crossing = -1;
    for (int i = start; i < stop; ++i)
      if (smooth[size_t(i)] > threshold) {
        crossing = i;
        break;
      }
    if (crossing < 0) continue;
    // Steepest rise from a little outside the crossing to a little inside it.
    const int from = std::max(start + 1, crossing - static_cast<int>(3 / kStep));
    const int to =
        std::min(stop - 2, crossing + static_cast<int>(std::max(6.0, 0.04 * c.r) / kStep));
    int best = -1;
    double best_rise = 0;
    for (int i = from; i <= to; ++i) {
      const double rise = raw[size_t(i + 1)] - raw[size_t(i - 1)];
      if (rise > best_rise) best_rise = rise, best = i;
    }
    if (best < 0) continue;
    double offset = 0;  // parabola through the rises around the best
    if (best - 1 > start && best + 2 < stop) {
      const double a = raw[size_t(best)] - raw[size_t(best - 2)];
      const double b = best_rise, d = raw[size_t(best + 2)] - raw[size_t(best)];
      const double denominator = a - 2 * b + d;
      if (denominator < 0) offset = std::clamp(0.5 * (a - d) / denominator, -0.5, 0.5);
    }
    const double r = outer - (best + offset) * kStep;
    points.push_back({c.x + r * dx, c.y + r * dy});
  }
  return points;
}

// The median brightness just outside and just inside the circle, over the
// part of each ring within the picture.
void ring_levels(const Luma& luma, const Circle& c, double* outside, double* inside) {
  std::vector<double> out, in;
  for (int ray = 0; ray < 360; ++ray) {
    const double angle = 2 * M_PI * ray / 360, dx = std::cos(angle), dy = std::sin(angle);
    const double ro = c.r * 1.04 + 3, ri = c.r * 0.9;
    if (luma.inside(c.x + ro * dx, c.y + ro * dy))
      out.push_back(luma.sample(c.x + ro * dx, c.y + ro * dy));
    if (luma.inside(c.x + ri * dx, c.y + ri * dy))
      in.push_back(luma.sample(c.x + ri * dx, c.y + ri * dy));
  }
  *outside = out.size() >= 36 ? median(out) : 1e9;
  *inside = in.size() >= 36 ? median(in) : -1e9;
}

}  // namespace

bool find_lens_circle(const uint8_t* rgb, int32_t width, int32_t height, LensCircle* circle,
                      std::string* why) {
  const auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!rgb || width < 16 || height < 16) return fail("the picture is too small");
  const Luma luma(rgb, width, height);
  const Levels levels = measure_levels(luma);
  // Clearly lit: well above the surround's noise (the ray profiles average 15
  // samples, so three single-pixel deviations are many of theirs).
  const double threshold = levels.dark + std::max(6.0, 3 * levels.noise);
  if (levels.lit < levels.dark + 2 * (threshold - levels.dark))
    return fail("no dark surround around a lit circle");

  const double min_radius = 0.1 * std::min(width, height);
  const double max_radius = std::hypot(width, height);
  Circle c;
  if (!ransac(scan_lines(luma, threshold), min_radius, max_radius, &c))
    return fail("no lens rim found in the rows and columns");
  std::vector<Point> kept;
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<Point> rim = scan_rays(luma, c, threshold);
    if (rim.size() < 24) return fail("too few rim points");
    Circle fitted;
    std::vector<Point> fitted_points;
    if (!fit_robust(rim, &fitted, &fitted_points)) return fail("no circle fits the rim");
    const double moved = std::hypot(fitted.x - c.x, fitted.y - c.y) + std::fabs(fitted.r - c.r);
    c = fitted;
    kept.swap(fitted_points);
    if (moved < 0.05) break;
  }
  if (kept.size() < 24 || c.r < min_radius || c.r > max_radius)
    return fail("too few rim points agree on one circle");
  double outside, inside;
  ring_levels(luma, c, &outside, &inside);
  if (!(outside <= threshold && inside > threshold))
    return fail("the circle found is not lit inside and dark outside");

  double squares = 0;
  for (const Point& p : kept) {
    const double d = std::hypot(p.x - c.x, p.y - c.y) - c.r;
    squares += d * d;
  }
  circle->uorigin = static_cast<float>(c.x);
  circle->vorigin = static_cast<float>(c.y);
  circle->radius = static_cast<float>(c.r);
  circle->edge_points = static_cast<int>(kept.size());
  circle->residual = static_cast<float>(std::sqrt(squares / double(kept.size())));
  return true;
}
