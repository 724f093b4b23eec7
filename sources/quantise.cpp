// Wu's colour quantiser. Each channel value v falls in cell v >> 3; the tables
// are indexed by cell + 1 on each axis (index 0 is a zero border), so a table
// has 33 x 33 x 33 entries at r * 1089 + g * 33 + b. After the moment step each
// entry holds the sum over the box from the origin to it, and any box sum is an
// eight-term inclusion-exclusion. Boxes hold cells r0 < r <= r1 (and so on).
//
// The arithmetic follows the classic formulation exactly (32-bit integer
// moments, single-precision squares, strict comparisons) so that cuts, ties
// and the stopping point are reproducible: red wins ties, the first plane with
// the best score wins, and the lowest box number wins equal variances.
#include <cstdlib>
#include <cstring>

#include "platform/report.h"
#include "sources/sources.h"

namespace {

constexpr int kSide = 33;
constexpr int kCells = kSide * kSide * kSide;  // 35937
constexpr int kMaxColours = 256;

enum Axis { RED, GREEN, BLUE };

struct ColorBox {
  int32_t r0, r1, g0, g1, b0, b1, vol;
};

struct Quantiser {
  int32_t* wt = nullptr;  // pixel counts
  // Sums of red, green and blue. Unsigned 32 bits: a 4096 x 4096 picture sums
  // to at most 16777216 x 255 < 2^32, which would overflow a signed sum; box
  // sums by inclusion-exclusion stay exact modulo 2^32.
  uint32_t* mr = nullptr;
  uint32_t* mg = nullptr;
  uint32_t* mb = nullptr;
  float* m2 = nullptr;  // sums of r^2 + g^2 + b^2
  // The histogram pass adds into one record a cell (one cache line a pixel
  // instead of five); the moment step starts by spreading it into the tables.
  struct Cell {
    int32_t w;
    uint32_t r, g, b;
    float m2;
  }* histogram = nullptr;
  ColorBox boxes[kMaxColours];
  float variance[kMaxColours];
  int32_t tag[kCells];    // box number of every cell
  uint8_t entry[kCells];  // palette entry of every cell: (tag + reserved_low) mod 256
  // The same entries by the 15-bit colour (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3),
  // for the mapping pass.
  uint8_t entry555[32768];
};
Quantiser quant;

inline int cell_index(uint8_t r, uint8_t g, uint8_t b) {
  return ((r >> 3) + 1) * 1089 + ((g >> 3) + 1) * 33 + (b >> 3) + 1;
}

void free_tables() {
  std::free(quant.wt);
  std::free(quant.mr);
  std::free(quant.mg);
  std::free(quant.mb);
  std::free(quant.m2);
  std::free(quant.histogram);
  quant.histogram = nullptr;
  quant.wt = nullptr;
  quant.mr = quant.mg = quant.mb = nullptr;
  quant.m2 = nullptr;
}

inline int at(int r, int g, int b) {
  return r * 1089 + g * 33 + b;
}

template <typename T>
T volume(const ColorBox& c, const T* t) {
  return t[at(c.r1, c.g1, c.b1)] - t[at(c.r1, c.g1, c.b0)] - t[at(c.r1, c.g0, c.b1)] +
         t[at(c.r1, c.g0, c.b0)] - t[at(c.r0, c.g1, c.b1)] + t[at(c.r0, c.g1, c.b0)] +
         t[at(c.r0, c.g0, c.b1)] - t[at(c.r0, c.g0, c.b0)];
}

// The four terms of a box sum that do not involve the upper bound on the axis.
template <typename T>
T bottom(const ColorBox& c, Axis axis, const T* t) {
  switch (axis) {
    case RED:
      return -t[at(c.r0, c.g1, c.b1)] + t[at(c.r0, c.g1, c.b0)] + t[at(c.r0, c.g0, c.b1)] -
             t[at(c.r0, c.g0, c.b0)];
    case GREEN:
      return -t[at(c.r1, c.g0, c.b1)] + t[at(c.r1, c.g0, c.b0)] + t[at(c.r0, c.g0, c.b1)] -
             t[at(c.r0, c.g0, c.b0)];
    case BLUE:
      return -t[at(c.r1, c.g1, c.b0)] + t[at(c.r1, c.g0, c.b0)] + t[at(c.r0, c.g1, c.b0)] -
             t[at(c.r0, c.g0, c.b0)];
  }
  return 0;
}

// The four terms that do, with that bound replaced by plane p.
template <typename T>
T top(const ColorBox& c, Axis axis, int p, const T* t) {
  switch (axis) {
    case RED:
      return t[at(p, c.g1, c.b1)] - t[at(p, c.g1, c.b0)] - t[at(p, c.g0, c.b1)] +
             t[at(p, c.g0, c.b0)];
    case GREEN:
      return t[at(c.r1, p, c.b1)] - t[at(c.r1, p, c.b0)] - t[at(c.r0, p, c.b1)] +
             t[at(c.r0, p, c.b0)];
    case BLUE:
      return t[at(c.r1, c.g1, p)] - t[at(c.r1, c.g0, p)] - t[at(c.r0, c.g1, p)] +
             t[at(c.r0, c.g0, p)];
  }
  return 0;
}

float box_variance(const ColorBox& c) {
  float dr = static_cast<float>(volume(c, quant.mr));
  float dg = static_cast<float>(volume(c, quant.mg));
  float db = static_cast<float>(volume(c, quant.mb));
  float xx = volume(c, quant.m2);
  return xx - (dr * dr + dg * dg + db * db) / static_cast<float>(volume(c, quant.wt));
}

// Best cut of the box along one axis: the largest score over the planes
// first..last-1 (strictly greater, so the first best plane wins), and its plane
// in *cut (-1 when no plane leaves pixels on both sides).
float maximize(const ColorBox& c, Axis axis, int first, int last, int* cut, uint32_t whole_r,
               uint32_t whole_g, uint32_t whole_b, int32_t whole_w) {
  uint32_t base_r = bottom(c, axis, quant.mr);
  uint32_t base_g = bottom(c, axis, quant.mg);
  uint32_t base_b = bottom(c, axis, quant.mb);
  int32_t base_w = bottom(c, axis, quant.wt);
  float max = 0;
  *cut = -1;
  for (int i = first; i < last; ++i) {
    uint32_t half_r = base_r + top(c, axis, i, quant.mr);
    uint32_t half_g = base_g + top(c, axis, i, quant.mg);
    uint32_t half_b = base_b + top(c, axis, i, quant.mb);
    int32_t half_w = base_w + top(c, axis, i, quant.wt);
    if (half_w == 0) continue;  // never split into an empty box
    float score = (static_cast<float>(half_r) * half_r + static_cast<float>(half_g) * half_g +
                   static_cast<float>(half_b) * half_b) /
                  half_w;
    half_r = whole_r - half_r;
    half_g = whole_g - half_g;
    half_b = whole_b - half_b;
    half_w = whole_w - half_w;
    if (half_w == 0) continue;
    score += (static_cast<float>(half_r) * half_r + static_cast<float>(half_g) * half_g +
              static_cast<float>(half_b) * half_b) /
             half_w;
    if (score > max) {
      max = score;
      *cut = i;
    }
  }
  return max;
}

int32_t box_vol(const ColorBox& c) {
  return (c.r1 - c.r0) * (c.g1 - c.g0) * (c.b1 - c.b0);
}

// Cuts set1 into itself (lower part) and set2 (upper part). False when the box
// cannot be cut.
bool cut_box(ColorBox* set1, ColorBox* set2) {
  uint32_t whole_r = volume(*set1, quant.mr);
  uint32_t whole_g = volume(*set1, quant.mg);
  uint32_t whole_b = volume(*set1, quant.mb);
  int32_t whole_w = volume(*set1, quant.wt);
  int cut_r, cut_g, cut_b;
  float max_r =
      maximize(*set1, RED, set1->r0 + 1, set1->r1, &cut_r, whole_r, whole_g, whole_b, whole_w);
  float max_g =
      maximize(*set1, GREEN, set1->g0 + 1, set1->g1, &cut_g, whole_r, whole_g, whole_b, whole_w);
  float max_b =
      maximize(*set1, BLUE, set1->b0 + 1, set1->b1, &cut_b, whole_r, whole_g, whole_b, whole_w);
  Axis axis;
  if (max_r >= max_g && max_r >= max_b) {
    axis = RED;
    if (cut_r < 0) return false;
  } else if (max_g >= max_r && max_g >= max_b) {
    axis = GREEN;
  } else {
    axis = BLUE;
  }
  set2->r1 = set1->r1;
  set2->g1 = set1->g1;
  set2->b1 = set1->b1;
  switch (axis) {
    case RED:
      set2->r0 = set1->r1 = cut_r;
      set2->g0 = set1->g0;
      set2->b0 = set1->b0;
      break;
    case GREEN:
      set2->g0 = set1->g1 = cut_g;
      set2->r0 = set1->r0;
      set2->b0 = set1->b0;
      break;
    case BLUE:
      set2->b0 = set1->b1 = cut_b;
      set2->r0 = set1->r0;
      set2->g0 = set1->g0;
      break;
  }
  set1->vol = box_vol(*set1);
  set2->vol = box_vol(*set2);
  return true;
}

// Turns the histogram into cumulative moments, one r plane at a time.
void compute_moments() {
  for (int i = 0; i < kCells; ++i) {
    const Quantiser::Cell& cell = quant.histogram[i];
    quant.wt[i] = cell.w;
    quant.mr[i] = cell.r;
    quant.mg[i] = cell.g;
    quant.mb[i] = cell.b;
    quant.m2[i] = cell.m2;
  }
  for (int r = 1; r <= 32; ++r) {
    int32_t area_w[kSide] = {};
    uint32_t area_r[kSide] = {}, area_g[kSide] = {}, area_b[kSide] = {};
    float area_2[kSide] = {};
    for (int g = 1; g <= 32; ++g) {
      int32_t line_w = 0;
      uint32_t line_r = 0, line_g = 0, line_b = 0;
      float line_2 = 0;
      for (int b = 1; b <= 32; ++b) {
        int i = at(r, g, b);
        line_w += quant.wt[i];
        line_r += quant.mr[i];
        line_g += quant.mg[i];
        line_b += quant.mb[i];
        line_2 += quant.m2[i];
        area_w[b] += line_w;
        area_r[b] += line_r;
        area_g[b] += line_g;
        area_b[b] += line_b;
        area_2[b] += line_2;
        int below = i - 1089;
        quant.wt[i] = quant.wt[below] + area_w[b];
        quant.mr[i] = quant.mr[below] + area_r[b];
        quant.mg[i] = quant.mg[below] + area_g[b];
        quant.mb[i] = quant.mb[below] + area_b[b];
        quant.m2[i] = quant.m2[below] + area_2[b];
      }
    }
  }
}

}  // namespace

bool quant_begin() {
  free_tables();
  quant.wt = static_cast<int32_t*>(std::calloc(kCells, sizeof(int32_t)));
  quant.mr = static_cast<uint32_t*>(std::calloc(kCells, sizeof(uint32_t)));
  quant.mg = static_cast<uint32_t*>(std::calloc(kCells, sizeof(uint32_t)));
  quant.mb = static_cast<uint32_t*>(std::calloc(kCells, sizeof(uint32_t)));
  quant.m2 = static_cast<float*>(std::calloc(kCells, sizeof(float)));
  quant.histogram = static_cast<Quantiser::Cell*>(std::calloc(kCells, sizeof(Quantiser::Cell)));
  if (!quant.wt || !quant.mr || !quant.mg || !quant.mb || !quant.m2 || !quant.histogram) {
    free_tables();
    error_box("Out of memory");
    return false;
  }
  return true;
}

void quant_add_pixel(uint8_t r, uint8_t g, uint8_t b) {
  Quantiser::Cell& cell = quant.histogram[cell_index(r, g, b)];
  cell.w += 1;
  cell.r += r;
  cell.g += g;
  cell.b += b;
  cell.m2 += static_cast<float>(r * r + g * g + b * b);
}

void quant_add_pixels(const uint8_t* pixels, int64_t count, int stride) {
  Quantiser::Cell* histogram = quant.histogram;
  for (int64_t n = 0; n < count; ++n, pixels += stride) {
    int r = pixels[0], g = pixels[1], b = pixels[2];
    Quantiser::Cell& cell = histogram[((r >> 3) + 1) * 1089 + ((g >> 3) + 1) * 33 + (b >> 3) + 1];
    cell.w += 1;
    cell.r += r;
    cell.g += g;
    cell.b += b;
    cell.m2 += static_cast<float>(r * r + g * g + b * b);
  }
}

void quant_build_palette(int reserved_low, int reserved_high, uint8_t* red, uint8_t* green,
                         uint8_t* blue) {
  int colours = kMaxColours - reserved_low - reserved_high;
  if (colours < 1) colours = 1;
  compute_moments();

  // Boxes never made stay all-zero (they cover no cell and give black
  // entries); clearing them makes a second run in one process match the first.
  std::memset(quant.boxes, 0, sizeof quant.boxes);
  std::memset(quant.variance, 0, sizeof quant.variance);
  ColorBox* boxes = quant.boxes;
  boxes[0].r1 = boxes[0].g1 = boxes[0].b1 = 32;
  boxes[0].vol = box_vol(boxes[0]);
  int next = 0;
  for (int i = 1; i < colours; ++i) {
    if (cut_box(&boxes[next], &boxes[i])) {
      // A box of one cell cannot be cut again.
      quant.variance[next] = boxes[next].vol > 1 ? box_variance(boxes[next]) : 0.0f;
      quant.variance[i] = boxes[i].vol > 1 ? box_variance(boxes[i]) : 0.0f;
    } else {
      quant.variance[next] = 0.0f;  // never try this box again
      --i;                          // box i was not made
    }
    next = 0;
    float largest = quant.variance[0];
    for (int k = 1; k <= i; ++k) {
      if (quant.variance[k] > largest) {
        largest = quant.variance[k];
        next = k;
      }
    }
    if (largest <= 0.0f) break;  // the palette keeps its full count; unused boxes are black
  }

  for (int k = 0; k < colours; ++k) {
    const ColorBox& c = boxes[k];
    for (int r = c.r0 + 1; r <= c.r1; ++r) {
      for (int g = c.g0 + 1; g <= c.g1; ++g) {
        for (int b = c.b0 + 1; b <= c.b1; ++b) quant.tag[at(r, g, b)] = k;
      }
    }
    uint32_t w = static_cast<uint32_t>(volume(c, quant.wt));
    int e = reserved_low + k;
    if (w != 0) {
      red[e] = static_cast<uint8_t>(volume(c, quant.mr) / w);
      green[e] = static_cast<uint8_t>(volume(c, quant.mg) / w);
      blue[e] = static_cast<uint8_t>(volume(c, quant.mb) / w);
    } else {
      red[e] = green[e] = blue[e] = 0;
    }
  }
  for (int i = 0; i < kCells; ++i)
    quant.entry[i] = static_cast<uint8_t>(quant.tag[i] + reserved_low);
  for (int c = 0; c < 32768; ++c) {
    quant.entry555[c] = quant.entry[at((c >> 10) + 1, ((c >> 5) & 31) + 1, (c & 31) + 1)];
  }
  free_tables();
}

uint8_t quant_map_pixel(uint8_t r, uint8_t g, uint8_t b) {
  return quant.entry[cell_index(r, g, b)];
}

void quant_map_pixels(const uint8_t* pixels, int64_t count, int stride, uint8_t* out) {
  const uint8_t* entry = quant.entry555;
  int64_t n = 0;
  if (stride == 3) {
    // Four pixels from one 8-byte and one 4-byte load.
    auto index = [](uint64_t r, uint64_t g, uint64_t b) {
      return static_cast<uint32_t>((r & 0xf8) << 7 | (g & 0xf8) << 2 | (b & 0xff) >> 3);
    };
    for (; n + 4 <= count; n += 4, pixels += 12) {
      uint64_t a;
      uint32_t b;
      std::memcpy(&a, pixels, 8);
      std::memcpy(&b, pixels + 8, 4);
      out[n] = entry[index(a, a >> 8, a >> 16)];
      out[n + 1] = entry[index(a >> 24, a >> 32, a >> 40)];
      out[n + 2] = entry[index(a >> 48, a >> 56, b)];
      out[n + 3] = entry[index(b >> 8, b >> 16, b >> 24)];
    }
  }
  for (; n < count; ++n, pixels += stride) {
    out[n] = entry[(pixels[0] >> 3) << 10 | (pixels[1] >> 3) << 5 | (pixels[2] >> 3)];
  }
}

void quant_end() {
  free_tables();
}

int convert_to_indices(const uint8_t* pixels, int64_t count, int stride, uint8_t* palette,
                       uint8_t* out) {
  if (!quant_begin()) return 0;
  // The colour sums are exact up to 4096 x 4096 pixels: a larger picture's
  // histogram takes every step-th pixel.
  constexpr int64_t kMaxHistogramPixels = int64_t{4096} * 4096;
  const int64_t step = (count + kMaxHistogramPixels - 1) / kMaxHistogramPixels;
  if (step <= 1) {
    quant_add_pixels(pixels, count, stride);
  } else {
    quant_add_pixels(pixels, (count + step - 1) / step, stride * static_cast<int>(step));
  }
  quant_build_palette(kReservedLow, kReservedHigh, palette, palette + 256, palette + 512);
  quant_map_pixels(pixels, count, stride, out);
  quant_end();
  return 1;
}

void convert_to_555(const uint8_t* pixels, int64_t count, int stride, uint16_t* out) {
  for (int64_t n = 0; n < count; ++n, pixels += stride)
    out[n] = rgb555(pixels[0], pixels[1], pixels[2]);
}

void convert_indices_to_555(const uint8_t* indices, int64_t count, const uint8_t* palette,
                            uint16_t* out) {
  uint16_t words[256];
  for (int i = 0; i < 256; ++i) words[i] = rgb555(palette[i], palette[256 + i], palette[512 + i]);
  for (int64_t n = 0; n < count; ++n) out[n] = words[indices[n]];
}

void convert_to_xrgb(const uint8_t* pixels, int64_t count, int stride, uint32_t* out) {
  for (int64_t n = 0; n < count; ++n, pixels += stride)
    out[n] = xrgb(pixels[0], pixels[1], pixels[2]);
}

void convert_indices_to_xrgb(const uint8_t* indices, int64_t count, const uint8_t* palette,
                             uint32_t* out) {
  uint32_t words[256];
  for (int i = 0; i < 256; ++i) words[i] = xrgb(palette[i], palette[256 + i], palette[512 + i]);
  for (int64_t n = 0; n < count; ++n) out[n] = words[indices[n]];
}
