// Times the QuickTime VR import on one movie: the whole read (container walk,
// Cinepak decode of every sample, transposed placement) from memory and from
// the file, and the Cinepak decode alone over the same samples. Prints one
// line per measurement: "name frames best_ms median_ms best_ms_per_frame".
//
// usage: qtvr_bench movie.mov [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/report.h"
#include "qtvr/qtvr.h"

namespace {

template <typename F>
void time_it(const char* name, size_t frames, int repetitions, F&& run) {
  std::vector<double> ms;
  for (int i = 0; i < repetitions; i++) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-14s %4zu %9.3f %9.3f %9.4f\n", name, frames, ms.front(), ms[ms.size() / 2],
              ms.front() / double(frames));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s movie.mov [repetitions]\n", argv[0]);
    return 2;
  }
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  std::ifstream f(argv[1], std::ios::binary);
  const std::vector<uint8_t> movie((std::istreambuf_iterator<char>(f)),
                                   std::istreambuf_iterator<char>());

  // The samples, as the walk finds them (one per chunk in the benchmark movie).
  QtInput in(movie.data(), movie.size());
  if (!qt_check_layout(in)) return 1;
  qt_walk_atoms(in);
  struct Span {
    const uint8_t* data;
    size_t size;
  };
  std::vector<Span> samples;
  for (size_t j = 0; j < qt_tables.chunk_offsets.size() && j < qt_tables.sample_sizes.size(); j++)
    samples.push_back(
        Span{movie.data() + qt_tables.chunk_offsets[j], size_t(qt_tables.sample_sizes[j])});
  if (samples.empty() || qt_tables.descriptions.empty()) return 1;
  const int width = qt_tables.descriptions[0].width, height = qt_tables.descriptions[0].height;
  qt_reset_tables();

  int32_t rows = 0, columns = 0;
  std::vector<uint8_t> pixels;
  if (!qt_read_bytes(movie.data(), movie.size(), &rows, &columns, &pixels)) return 1;
  std::printf("# %s: %zu frames of %dx%d, picture %dx%d\n", argv[1], samples.size(), width, height,
              columns, rows);
  std::printf("%-14s %4s %9s %9s %9s\n", "# measure", "frms", "best_ms", "median_ms", "ms/frame");

  std::vector<uint32_t> buffer(size_t(width) * height);
  time_it("cvid_decode", samples.size(), repetitions, [&] {
    for (const Span& s : samples) cvid_decode(buffer.data(), s.data, s.size, width, height);
  });
  time_it("qt_read_bytes", samples.size(), repetitions,
          [&] { qt_read_bytes(movie.data(), movie.size(), &rows, &columns, &pixels); });
  time_it("qt_read", samples.size(), repetitions,
          [&] { qt_read(argv[1], &rows, &columns, &pixels); });
  return 0;
}
