// Header keywords and the PPM reader (P3 and P6) on any bytes, then the
// 16-bit conversion of the picture read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/report.h"
#include "sources/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  zrx_uncompressed = 0;
  FuzzFile file = fuzz_memory_file(data, size);
  if (!file) std::abort();
  PanoramaInfo info{};
  std::vector<uint8_t> pixels;
  int ok = 0;
  try {
    ok = ppm_read_file(file.get(), "fuzz.ppm", &info, &pixels);
  } catch (const ProcessExit&) {
    return 0;
  }
  if (!ok) {
    // A failure always says why, and hands nothing out.
    if (capture.messages().empty() || !pixels.empty()) std::abort();
    return 0;
  }
  const int64_t count = int64_t(info.width) * info.height;
  if (info.width < 1 || info.height < 1 || info.width > kMaxPictureSide ||
      info.height > kMaxPictureSide || int64_t(pixels.size()) != count * 3)
    std::abort();
  // (The 8-bit path's quantiser takes pixel values only and costs the same
  // whatever the file holds; its own tests cover it, and leaving it out keeps
  // the reader's throughput.)
  std::vector<uint16_t> words(static_cast<size_t>(count));
  convert_to_555(pixels.data(), count, 3, words.data());
  return 0;
}
