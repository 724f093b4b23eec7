// JPEG pictures (libjpeg-turbo, scaled decoding, XMP segment) on any bytes,
// then their description.
#include <cstdint>

#include "fuzz/fuzz_photo_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_photo(data, size, PhotoKind::jpeg, "fuzz.jpg");
  return 0;
}
