// PNG pictures (libpng, every colour type and depth, interlacing, XMP text
// chunk plain or compressed) on any bytes, then their description.
#include <cstdint>

#include "fuzz/fuzz_photo_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_photo(data, size, PhotoKind::png, "fuzz.png");
  return 0;
}
