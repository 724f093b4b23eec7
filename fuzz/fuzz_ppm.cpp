// Header keywords and the PPM reader (P3 and P6) on any bytes, then the
// 16-bit conversion of the picture read.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sources/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PanoramaInfo info{};
  std::vector<uint8_t> pixels;
  const int64_t count = fuzz_read_picture(
      data, size, 3,
      [](std::FILE* f, PanoramaInfo* i, std::vector<uint8_t>* p) {
        return ppm_read_file(f, "fuzz.ppm", i, p);
      },
      &info, &pixels);
  // (The 8-bit path's quantiser takes pixel values only and costs the same
  // whatever the file holds; its own tests cover it, and leaving it out keeps
  // the reader's throughput.)
  std::vector<uint16_t> words(static_cast<size_t>(count));
  if (count) convert_to_555(pixels.data(), count, 3, words.data());
  return 0;
}
