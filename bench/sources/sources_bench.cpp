// Loading and converting a 4096 x 2048 panorama per format.
//
// Each step is timed on its own and repeated; the fastest repetition counts.
// The baselines run in the same process, interleaved with the steps:
//   - reading the file's bytes into a fresh buffer (for the PPM and ZRX loads);
//   - a bare libjpeg decode of the same stream from the same file (for ZRJ).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "platform/report.h"
#include "sources/sources.h"
#include "tools/zrxpack/pack.h"

namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 2048;
// 8,388,608 pixels, held as int64_t so that byte and nanosecond arithmetic on it does not overflow
// int.
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// Overridden by the first command-line argument in main.
int repetitions = 7;

// Runs work repetitions times and returns the fastest run in seconds. best starts far above any
// real time, so the first run always replaces it.
double seconds_of(const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // The size comes from seeking to the end. The vector zero-fills its bytes first, and a short
  // read aborts.
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return bytes;
}

// The file's bytes into a fresh buffer, as plain as it gets (no zero-filling).
size_t read_baseline(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  size_t size = static_cast<size_t>(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  // malloc leaves the buffer unfilled, unlike read_bytes' vector. The volatile read of the middle
  // byte keeps the read from being optimised away.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size));
  size_t got = std::fread(bytes, 1, size, f);
  std::fclose(f);
  volatile uint8_t sink = bytes[size / 2];
  (void)sink;
  std::free(bytes);
  return got;
}

// A bare decode of the JPEG stream that starts at offset in the file.
void bare_jpeg_decode(const std::string& path, long offset) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // Seeking to offset lets libjpeg see the stream from its start-of-image marker, past the leading
  // dimension line.
  std::fseek(f, offset, SEEK_SET);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // No output colour space is requested, so the rows keep libjpeg's default components for the
  // stream. One scanline is read per call.
  size_t stride = size_t{cinfo.output_width} * cinfo.output_components;
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(stride * cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  std::free(pixels);
}

// Best seconds for each quantiser stage, timed separately.
struct Quantised {
  double histogram, partition, map;
};

Quantised time_quantiser(const std::vector<uint8_t>& rgb, int64_t pixels) {
  Quantised q;
  // 768 bytes hold three 256-byte planes, passed as pointers at offsets 0, 256 and 512.
  std::vector<uint8_t> palette(768), indices(static_cast<size_t>(pixels));
  // The histogram timing includes quant_begin and quant_end around the pixel pass.
  q.histogram = seconds_of([&] {
    quant_begin();
    quant_add_pixels(rgb.data(), pixels, 3);
    quant_end();
  });
  // The partition alone: the histogram is rebuilt outside the timed part.
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    // The histogram is rebuilt before each timed build, because quant_end follows every build.
    quant_begin();
    quant_add_pixels(rgb.data(), pixels, 3);
    auto start = std::chrono::steady_clock::now();
    quant_build_palette(kReservedLow, kReservedHigh, palette.data(), palette.data() + 256,
                        palette.data() + 512);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
    quant_end();
  }
  q.partition = best;
  q.map = seconds_of([&] { quant_map_pixels(rgb.data(), pixels, 3, indices.data()); });
  return q;
}

long stream_offset(const std::string& path) {
  // The stream follows the dimension line: find the JPEG start-of-image marker.
  std::vector<uint8_t> bytes = read_bytes(path);
  // The first 0xFF 0xD8 pair marks the stream. A file without one aborts.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8) return static_cast<long>(i);
  }
  std::abort();
}

const char* verdict(bool ok) {
  return ok ? "met" : "MISSED";
}

// The first n bytes of a file into a fresh buffer.
void read_prefix(const std::string& path, size_t n) {
  FILE* f = std::fopen(path.c_str(), "rb");
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n));
  // Aborts when the file is shorter than n bytes.
  if (std::fread(bytes, 1, n, f) != n) std::abort();
  std::fclose(f);
  volatile uint8_t sink = bytes[n / 2];
  (void)sink;
  std::free(bytes);
}

// Film grain on the synthetic scene, so that runs and JPEG blocks are as short
// and busy as a photograph's (deterministic).
void add_grain(PackPicture* picture, int amount) {
  // A fixed starting state makes the grain the same on every run and in both the large and small
  // pictures.
  uint32_t state = 12345;
  for (uint8_t& v : picture->rgb) {
    state = state * 1664525u + 1013904223u;
    // The top 8 bits (0..255), taken modulo 2 * amount + 1, are shifted down by amount. With
    // amount 3, the range is -3..3; for example, 200 % 7 = 4 gives +1.
    int n = static_cast<int>(state >> 24) % (2 * amount + 1) - amount;
    // v + n is an int, so clamp works before the value is narrowed back to a byte.
    v = static_cast<uint8_t>(std::clamp(v + n, 0, 255));
  }
}

void run_case(const char* label, const PackPicture& picture, const std::string& dir) {
  std::string ppm = dir + "/bench.ppm", zrx = dir + "/bench.zrx", zrj = dir + "/bench.zrj";
  // The three files share dir and fixed names. A failed write ends the process with status 1.
  if (!write_ppm(ppm.c_str(), picture) || !write_zrx(zrx.c_str(), picture, false) ||
      !write_zrj(zrj.c_str(), picture, 90)) {
    std::exit(1);
  }
  // For example, 4.2 MB of ZRX gives 4,200,000 / 8,388,608 ≈ 0.50 bytes a pixel.
  size_t zrx_bytes = read_bytes(zrx).size();
  std::printf("== %s: files P6 %.1f MB, ZRX %.1f MB (%.2f bytes a pixel), ZRJ %.1f MB\n", label,
              read_bytes(ppm).size() / 1e6, zrx_bytes / 1e6, double(zrx_bytes) / kPixels,
              read_bytes(zrj).size() / 1e6);

  // The three readers share i and the output vectors, and each read overwrites what the previous
  // one left.
  PanoramaInfo i;
  std::vector<uint8_t> rgb, indices, palette(768);
  std::vector<uint16_t> words(static_cast<size_t>(kPixels));
  auto read_ppm = [&] {
    ppm_read(ppm.c_str(), &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2],
             &i.uorigin, &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn, &i.cylinder,
             &rgb);
  };
  auto read_zrx = [&] {
    zrx_read(zrx.c_str(), &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2],
             &i.uorigin, &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn,
             palette.data(), &i.cylinder, &indices);
  };
  auto read_zrj = [&] {
    jpg_read(zrj.c_str(), &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2],
             &i.uorigin, &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn, &i.cylinder,
             &rgb);
  };
  long offset = stream_offset(zrj);

  // Reads and their baselines, interleaved; each baseline measured twice.
  double ppm_base = seconds_of([&] { read_baseline(ppm); });
  double ppm_read_s = seconds_of([&] {
    // clear empties rgb but keeps its capacity, so a timed read starts from an empty vector.
    rgb.clear();
    read_ppm();
  });
  double zrx_base = seconds_of([&] { read_baseline(zrx); });
  double zrx_read_s = seconds_of([&] {
    indices.clear();
    read_zrx();
  });
  double zrj_base = seconds_of([&] { bare_jpeg_decode(zrj, offset); });
  double zrj_read_s = seconds_of([&] {
    rgb.clear();
    read_zrj();
  });
  // As many bytes as the ZRX picture holds (one a pixel), read from the P6 file.
  double picture_base = seconds_of([&] { read_prefix(ppm, static_cast<size_t>(kPixels)); });
  ppm_base = std::min(ppm_base, seconds_of([&] { read_baseline(ppm); }));
  zrx_base = std::min(zrx_base, seconds_of([&] { read_baseline(zrx); }));
  zrj_base = std::min(zrj_base, seconds_of([&] { bare_jpeg_decode(zrj, offset); }));

  // These untimed reads fill rgb for the quantiser and 5-5-5 timings, and fill indices and palette
  // for the index conversion.
  read_ppm();
  Quantised q = time_quantiser(rgb, kPixels);
  double rgb_to_555 = seconds_of([&] { convert_to_555(rgb.data(), kPixels, 3, words.data()); });
  read_zrx();
  double index_to_555 = seconds_of(
      [&] { convert_indices_to_555(indices.data(), kPixels, palette.data(), words.data()); });

  auto ms = [](double s) { return s * 1e3; };
  // An 8-bit load from P6 or ZRJ is the read plus all three quantiser stages. ZRX already holds
  // indices and a palette, so its 8-bit load is the read alone.
  double quant_ms = ms(q.histogram + q.partition + q.map);
  std::printf("%-6s %9s %10s %10s %9s %9s %12s %12s\n", "format", "read ms", "histogram",
              "partition", "map", "to 5-5-5", "load 8-bit", "load 16-bit");
  std::printf("%-6s %9.1f %10.1f %10.2f %9.1f %9.1f %12.1f %12.1f\n", "P6", ms(ppm_read_s),
              ms(q.histogram), ms(q.partition), ms(q.map), ms(rgb_to_555),
              ms(ppm_read_s) + quant_ms, ms(ppm_read_s + rgb_to_555));
  std::printf("%-6s %9.1f %10s %10s %9s %9.1f %12.1f %12.1f\n", "ZRX", ms(zrx_read_s), "-", "-",
              "-", ms(index_to_555), ms(zrx_read_s), ms(zrx_read_s + index_to_555));
  std::printf("%-6s %9.1f %10.1f %10.2f %9.1f %9.1f %12.1f %12.1f\n", "ZRJ", ms(zrj_read_s),
              ms(q.histogram), ms(q.partition), ms(q.map), ms(rgb_to_555),
              ms(zrj_read_s) + quant_ms, ms(zrj_read_s + rgb_to_555));
  std::printf(
      "baselines: P6 file into memory %.2f ms; ZRX file into memory %.2f ms; %lld bytes "
      "(the ZRX picture's size) into memory %.2f ms; bare libjpeg decode %.1f ms\n",
      ms(ppm_base), ms(zrx_base), static_cast<long long>(kPixels), ms(picture_base), ms(zrj_base));
  // For example, a 12 ms map over 8,388,608 pixels is about 1.43 ns a pixel.
  double map_ns = q.map * 1e9 / kPixels;
  double zrj_ratio = zrj_read_s / zrj_base;
  double ppm_ratio = ppm_read_s / ppm_base;
  // 0.020 seconds is the 20 ms target.
  std::printf("  partition %.2f ms (under 20 ms): %s\n", ms(q.partition),
              verdict(q.partition < 0.020));
  std::printf("  mapping %.2f ns/pixel (under 2): %s; histogram %.2f ns/pixel (no target)\n",
              map_ns, verdict(map_ns < 2.0), q.histogram * 1e9 / kPixels);
  std::printf("  ZRJ load / bare libjpeg decode = %.2f (at most 1.3): %s\n", zrj_ratio,
              verdict(zrj_ratio <= 1.3));
  std::printf("  P6 load / its file into memory = %.2f (at most 2): %s\n", ppm_ratio,
              verdict(ppm_ratio <= 2.0));
  std::printf("  ZRX load / its file into memory = %.2f (at most 2): %s\n", zrx_read_s / zrx_base,
              verdict(zrx_read_s / zrx_base <= 2.0));
  std::printf("  ZRX load / its picture's bytes into memory = %.2f (at most 2): %s\n\n",
              zrx_read_s / picture_base, verdict(zrx_read_s / picture_base <= 2.0));
  // The files are removed so that the next case can write the same names and main's rmdir finds
  // the directory empty.
  std::remove(ppm.c_str());
  std::remove(zrx.c_str());
  std::remove(zrj.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives atoi 0, which max raises to 1.
  if (argc > 1) repetitions = std::max(1, std::atoi(argv[1]));
  char dir[64];
  // The process id keeps concurrent runs apart. mkdir fails when the directory already exists, and
  // the program then exits with 1.
  std::snprintf(dir, sizeof dir, "/tmp/zrx_sources_bench_%d", static_cast<int>(getpid()));
  if (mkdir(dir, 0700) != 0) return 1;

  std::printf("Sources benchmark: %d x %d synthetic cylinder, fastest of %d runs\n\n", kWidth,
              kHeight, repetitions);
  PackPicture picture;
  synthetic_panorama(SyntheticKind::CYLINDER, kWidth, kHeight, &picture);
  run_case("smooth scene (long runs)", picture, dir);
  // The grain is added in place, so the second case measures the same scene made busier.
  add_grain(&picture, 3);
  run_case("scene with grain (photograph-like runs)", picture, dir);

  // The partition works on the cell statistics only: a small picture takes as long.
  PackPicture small;
  // 256 x 128 is 32,768 pixels, 256 times fewer than the main picture, so the partition time shows
  // whether it depends on size.
  synthetic_panorama(SyntheticKind::CYLINDER, 256, 128, &small);
  add_grain(&small, 3);
  Quantised q_small = time_quantiser(small.rgb, 256 * 128);
  std::printf("partition at 256 x 128: %.2f ms (independent of the picture size)\n",
              q_small.partition * 1e3);
  // rmdir only removes an empty directory, which holds here because run_case removed its files.
  rmdir(dir);
  return 0;
}
