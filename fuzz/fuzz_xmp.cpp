// The photo-sphere scan of an XMP packet on any bytes, and the description it
// gives a picture whose size comes from the input's first four bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_photo_support.h"
#include "sources/xmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const XmpPhotoSphere x = xmp_scan(text, size);
  if (x.projection_present != (std::strlen(x.projection) > 0) ||
      std::strlen(x.projection) >= sizeof x.projection)
    std::abort();
  Photo photo;
  photo.width = size >= 2 ? 1 + (data[0] | data[1] << 8) % kMaxPhotoWidth : 1;
  photo.height = size >= 4 ? 1 + (data[2] | data[3] << 8) % kMaxPhotoHeight : 1;
  photo.xmp.assign(text, size);
  fuzz_check_description(photo, describe_photo("fuzz.xmp", photo));
  return 0;
}
