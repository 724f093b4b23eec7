// The ZRX reader (header, palette, run-length or plain indices) on any bytes,
// then the 16-bit conversion a load applies.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sources/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PanoramaInfo info{};
  uint8_t palette[768] = {};
  std::vector<uint8_t> pixels;
  const int64_t count = fuzz_read_picture(
      data, size, 1,
      [&palette](std::FILE* f, PanoramaInfo* i, std::vector<uint8_t>* p) {
        return zrx_read_file(f, "fuzz.zrx", i, palette, p);
      },
      &info, &pixels);
  std::vector<uint16_t> words(static_cast<size_t>(count));
  if (count) convert_indices_to_555(pixels.data(), count, palette, words.data());
  return 0;
}
