// Numeric support of the renderer: the lens-curve spline, the source
// orientation, 3 x 3 matrices, the LU inversion behind the mode-0 fit and the
// float to 13.19 fixed-point conversion. Single precision throughout.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/report.h"
#include "render/render_internal.h"

// Fills y2 with the second derivatives of a cubic spline through the n points by solving a
// tridiagonal system: a forward sweep, then back substitution. An end slope above 9.9e29 makes
// that end natural (second derivative 0); any other value fixes the slope there.
bool spline(const float* x, const float* y, int n, float yp1, float ypn, float* y2) {
  // Checked before anything is written, because u holds only kMaxSplinePoints + 1 entries; on
  // failure y2 is left unchanged.
  if (n > kMaxSplinePoints) {
    error_box("spline - too many points");
    return false;
  }
  float u[kMaxSplinePoints + 1];
  if (yp1 > 9.9e29f) {
    y2[0] = u[0] = 0.0f;
  } else {
    y2[0] = -0.5f;
    u[0] = (3.0f / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - yp1);
  }
  // During the sweep, y2[i] holds the elimination factor and u[i] the reduced right-hand side.
  for (int i = 1; i <= n - 2; i++) {
    float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    float p = sig * y2[i - 1] + 2.0f;
    y2[i] = (sig - 1.0f) / p;
    u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0f * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  float qn, un;
  if (ypn > 9.9e29f) {
    qn = un = 0.0f;
  } else {
    qn = 0.5f;
    un = (3.0f / (x[n - 1] - x[n - 2])) * (ypn - (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]));
  }
  // The last equation takes the end condition; with a natural end, qn = un = 0, so y2[n-1] is 0.
  y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0f);
  // Back substitution turns the stored factors into second derivatives.
  for (int k = n - 2; k >= 0; k--) y2[k] = y2[k] * y2[k + 1] + u[k];
  return true;
}

// Bisection leaves khi = klo + 1 around x; an x outside the table lands on the first or last
// interval and extends its cubic. Example: xa = {0, .25, .5, .75, 1} and x = 0.6 end with klo = 2
// and khi = 3.
float SPLINT(const float* xa, const float* ya, const float* y2a, int n, float x) {
  int klo = 0, khi = n - 1;
  while (khi - klo > 1) {
    int k = (khi + klo) >> 1;
    if (x < xa[k]) {
      khi = k;
    } else {
      klo = k;
    }
  }
  float h = xa[khi] - xa[klo];
  // Goes on with the division by zero, as the curve has always done.
  if (h == 0.0f) error_box("Bad xa input to routine SPLINT");
  // These are linear weights that sum to 1; for the example above, a = 0.6 and b = 0.4. The cubic
  // term adds the y2 correction, which is 0 at both knots.
  float a = (xa[khi] - x) / h;
  float b = (x - xa[klo]) / h;
  return a * ya[klo] + b * ya[khi] +
         ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) * 0.16666667f;
}

// m = Ry Rx Rz(-twist): Ry turns by the direction's azimuth in the xz plane and Rx by its
// elevation.
void lookat(const float dir[3], float twist, float m[9]) {
  float x = dir[0], y = dir[1], z = dir[2];
  float rxz = std::sqrt(x * x + z * z);
  float cy, sy;
  // A vertical direction has no azimuth, so zero is used.
  if (rxz < 0.00001f) {
    cy = 1.0f;
    sy = 0.0f;
  } else {
    cy = z / rxz;
    sy = x / rxz;
  }
  float len = std::sqrt(x * x + y * y + z * z);
  // Returns before m is written, so the caller's matrix stays as it was.
  if (len < 0.00001f) {
    error_box("Lookfrom and lookat cannot be the same");
    return;
  }
  float cx = rxz / len, sx = y / len;
  const float ry[9] = {cy, 0, -sy, 0, 1, 0, sy, 0, cy};
  const float rx[9] = {1, 0, 0, 0, cx, sx, 0, -sx, cx};
  float rz[9];
  axis_rotation(rz, 2, -twist);
  float rxrz[9];
  mat3_mul(rxrz, rx, rz);
  mat3_mul(m, ry, rxrz);
}

void axis_rotation(float m[9], int axis, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  // i % 4 == 0 picks 0, 4 and 8, the diagonal; each case then fills the 2 x 2 block of the other
  // two axes.
  for (int i = 0; i < 9; i++) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  switch (axis) {
    case 0:
      m[4] = c, m[5] = s, m[7] = -s, m[8] = c;
      break;
    case 1:
      m[0] = c, m[2] = -s, m[6] = s, m[8] = c;
      break;
    case 2:
      m[0] = c, m[1] = s, m[3] = -s, m[4] = c;
      break;
    default:
      break;
  }
}

void mat3_mul(float out[9], const float a[9], const float b[9]) {
  // Writing into r first lets out alias a or b.
  float r[9];  // out may alias a or b
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
  }
  for (int i = 0; i < 9; i++) out[i] = r[i];
}

void mat3_apply(float out[3], const float m[9], const float v[3]) {
  float r[3];
  for (int i = 0; i < 3; i++) r[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

// Replaces a (row-major) in place by its LU decomposition, with the unit diagonal of L implied.
// Pivoting is by each row's largest magnitude, held as its reciprocal in vv. indx[j] records the
// row exchanged with j, and d ends as +1 or -1 with the parity of the exchanges.
void LUDCMP(float* a, int n, int* indx, float* d) {
  // The one allocation of the renderer: scratch of the inversion at set-up.
  std::unique_ptr<float[]> vv(new float[n]);
  *d = 1.0f;
  for (int i = 0; i < n; i++) {
    float big = 0.0f;
    for (int j = 0; j < n; j++) big = std::max(big, std::fabs(a[i * n + j]));
    // Goes on with an infinite scale factor.
    if (big == 0.0f) error_box("Singular matrix in routine LUDCMP\n");
    vv[i] = 1.0f / big;
  }
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < j; i++) {
      float sum = a[i * n + j];
      for (int k = 0; k < i; k++) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
    }
    float big = 0.0f;
    int imax = j;
    for (int i = j; i < n; i++) {
      float sum = a[i * n + j];
      for (int k = 0; k < j; k++) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
      float dum = vv[i] * std::fabs(sum);
      // Because the test is >=, the last row wins a tie.
      if (dum >= big) {
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 0; k < n; k++) std::swap(a[imax * n + k], a[j * n + k]);
      *d = -*d;
      vv[imax] = vv[j];
    }
    indx[j] = imax;
    // A zero pivot becomes 1e-20 so that the division can go on.
    if (a[j * n + j] == 0.0f) a[j * n + j] = 1.0e-20f;
    float dum = 1.0f / a[j * n + j];
    for (int i = j + 1; i < n; i++) a[i * n + j] *= dum;
  }
}

// Solves the system in place, using indx to undo the exchanges. ii marks the first non-zero entry
// of b, so leading zeros skip the forward sums.
void lu_back_substitute(const float* a, int n, const int* indx, float* b) {
  int ii = -1;
  for (int i = 0; i < n; i++) {
    int ip = indx[i];
    float sum = b[ip];
    b[ip] = b[i];
    if (ii >= 0) {
      for (int j = ii; j <= i - 1; j++) sum -= a[i * n + j] * b[j];
    } else if (sum != 0.0f) {
      ii = i;
    }
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; i--) {
    float sum = b[i];
    for (int j = i + 1; j < n; j++) sum -= a[i * n + j] * b[j];
    b[i] = sum / a[i * n + i];
  }
}

// a is overwritten by its LU. Column j of the inverse is the solution for unit vector j.
void matrix_invert(float* a, float* y, int n) {
  std::unique_ptr<int[]> indx(new int[n]);
  std::unique_ptr<float[]> col(new float[n]);
  float d;
  LUDCMP(a, n, indx.get(), &d);
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < n; i++) col[i] = 0.0f;
    col[j] = 1.0f;
    lu_back_substitute(a, n, indx.get(), col.get());
    for (int i = 0; i < n; i++) y[i * n + j] = col[i];
  }
}

// 13.19 fixed point: 1.0 gives 524288. For 1.5, 1 << 19 plus 0.5 * 524288 gives 786432. Negating
// the magnitude rounds toward zero. 4096 is not reported but wraps to INT32_MIN.
int32_t float2fixed(float f) {
  if (f > 4096.0f || f < -4096.0f) {
    error_box("%f out of range for float2fixed conversion\n(Source image dimension exceeds 4096)",
              static_cast<double>(f));
  }
  // The result of an out-of-range value is meaningless but must stay defined:
  // saturate the float before converting and wrap the integer to 32 bits.
  float g = std::fabs(f);
  // Saturating at 1e9 keeps the int64 cast defined; a NaN becomes 0.
  if (!(g < 1.0e9f)) g = std::isnan(g) ? 0.0f : 1.0e9f;
  int64_t i = static_cast<int64_t>(g);
  int64_t frac = static_cast<int64_t>((g - static_cast<float>(i)) * 524288.0f);
  uint32_t result =
      static_cast<uint32_t>((static_cast<uint64_t>(i) << 19) | static_cast<uint64_t>(frac));
  if (f < 0.0f) result = 0u - result;
  return static_cast<int32_t>(result);
}

int64_t float2fixed_wide(float f) {
  // The same conversion as float2fixed (toward zero on the magnitude), held
  // in 64 bits; values beyond the limit saturate there, a NaN gives 0.
  float g = std::fabs(f);
  // The negated <= also catches NaN. For -4102.75, the result is -((4102 << 19) + 393216).
  if (!(g <= kWideFixedLimit)) g = std::isnan(g) ? 0.0f : kWideFixedLimit;
  int64_t i = static_cast<int64_t>(g);
  int64_t result = i << 19 | static_cast<int64_t>((g - static_cast<float>(i)) * 524288.0f);
  return f < 0.0f ? -result : result;
}
