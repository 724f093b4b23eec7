// The ZRJ reader (keyword header, then a JPEG stream through libjpeg) on any
// bytes, then the conversions a load applies.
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
        return jpg_read_file(f, "fuzz.zrj", i, p);
      },
      &info, &pixels);
  std::vector<uint16_t> words(static_cast<size_t>(count));
  if (count) convert_to_555(pixels.data(), count, 3, words.data());
  return 0;
}
