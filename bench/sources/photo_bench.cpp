// JPEG and PNG pictures: photo_read against the libraries' own decode of the
// same file in the same run (libjpeg-turbo to RGB; libpng with the same
// transforms, plus compositing where the picture has alpha), each into a
// plain malloc'd buffer. The target: photo_read within 1.3 times its
// baseline. Run through bench/sources/run_photo, which repeats and interleaves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include "sources/photo_read.h"
#include "sources/photo_test_files.h"

namespace {

// Each generated picture is 4096 x 2048, so every decode handles 8,388,608 pixels. The summary
// prints these sides above its ratios.
constexpr int kWidth = 4096, kHeight = 2048;

// A photograph-like picture: smooth shading, texture and sensor noise.
std::vector<uint8_t> scene(int channels) {
  // Rows follow one another with channels interleaved, so channel c of pixel (x, y) sits at (y *
  // kWidth + x) * channels + c.
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * channels);
  // The fixed seed gives every call the same noise. Channel 3 never draws from it, because the
  // conditional skips noise(random). So the colour channels of scene(4) match scene(3) value for
  // value.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Slow shading of up to ±70 plus a diagonal ripple of ±25 around 110, so the base stays
      // within 15..205. At x = y = 0 it is exactly 110.
      const double base =
          110 + 70 * std::sin(x * 0.004) * std::cos(y * 0.006) + 25 * std::sin((x + y) * 0.05);
      for (int c = 0; c < channels; ++c) {
        // Alpha (channel 3) is a ramp that repeats every 512 columns: x = 0 gives 255, and x = 511
        // gives 255 - 127 = 128. Colour channel c is scaled by 1 - 0.15c (red 1.0, green 0.85,
        // blue 0.70) before the noise of -6..6 is added.
        const double v = c == 3 ? 255 - (x % 512) / 4 : base * (1.0 - 0.15 * c) + noise(random);
        pixels[(size_t(y) * kWidth + x) * channels + c] =
            static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return pixels;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A file that cannot be opened or fully written aborts the run, since every benchmark reads
  // these files.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// Writes the three test files on construction: one JPEG and one PNG of the same RGB scene, and one
// RGBA PNG.
struct Files {
  std::string jpeg = "/tmp/zrx_photo_bench.jpg";
  std::string png = "/tmp/zrx_photo_bench.png";
  std::string png_alpha = "/tmp/zrx_photo_bench_alpha.png";
  Files() {
    JpegOptions jpeg_options;
    jpeg_options.quality = 90;
    write_file(jpeg, jpeg_file(scene(3), kWidth, kHeight, jpeg_options));
    write_file(png, png_file(scene(3), kWidth, kHeight));
    PngOptions alpha;
    // Colour type 6 is PNG's truecolour with alpha, which makes bench_png_baseline take its
    // compositing path.
    alpha.colour_type = 6;
    write_file(png_alpha, png_file(scene(4), kWidth, kHeight, alpha));
  }
};

const Files& files() {
  // The function-local static writes the files once, on the first call. The string pointers handed
  // to RegisterBenchmark point into this object and stay valid until exit.
  static const Files f;
  return f;
}

void bench_photo_read(benchmark::State& state, const std::string* path) {
  for (auto _ : state) {
    // A fresh Photo each iteration means the pixel allocation is timed, as the baselines' malloc
    // is. A failed read aborts rather than timing a short failure.
    Photo photo;
    if (!photo_read(path->c_str(), &photo)) std::abort();
    benchmark::DoNotOptimize(photo.pixels.data());
  }
}

// libjpeg-turbo's own decode of the file to RGB, scanlines as it hands them out.
void bench_jpeg_baseline(benchmark::State& state) {
  for (auto _ : state) {
    // The file is reopened in every iteration, so opening it counts in the baseline as it does in
    // photo_read.
    FILE* f = std::fopen(files().jpeg.c_str(), "rb");
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // JCS_RGB makes the library convert to three bytes a pixel, which row and the malloc size rely
    // on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t row = size_t{cinfo.output_width} * 3;
    auto* pixels = static_cast<uint8_t*>(std::malloc(row * cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[16];
      // Up to 16 rows a call, and the last call asks only for what remains. The row pointers are
      // rebuilt from output_scanline each time, so a call that returns fewer lines resumes at the
      // right row.
      const int n = std::min<int>(16, int(cinfo.output_height - cinfo.output_scanline));
      for (int i = 0; i < n; ++i) rows[i] = pixels + row * (cinfo.output_scanline + i);
      jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    // The decompressor is destroyed before fclose, because its source manager reads from f.
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
}

// libpng's own decode of the file to 8-bit RGB (RGBA composited over black
// afterwards, the conversion photo_read makes).
void bench_png_baseline(benchmark::State& state, const std::string* path) {
  for (auto _ : state) {
    FILE* f = std::fopen(path->c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error callbacks are installed, so libpng's errors longjmp back here and abort.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, f);
    png_read_info(png, info);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Three channels are read straight into the output row; any other count is read into the rgba
    // scratch row as four bytes a pixel.
    const int channels = png_get_channels(png, info);
    auto* pixels = static_cast<uint8_t*>(std::malloc(size_t{w} * h * 3));
    std::vector<uint8_t> rgba(size_t{w} * 4);
    for (png_uint_32 y = 0; y < h; ++y) {
      uint8_t* out = pixels + size_t{w} * 3 * y;
      if (channels == 3) {
        png_read_row(png, out, nullptr);
      } else {
        png_read_row(png, rgba.data(), nullptr);
        for (png_uint_32 x = 0; x < w; ++x) {
          const unsigned a = rgba[4 * x + 3];
          for (int c = 0; c < 3; ++c)
            out[3 * x + c] = static_cast<uint8_t>((rgba[4 * x + c] * a + 127) / 255);
        }
      }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
}

// Passes everything to the console as usual, while keeping per benchmark name the lowest wall and
// CPU time seen.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The fastest repetition's wall and processor times: the least disturbed
  // by other work on the machine.
  std::map<std::string, double> times, cpu_times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Only iteration runs count; aggregate rows such as means and errored runs are skipped, so
      // the minimum is over real repetitions.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // The first run of a name inserts its time, and later repetitions of that name can only
        // lower it.
        auto [it, fresh] = times.emplace(run.benchmark_name(), run.GetAdjustedRealTime());
        if (!fresh) it->second = std::min(it->second, run.GetAdjustedRealTime());
        auto [cpu, cpu_fresh] = cpu_times.emplace(run.benchmark_name(), run.GetAdjustedCPUTime());
        if (!cpu_fresh) cpu->second = std::min(cpu->second, run.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The files are written here, before any benchmark is timed.
  const Files& f = files();
  benchmark::RegisterBenchmark("photo_read/jpeg", bench_photo_read, &f.jpeg)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("baseline/jpeg", bench_jpeg_baseline)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("photo_read/png", bench_photo_read, &f.png)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("baseline/png", bench_png_baseline, &f.png)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("photo_read/png_alpha", bench_photo_read, &f.png_alpha)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("baseline/png_alpha", bench_png_baseline, &f.png_alpha)
      ->Unit(benchmark::kMillisecond);
  // Initialize comes after registration and reads flags such as the repetition count from argv.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf(
      "\n%d x %d pictures; ratio target: photo_read/baseline <= 1.3 (fastest repetitions)\n",
      kWidth, kHeight);
  std::printf("%-10s %22s %22s %7s %7s\n", "", "photo_read wall/cpu ms", "baseline wall/cpu ms",
              "wall", "cpu");
  for (const char* kind : {"jpeg", "png", "png_alpha"}) {
    const std::string ours = std::string("photo_read/") + kind,
                      base = std::string("baseline/") + kind;
    // For example, 26 ms against a baseline of 20 ms gives 1.30, which still meets the target;
    // anything above 1.3 is printed with "!".
    const double wall = reporter.times[ours] / reporter.times[base];
    const double cpu = reporter.cpu_times[ours] / reporter.cpu_times[base];
    std::printf("%-10s %10.1f %10.1f  %10.1f %10.1f  %6.2f%s %6.2f%s\n", kind, reporter.times[ours],
                reporter.cpu_times[ours], reporter.times[base], reporter.cpu_times[base], wall,
                wall <= 1.3 ? " " : "!", cpu, cpu <= 1.3 ? " " : "!");
  }
  std::printf("(! marks a ratio that misses its target)\n");
  return 0;
}
