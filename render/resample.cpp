// Scanline resamplers: draw a frame by interpolating the view's exact samples
// with quadratics stepped incrementally across each row.
//
// Memory safety without per-pixel checks: the view checks hold only at the
// exact samples, and the quadratics can run outside the picture between or
// beyond them. So each table entry (mode 0) or each row (modes 1 and 2) works
// out, before its pixel loop, the extreme source positions it will reach;
// mode 0 clamps its tables so that every sum stays in the picture, and a row
// that would leave the picture goes to a guarded copy of its loop.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/render_internal.h"

// The vector passes get an AVX2 copy, chosen at load time where the processor
// has it; the default copy uses the baseline instruction set.
#if defined(__x86_64__) && !defined(__clang_analyzer__)
#define ZRX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZRX_VECTOR_CLONES
#endif

namespace {

// float -> int rounding toward zero, defined for every input (NaN gives 0).
// Used per table entry and in guarded loops only.
inline int64_t trunc_saturated(float f) {
  if (!(f > -1.0e9f)) return std::isnan(f) ? 0 : -1000000000;
  if (!(f < 1.0e9f)) return 1000000000;
  return static_cast<int64_t>(f);
}

inline int64_t clamp64(int64_t x, int64_t lo, int64_t hi) {
  return x < lo ? lo : (x > hi ? hi : x);
}

// ---------------------------------------------------------------------------
// Mode 0
// ---------------------------------------------------------------------------

// The range [lo, hi] of one coordinate's column parts, at most `size` wide:
// parts that spread wider than the picture (only with wild samples) are
// clamped into a window of that width around the middle column's part.
// Returns the number of parts moved.
int32_t fit_parts(int32_t* part, int32_t n, int64_t size, int64_t* lo_out, int64_t* hi_out) {
  int64_t lo = part[0], hi = part[0];
  for (int32_t i = 1; i < n; i++)
    lo = std::min<int64_t>(lo, part[i]), hi = std::max<int64_t>(hi, part[i]);
  int32_t moved = 0;
  if (hi - lo > size - 1) {
    lo = static_cast<int64_t>(part[n / 2]) - (size - 1) / 2;
    hi = lo + size - 1;
    for (int32_t i = 0; i < n; i++) {
      int64_t c = clamp64(part[i], lo, hi);
      if (c != part[i]) moved++;
      part[i] = static_cast<int32_t>(c);
    }
  }
  *lo_out = lo;
  *hi_out = hi;
  return moved;
}

template <typename T>
void gather_grid(T* dst, const T* src, const int32_t* row_offsets, const int32_t* column_offsets,
                 int32_t rows, int32_t cols) {
  for (int32_t y = 0; y < rows; y++) {
    const T* s = src + row_offsets[y];
    T* d = dst + static_cast<ptrdiff_t>(y) * cols;
    for (int32_t x = 0; x < cols; x++) d[x] = s[column_offsets[x]];
  }
}

// ---------------------------------------------------------------------------
// Modes 1 and 2
// ---------------------------------------------------------------------------

// Range of the 13.19 quadratic p(k) = p0 + k dp + k (k - 1) / 2 ddp over
// k = 0..count-1 (ok true when it fits 32 bits: the 32-bit stepping, exact
// modulo 2^32, then produces exactly these values). Inputs stay within the
// wide conversion's limit, so nothing here overflows 64 bits.
struct FixedRange {
  int64_t lo, hi;
  bool ok;
};

inline int64_t fixed_at(int64_t p0, int64_t dp, int64_t ddp, int64_t k) {
  return p0 + k * dp + (k * (k - 1) / 2) * ddp;
}

FixedRange fixed_range(int64_t p0, int64_t dp, int64_t ddp, int32_t count) {
  int64_t last = count - 1;
  int64_t a = fixed_at(p0, dp, ddp, 0), b = fixed_at(p0, dp, ddp, last);
  int64_t lo = std::min(a, b), hi = std::max(a, b);
  if (ddp != 0) {
    // Vertex of p(k) = p0 + (dp - ddp/2) k + (ddp/2) k^2.
    double vertex = 0.5 - static_cast<double>(dp) / static_cast<double>(ddp);
    if (vertex > 0.0 && vertex < static_cast<double>(last)) {
      int64_t k0 = static_cast<int64_t>(vertex);
      for (int64_t k = k0; k <= k0 + 1 && k <= last; k++) {
        int64_t p = fixed_at(p0, dp, ddp, k);
        lo = std::min(lo, p), hi = std::max(hi, p);
      }
    }
  }
  return {lo, hi, lo >= INT32_MIN && hi <= INT32_MAX};
}

// The plain row, in two passes. First the source index of every pixel, eight
// pixels at a time: lane j of each vector carries pixel 8i + j, and the lanes
// step by eight pixels at once (u[k + 8] = u[k] + 8 du[k] + 28 ddu, and that
// difference grows by 64 ddu), which modulo 2^32 is exactly what stepping one
// pixel at a time gives. u and v are relative to the row's base pixel, whose
// index is base. Then a plain gather through those indices.
typedef uint32_t V8u __attribute__((vector_size(32)));
typedef int32_t V8i __attribute__((vector_size(32)));

ZRX_VECTOR_CLONES void row_indices(int32_t* index, int32_t width, int32_t cols, uint32_t base,
                                   uint32_t u, uint32_t du, uint32_t ddu, uint32_t v, uint32_t dv,
                                   uint32_t ddv) {
  V8u lu, lv;
  for (int j = 0; j < 8; j++) {
    lu[j] = u, lv[j] = v;
    u += du, du += ddu, v += dv, dv += ddv;
  }
  // du, dv now belong to pixel 8; back to the lanes' own first differences.
  V8u step_u, step_v;
  for (int j = 0; j < 8; j++) {
    uint32_t back = static_cast<uint32_t>(8 - j);
    uint32_t du_j = du - back * ddu, dv_j = dv - back * ddv;
    step_u[j] = 8u * du_j + 28u * ddu;
    step_v[j] = 8u * dv_j + 28u * ddv;
  }
  const uint32_t grow_u = 64u * ddu, grow_v = 64u * ddv;
  const uint32_t w = static_cast<uint32_t>(width);
  for (int32_t x = 0; x < cols; x += 8) {
    V8u c = reinterpret_cast<V8u>(reinterpret_cast<V8i>(lu) >> 19);
    V8u r = reinterpret_cast<V8u>(reinterpret_cast<V8i>(lv) >> 19);
    V8u i = r * w + c + base;
    __builtin_memcpy(index + x, &i, sizeof i);
    lu += step_u, step_u += grow_u, lv += step_v, step_v += grow_v;
  }
}

// One row's stepping in the wide fixed point: start, first and second
// differences of u and v (each within the wide conversion's limit).
struct FixedSteps {
  int64_t u, du, ddu, v, dv, ddv;
};

template <typename T>
void nearest_row(T* dst, const T* src, int32_t* index, int32_t width, int32_t cols, uint32_t base,
                 uint32_t u, uint32_t du, uint32_t ddu, uint32_t v, uint32_t dv, uint32_t ddv) {
  row_indices(index, width, cols, base, u, du, ddu, v, dv, ddv);
  for (int32_t x = 0; x < cols; x++) dst[x] = src[index[x]];
}

// The same row for rows that would leave the picture, stepped in 64 bits.
// cylinder: keep the linear index (which reaches into the neighbouring row at
// the wrapped column) and only clamp it to the picture; otherwise clamp column
// and row. (Columns and rows are first held within +-2^31, so that the linear
// index cannot overflow; no accepted view comes near.)
template <typename T>
void nearest_row_guarded(T* dst, const T* src, int32_t width, int32_t height, bool cylinder,
                         int32_t cols, FixedSteps f) {
  const int64_t last = static_cast<int64_t>(width) * height - 1;
  constexpr int64_t kFar = int64_t{1} << 31;
  for (int32_t x = 0; x < cols; x++) {
    int64_t c = clamp64(f.u >> 19, -kFar, kFar);
    int64_t r = clamp64(f.v >> 19, -kFar, kFar);
    int64_t index = cylinder ? clamp64(r * width + c, 0, last)
                             : clamp64(r, 0, height - 1) * width + clamp64(c, 0, width - 1);
    dst[x] = src[index];
    f.u += f.du, f.du += f.ddu, f.v += f.dv, f.dv += f.ddv;
  }
}

inline uint16_t blend(uint16_t p00, uint16_t p01, uint16_t p10, uint16_t p11, float w00, float w01,
                      float w10, float w11) {
  auto channel = [&](int shift) {
    float c = w00 * static_cast<float>((p00 >> shift) & 31) +
              w01 * static_cast<float>((p01 >> shift) & 31) +
              w10 * static_cast<float>((p10 >> shift) & 31) +
              w11 * static_cast<float>((p11 >> shift) & 31) + 0.5f;
    return static_cast<uint32_t>(static_cast<int32_t>(c));
  };
  uint32_t green = channel(5), red = channel(10), blue = channel(0);
  return static_cast<uint16_t>(red << 10 | green << 5 | blue);
}

// Bilinear blend of eight positions (one per lane), bit for bit what one
// pixel at a time gives. Each pair of horizontal neighbours is read with one
// 32-bit load. (Vectors go by reference: passed or returned by value they
// would change the baseline copy's calling convention.)
typedef float V8f __attribute__((vector_size(32)));

// The taps of eight positions: index of P00 and the fractions fx, fy. The
// left tap column is trunc(u - 0.5), or with kFloor floor(u - 0.5), the same
// from u = 0.5 up and the one that keeps fx within 0..1 left of it (a
// cylinder's columns across the seam, where the linear index reaches into
// the row above). The row is always at 0.5 or more.
template <bool kFloor>
__attribute__((always_inline)) inline void taps8(int32_t width, const V8f& U, const V8f& V,
                                                 V8u& index, V8f& fx, V8f& fy) {
  const V8f tu = U - 0.5f;
  V8i c0 = __builtin_convertvector(tu, V8i);
  V8f c0f = __builtin_convertvector(c0, V8f);
  if constexpr (kFloor) {
    const V8i below = tu < c0f;  // -1 where truncation went up
    c0 += below;
    c0f -= reinterpret_cast<V8f>(below & reinterpret_cast<V8i>(V8f{} + 1.0f));
  }
  V8i r0 = __builtin_convertvector(V - 0.5f, V8i);
  fx = (U - c0f) - 0.5f;
  fy = (V - __builtin_convertvector(r0, V8f)) - 0.5f;
  index = reinterpret_cast<V8u>(r0 * width + c0);
}

// The blend of the taps, top = P00 | P01 << 16 and bottom = P10 | P11 << 16.
// Each channel is taken where it lies, as c 2^k with k its bit position
// (exact in single precision), and the right-hand taps' weights carry 2^-16:
// every product and sum is then the one-pixel-at-a-time value times 2^s (s
// the channel's position in the left tap), with the same rounding, since all
// stay in the normal range (fx, fy are 0 or at least 2^-24 in a plain row, so
// no scaled weight is below 2^-64 and no non-zero product below 2^-48). The
// half added for rounding becomes 2^(s-1), and truncating 2^s y with the low
// s bits cleared is trunc(y) << s for the non-negative y (below 32). So the
// pixel is bit for bit the same, without a shift per tap and channel.
__attribute__((always_inline)) inline void channels8(const V8u& top, const V8u& bottom,
                                                     const V8f& fx, const V8f& fy, V8i& out) {
  const V8f gx = 1.0f - fx, gy = 1.0f - fy;
  const V8f w00 = gx * gy, w10 = gx * fy;
  const V8f w01 = (fx * gy) * 0x1p-16f, w11 = (fx * fy) * 0x1p-16f;
  const V8i t = reinterpret_cast<V8i>(top), b = reinterpret_cast<V8i>(bottom);
  out = V8i{};
  for (int shift : {10, 5, 0}) {
    const int32_t left = 31 << shift, right = 31 << (shift + 16);
    V8f c = w00 * __builtin_convertvector(t & left, V8f) +
            w01 * __builtin_convertvector(t & right, V8f) +
            w10 * __builtin_convertvector(b & left, V8f) +
            w11 * __builtin_convertvector(b & right, V8f) + static_cast<float>(1 << shift) * 0.5f;
    out |= __builtin_convertvector(c, V8i) & left;
  }
}

template <bool kFloor>
__attribute__((always_inline)) inline void blend8(const uint16_t* src, int32_t width, const V8f& U,
                                                  const V8f& V, V8i& out) {
  V8u index;  // not below 0: checked per row
  V8f fx, fy;
  taps8<kFloor>(width, U, V, index, fx, fy);
  V8u top, bottom;  // little endian: the left tap in the low half
  for (int j = 0; j < 8; j++) {
    const uint16_t* p = src + index[j];
    uint32_t a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, p + width, 4);
    top[j] = a, bottom[j] = b;
  }
  channels8(top, bottom, fx, fy, out);
}

// One plain bilinear row, in two passes: the positions, stepped one pixel at
// a time in single precision, then the blend eight pixels at a time.
template <bool kFloor>
__attribute__((always_inline)) inline void bilinear_row_body(uint16_t* dst, const uint16_t* src,
                                                             float* pu, float* pv, int32_t width,
                                                             int32_t cols, float u, float du,
                                                             float ddu, float v, float dv,
                                                             float ddv) {
  for (int32_t x = 0; x < cols; x++) {
    pu[x] = u, pv[x] = v;
    u += du, du += ddu, v += dv, dv += ddv;
  }
  const int32_t blocks = (cols + 7) & ~7;
  for (int32_t x = cols; x < blocks; x++) pu[x] = pu[cols - 1], pv[x] = pv[cols - 1];
  for (int32_t x = 0; x < blocks; x += 8) {
    V8f U, V;
    __builtin_memcpy(&U, pu + x, sizeof U);
    __builtin_memcpy(&V, pv + x, sizeof V);
    V8i out;
    blend8<kFloor>(src, width, U, V, out);
    for (int j = 0; j < 8 && x + j < cols; j++) dst[x + j] = static_cast<uint16_t>(out[j]);
  }
}

ZRX_VECTOR_CLONES void bilinear_row(uint16_t* dst, const uint16_t* src, float* pu, float* pv,
                                    int32_t width, int32_t cols, float u, float du, float ddu,
                                    float v, float dv, float ddv) {
  bilinear_row_body<false>(dst, src, pu, pv, width, cols, u, du, ddu, v, dv, ddv);
}

ZRX_VECTOR_CLONES void bilinear_row_floor(uint16_t* dst, const uint16_t* src, float* pu, float* pv,
                                          int32_t width, int32_t cols, float u, float du, float ddu,
                                          float v, float dv, float ddv) {
  bilinear_row_body<true>(dst, src, pu, pv, width, cols, u, du, ddu, v, dv, ddv);
}

// Eight plain bilinear rows at once, one row per lane: each lane steps its
// own row pixel by pixel exactly as bilinear_row does, so the serial float
// recurrence of eight rows runs side by side. dst is the first row's start;
// the rows follow each other cols pixels apart. steps: u, du, ddu, v, dv,
// ddv of the eight rows, eight floats each.
//
// Eight columns at a time, the results are turned from one vector per column
// into eight pixels per row (pairs of columns packed into 32-bit lanes, then
// a 4 x 4 transpose in each half), so that each row gets one 16-byte store.
template <bool kFloor>
__attribute__((always_inline)) inline void bilinear_rows8_body(uint16_t* dst, const uint16_t* src,
                                                               int32_t width, int32_t cols,
                                                               const float steps[6][8]) {
  V8f U, DU, DDU, V, DV, DDV;
  __builtin_memcpy(&U, steps[0], sizeof U);
  __builtin_memcpy(&DU, steps[1], sizeof U);
  __builtin_memcpy(&DDU, steps[2], sizeof U);
  __builtin_memcpy(&V, steps[3], sizeof U);
  __builtin_memcpy(&DV, steps[4], sizeof U);
  __builtin_memcpy(&DDV, steps[5], sizeof U);
  int32_t x = 0;
  for (; x + 8 <= cols; x += 8) {
    V8u pair[4];  // lane j: row j's pixels of columns x + 2k and x + 2k + 1
    for (int k = 0; k < 4; k++) {
      V8i left, right;
      blend8<kFloor>(src, width, U, V, left);
      U += DU, DU += DDU, V += DV, DV += DDV;
      blend8<kFloor>(src, width, U, V, right);
      U += DU, DU += DDU, V += DV, DV += DDV;
      pair[k] = reinterpret_cast<V8u>(left) | reinterpret_cast<V8u>(right) << 16;
    }
    V8u t0 = __builtin_shufflevector(pair[0], pair[1], 0, 8, 1, 9, 4, 12, 5, 13);
    V8u t1 = __builtin_shufflevector(pair[0], pair[1], 2, 10, 3, 11, 6, 14, 7, 15);
    V8u t2 = __builtin_shufflevector(pair[2], pair[3], 0, 8, 1, 9, 4, 12, 5, 13);
    V8u t3 = __builtin_shufflevector(pair[2], pair[3], 2, 10, 3, 11, 6, 14, 7, 15);
    // Row j in the low half of rows[j % 4] for j < 4, in the high half otherwise.
    const V8u rows[4] = {__builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13),
                         __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15),
                         __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                         __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
    for (int j = 0; j < 8; j++) {
      const char* half = reinterpret_cast<const char*>(&rows[j % 4]) + (j / 4) * 16;
      __builtin_memcpy(dst + static_cast<ptrdiff_t>(j) * cols + x, half, 16);
    }
  }
  for (; x < cols; x++) {
    V8i out;
    blend8<kFloor>(src, width, U, V, out);
    for (int j = 0; j < 8; j++) dst[j * cols + x] = static_cast<uint16_t>(out[j]);
    U += DU, DU += DDU, V += DV, DV += DDV;
  }
}

ZRX_VECTOR_CLONES void bilinear_rows8(uint16_t* dst, const uint16_t* src, int32_t width,
                                      int32_t cols, const float steps[6][8]) {
  bilinear_rows8_body<false>(dst, src, width, cols, steps);
}

ZRX_VECTOR_CLONES void bilinear_rows8_floor(uint16_t* dst, const uint16_t* src, int32_t width,
                                            int32_t cols, const float steps[6][8]) {
  bilinear_rows8_body<true>(dst, src, width, cols, steps);
}

// Guarded bilinear row. The tap is found with floor, which equals the
// truncation of the plain row wherever that one is used (positions of 0.5 and
// more) and keeps the weights within 0..1 left of column 0.5 on a cylinder.
void bilinear_row_guarded(uint16_t* dst, const uint16_t* src, int32_t width, int32_t height,
                          bool cylinder, int32_t cols, float u, float du, float ddu, float v,
                          float dv, float ddv) {
  const int64_t last = static_cast<int64_t>(width) * height - 1;
  auto at = [&](int64_t r, int64_t c) {
    int64_t index = cylinder ? clamp64(r * width + c, 0, last)
                             : clamp64(r, 0, height - 1) * width + clamp64(c, 0, width - 1);
    return src[index];
  };
  for (int32_t x = 0; x < cols; x++) {
    int64_t c0 = trunc_saturated(std::floor(u - 0.5f));
    int64_t r0 = trunc_saturated(std::floor(v - 0.5f));
    float fx = (u - static_cast<float>(c0)) - 0.5f;
    float fy = (v - static_cast<float>(r0)) - 0.5f;
    fx = std::clamp(std::isnan(fx) ? 0.0f : fx, 0.0f, 1.0f);
    fy = std::clamp(std::isnan(fy) ? 0.0f : fy, 0.0f, 1.0f);
    dst[x] = blend(at(r0, c0), at(r0, c0 + 1), at(r0 + 1, c0), at(r0 + 1, c0 + 1),
                   (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy);
    u += du, du += ddu, v += dv, dv += ddv;
  }
}

// Range of the float quadratic q(x) = q0 + b x + a x^2 over x = 0..count-1,
// widened by the rounding that single-precision stepping can accumulate.
void float_range(double q0, double b, double a, int32_t count, double* lo, double* hi) {
  double last = count - 1;
  double e0 = q0, e1 = q0 + b * last + a * last * last;
  *lo = std::min(e0, e1), *hi = std::max(e0, e1);
  if (a != 0.0) {
    double vertex = -b / (2.0 * a);
    if (vertex > 0.0 && vertex < last) {
      double e = q0 + b * vertex + a * vertex * vertex;
      *lo = std::min(*lo, e), *hi = std::max(*hi, e);
    }
  }
  double step = std::fabs(b) + 2.0 * std::fabs(a) * last;  // largest first difference
  double size = std::max(std::fabs(*lo), std::fabs(*hi));
  double margin = 0.05 + last * size * 0x1p-23 + last * last * (step + 1.0) * 0x1p-23;
  *lo -= margin, *hi += margin;
}

}  // namespace

void render_grid(int bits) {
  RendererState& s = renderer_state;
  const GridSamples& g = s.grid_samples;
  float cu[5], cv[5];
  for (int k = 0; k < 5; k++) {
    float su = 0.0f, sv = 0.0f;
    for (int i = 0; i < 9; i++)
      su += s.fit_matrix[k][i] * g.u[i], sv += s.fit_matrix[k][i] * g.v[i];
    cu[k] = su, cv[k] = sv;
  }
  const int32_t cols = s.cols, rows = s.rows;
  const int64_t width = s.source_width, height = s.source_height;

  // Separate parts of each table entry: rounded column and row of the source.
  float fu = cu[1], fv = cv[1];
  for (int32_t x = 0; x < cols; x++) {
    float xf = static_cast<float>(x);
    s.column_v[x] = static_cast<int32_t>(trunc_saturated(xf * fv + 0.5f));
    s.column_u[x] = static_cast<int32_t>(trunc_saturated(xf * fu + 0.5f));
    fu += cu[3], fv += cv[3];
  }
  fu = cu[2], fv = cv[2];
  for (int32_t y = 0; y < rows; y++) {
    float yf = static_cast<float>(y);
    s.row_v[y] = static_cast<int32_t>(trunc_saturated(yf * fv + cv[0] + 0.5f));
    s.row_u[y] = static_cast<int32_t>(trunc_saturated(yf * fu + cu[0] + 0.5f));
    fu += cu[4], fv += cv[4];
  }

  // Every sum row part + column part must land inside the picture. Normally
  // nothing moves; near the picture's edge the fitted surface can overshoot,
  // and a row whose sums would leave the picture is shifted back inside.
  int64_t ulo, uhi, vlo, vhi;
  int32_t moved = fit_parts(s.column_u, cols, width, &ulo, &uhi);
  moved += fit_parts(s.column_v, cols, height, &vlo, &vhi);
  for (int32_t x = 0; x < cols; x++) {
    // Relative to the smallest part, so every offset lies within the picture.
    s.column_offsets[x] =
        static_cast<int32_t>((s.column_v[x] - vlo) * width + (s.column_u[x] - ulo));
  }
  for (int32_t y = 0; y < rows; y++) {
    int64_t ru = clamp64(s.row_u[y] + ulo, 0, width - 1 - (uhi - ulo));
    int64_t rv = clamp64(s.row_v[y] + vlo, 0, height - 1 - (vhi - vlo));
    if (ru != s.row_u[y] + ulo || rv != s.row_v[y] + vlo) moved++;
    s.row_offsets[y] = static_cast<int32_t>(rv * width + ru);
  }
  s.clamped_entries = moved;

  if (bits == 32) {
    gather_grid(static_cast<uint32_t*>(s.destination_pixels),
                static_cast<const uint32_t*>(s.source_pixels), s.row_offsets, s.column_offsets,
                rows, cols);
  } else if (bits == 16) {
    gather_grid(static_cast<uint16_t*>(s.destination_pixels),
                static_cast<const uint16_t*>(s.source_pixels), s.row_offsets, s.column_offsets,
                rows, cols);
  } else {
    gather_grid(static_cast<uint8_t*>(s.destination_pixels),
                static_cast<const uint8_t*>(s.source_pixels), s.row_offsets, s.column_offsets, rows,
                cols);
  }
}

namespace {

// A row's quadratic: u(x) = u0 + bu x + au x^2 (and v).
struct RowQuadratic {
  float u0, bu, au, v0, bv, av;
};

inline RowQuadratic row_quadratic(const RowSpan& span) {
  const RendererState& s = renderer_state;
  const float n = static_cast<float>(s.cols), n2 = static_cast<float>(s.cols_squared);
  RowQuadratic q;
  q.u0 = span.u[0];
  q.bu = (4.0f * span.u[1] - 3.0f * span.u[0] - span.u[2]) / n;
  q.au = 2.0f * (span.u[0] - 2.0f * span.u[1] + span.u[2]) / n2;
  q.v0 = span.v[0];
  q.bv = (4.0f * span.v[1] - 3.0f * span.v[0] - span.v[2]) / n;
  q.av = 2.0f * (span.v[0] - 2.0f * span.v[1] + span.v[2]) / n2;
  return q;
}

// The part every plan has: the seam bridge (written back into the span, where
// it stays) and the row's steps.
void plan_quadratic(RowPlan& plan, RowSpan& span) {
  const RendererState& s = renderer_state;
  if (s.cylinder) {
    // Bridge the seam: one end column moves by a picture width, and stays moved.
    const float width = static_cast<float>(s.source_width);
    if (span.u[1] < span.u[0] && span.u[1] < span.u[2]) {
      span.u[2] -= width;
    } else if (span.u[1] > span.u[0] && span.u[2] < span.u[1]) {
      span.u[0] += width;
    }
  }
  plan.span = span;
  const RowQuadratic q = row_quadratic(span);
  plan.u0 = q.u0, plan.du = q.bu + q.au, plan.ddu = 2.0f * q.au;
  plan.v0 = q.v0, plan.dv = q.bv + q.av, plan.ddv = 2.0f * q.av;
}

// How the row is drawn with the bilinear filter (the left taps are
// trunc(p - 0.5), and +1; truncation equals floor only from 0.5 up).
void plan_bilinear(RowPlan& plan) {
  const RendererState& s = renderer_state;
  const int32_t width = s.source_width, height = s.source_height;
  const RowQuadratic q = row_quadratic(plan.span);
  double ulo, uhi, vlo, vhi;
  float_range(q.u0, q.bu, q.au, s.cols, &ulo, &uhi);
  float_range(q.v0, q.bv, q.av, s.cols, &vlo, &vhi);
  BilinearKind kind;
  if (s.projection->linear_index) {
    const double last = static_cast<double>(width) * height - 1;
    if (!(vlo >= 0.5 && ulo > -4.0e9 && uhi < 4.0e9 && vhi < 4.0e9 &&
          (std::floor(vhi) + 1.0) * width + std::floor(uhi) + 1.0 <= last)) {
      kind = BILINEAR_GUARDED;
    } else if (ulo >= 0.5) {
      kind = BILINEAR_PLAIN;
    } else {
      // The first tap's linear index, row above included, must not fall below 0.
      kind = std::floor(vlo - 0.5) * width + std::floor(ulo - 0.5) >= 0.0 ? BILINEAR_FLOOR
                                                                          : BILINEAR_GUARDED;
    }
  } else {
    kind = ulo >= 0.5 && vlo >= 0.5 && uhi + 1.5 <= width && vhi + 1.5 <= height ? BILINEAR_PLAIN
                                                                                 : BILINEAR_GUARDED;
  }
  plan.bilinear = kind;
}

// Nearest: 13.19 fixed point, converted wide (columns of a bridged seam reach
// past 4096) and stepped in 32 bits relative to the row's first pixel (column
// cb, row rb), so that the loop stays 32-bit and the absolute positions are
// exact. A value beyond what the wide conversion holds is reported by the
// frame and the row is drawn guarded.
void plan_nearest(RowPlan& plan) {
  const RendererState& s = renderer_state;
  const int32_t width = s.source_width, height = s.source_height, cols = s.cols;
  const int64_t last = static_cast<int64_t>(width) * height - 1;
  const float values[6] = {plan.du, plan.ddu, plan.dv, plan.ddv, plan.u0, plan.v0};
  int64_t fixed[6];
  plan.out_of_range = false;
  plan.range_value = 0.0f;
  for (int i = 0; i < 6; i++) {
    fixed[i] = float2fixed_wide(values[i]);
    if (std::fabs(values[i]) > kWideFixedLimit && !plan.out_of_range) {
      plan.out_of_range = true;
      plan.range_value = values[i];
    }
  }
  const FixedSteps f = {fixed[4], fixed[0], fixed[1], fixed[5], fixed[2], fixed[3]};
  plan.wide_u = f.u, plan.wide_du = f.du, plan.wide_ddu = f.ddu;
  plan.wide_v = f.v, plan.wide_dv = f.dv, plan.wide_ddv = f.ddv;
  const int64_t cb = f.u >> 19, rb = f.v >> 19;  // floor: the first pixel
  const int64_t u0 = f.u - cb * 524288, v0 = f.v - rb * 524288;
  FixedRange ru = fixed_range(u0, f.du, f.ddu, cols), rv = fixed_range(v0, f.dv, f.ddv, cols);
  bool inside = ru.ok && rv.ok;
  if (inside) {
    int64_t c_lo = cb + (ru.lo >> 19), c_hi = cb + (ru.hi >> 19);
    int64_t r_lo = rb + (rv.lo >> 19), r_hi = rb + (rv.hi >> 19);
    inside = s.projection->linear_index ? r_lo * width + c_lo >= 0 && r_hi * width + c_hi <= last
                                        : c_lo >= 0 && c_hi < width && r_lo >= 0 && r_hi < height;
  }
  plan.inside = inside;
  // Within the picture (inside), so it fits 32 bits.
  plan.base = static_cast<uint32_t>(rb * width + cb);
  // Modulo 2^32: exact, since every stepped value fits 32 bits (ru.ok, rv.ok).
  plan.su = static_cast<uint32_t>(u0), plan.sv = static_cast<uint32_t>(v0);
}

inline void plan_parts(RowPlan& plan, uint8_t parts) {
  if (parts & PLAN_BILINEAR) plan_bilinear(plan);
  if (parts & PLAN_NEAREST) plan_nearest(plan);
}

inline bool same_span(const RowSpan& a, const RowSpan& b) {
  // Bit for bit (a NaN written again is the same span).
  uint64_t x[3], y[3];
  static_assert(sizeof x == sizeof(RowSpan));
  __builtin_memcpy(x, &a, sizeof x);
  __builtin_memcpy(y, &b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
}

// Makes the plans of rows first .. end - 1 current for a frame that draws
// with `part`: every row when the destination, source or mode changed since
// they were planned, or the part when this view has not planned it yet; and
// a row whose span was written after its plan was made. The part is
// remembered: the next view plans it with the rows.
void refresh_plans(int32_t first, int32_t end, uint8_t part) {
  RendererState& s = renderer_state;
  s.row_plan_wanted = part;
  if (!s.row_plans_current) {
    plan_rows(0, s.rows, part);
    return;
  }
  if (!(s.row_plan_parts & part)) {
    for (int32_t r = 0; r < s.rows; r++) plan_parts(s.row_plans[r], part);
    s.row_plan_parts |= part;
  }
  for (int32_t r = first; r < end; r++) {
    RowPlan& plan = s.row_plans[r];
    if (!same_span(plan.span, s.row_spans[r])) {
      plan_quadratic(plan, s.row_spans[r]);
      plan_parts(plan, s.row_plan_parts);
    }
  }
}

// Draws row r from its plan (current).
void draw_row(int32_t r, int bits, bool bilinear) {
  RendererState& s = renderer_state;
  const RowPlan& plan = s.row_plans[r];
  const int32_t width = s.source_width, height = s.source_height, cols = s.cols;
  // Linear-index reach into the neighbouring row is the cylinder's design.
  const bool linear = s.projection->linear_index;
  const ptrdiff_t row_start = static_cast<ptrdiff_t>(r) * cols;

  if (bits == 16 && bilinear) {
    uint16_t* dst = static_cast<uint16_t*>(s.destination_pixels) + row_start;
    const uint16_t* src = static_cast<const uint16_t*>(s.source_pixels);
    if (plan.bilinear == BILINEAR_PLAIN) {
      bilinear_row(dst, src, s.row_position_u, s.row_position_v, width, cols, plan.u0, plan.du,
                   plan.ddu, plan.v0, plan.dv, plan.ddv);
    } else if (plan.bilinear == BILINEAR_FLOOR) {
      bilinear_row_floor(dst, src, s.row_position_u, s.row_position_v, width, cols, plan.u0,
                         plan.du, plan.ddu, plan.v0, plan.dv, plan.ddv);
    } else {
      s.guarded_rows++;
      bilinear_row_guarded(dst, src, width, height, linear, cols, plan.u0, plan.du, plan.ddu,
                           plan.v0, plan.dv, plan.ddv);
    }
    return;
  }

  if (plan.out_of_range && !s.range_reported) {
    s.range_reported = true;
    (void)float2fixed(plan.range_value);  // its out-of-range message
  }
  const FixedSteps f = {plan.wide_u, plan.wide_du, plan.wide_ddu,
                        plan.wide_v, plan.wide_dv, plan.wide_ddv};
  // Modulo 2^32: exact, since every stepped value fits 32 bits (inside).
  const uint32_t sdu = static_cast<uint32_t>(f.du), sddu = static_cast<uint32_t>(f.ddu);
  const uint32_t sdv = static_cast<uint32_t>(f.dv), sddv = static_cast<uint32_t>(f.ddv);
  // The same row at each pixel size: plan-inside rows through the index
  // gather, the others through the guarded loop.
  auto draw = [&](auto* dst, const auto* src) {
    if (plan.inside) {
      nearest_row(dst, src, s.row_index, width, cols, plan.base, plan.su, sdu, sddu, plan.sv, sdv,
                  sddv);
    } else {
      s.guarded_rows++;
      nearest_row_guarded(dst, src, width, height, linear, cols, f);
    }
  };
  if (bits == 32) {
    draw(static_cast<uint32_t*>(s.destination_pixels) + row_start,
         static_cast<const uint32_t*>(s.source_pixels));
  } else if (bits == 16) {
    draw(static_cast<uint16_t*>(s.destination_pixels) + row_start,
         static_cast<const uint16_t*>(s.source_pixels));
  } else {
    draw(static_cast<uint8_t*>(s.destination_pixels) + row_start,
         static_cast<const uint8_t*>(s.source_pixels));
  }
}

}  // namespace

void plan_rows(int32_t first, int32_t count, uint8_t parts) {
  RendererState& s = renderer_state;
  for (int32_t r = first; r < first + count; r++) {
    plan_quadratic(s.row_plans[r], s.row_spans[r]);
    plan_parts(s.row_plans[r], parts);
  }
  s.row_plan_parts = parts;
  s.row_plans_current = true;
}

void render_rows(int32_t first, int32_t count, int bits, bool bilinear) {
  RendererState& s = renderer_state;
  int32_t r = first;
  const int32_t end = first + count;
  refresh_plans(first, end, bits == 16 && bilinear ? PLAN_BILINEAR : PLAN_NEAREST);
  if (bits == 16 && bilinear) {
    uint16_t* dst = static_cast<uint16_t*>(s.destination_pixels);
    const uint16_t* src = static_cast<const uint16_t*>(s.source_pixels);
    for (; r + 8 <= end; r += 8) {
      const RowPlan* plans = s.row_plans + r;
      bool inside = true, floor = false;
      for (int j = 0; j < 8; j++) {
        inside = inside && plans[j].bilinear != BILINEAR_GUARDED;
        floor = floor || plans[j].bilinear == BILINEAR_FLOOR;
      }
      if (!inside) {  // one row at a time, each plain or guarded
        for (int j = 0; j < 8; j++) draw_row(r + j, bits, bilinear);
        continue;
      }
      float steps[6][8];
      for (int j = 0; j < 8; j++) {
        const RowPlan& p = plans[j];
        steps[0][j] = p.u0, steps[1][j] = p.du, steps[2][j] = p.ddu;
        steps[3][j] = p.v0, steps[4][j] = p.dv, steps[5][j] = p.ddv;
      }
      uint16_t* block = dst + static_cast<ptrdiff_t>(r) * s.cols;
      if (floor) {
        bilinear_rows8_floor(block, src, s.source_width, s.cols, steps);
      } else {
        bilinear_rows8(block, src, s.source_width, s.cols, steps);
      }
    }
  }
  for (; r < end; r++) draw_row(r, bits, bilinear);
}

void render_row(int32_t r, int bits, bool bilinear) {
  refresh_plans(r, r + 1, bits == 16 && bilinear ? PLAN_BILINEAR : PLAN_NEAREST);
  draw_row(r, bits, bilinear);
}
