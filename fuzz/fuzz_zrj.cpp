// The ZRJ reader (keyword header, then a JPEG stream through libjpeg) on any
// bytes, then the conversions a load applies.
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
    ok = jpg_read_file(file.get(), "fuzz.zrj", &info, &pixels);
  } catch (const ProcessExit&) {
    return 0;
  }
  if (!ok) {
    if (capture.messages().empty() || !pixels.empty()) std::abort();
    return 0;
  }
  const int64_t count = int64_t(info.width) * info.height;
  if (info.width < 1 || info.height < 1 || info.width > kMaxPictureSide ||
      info.height > kMaxPictureSide || int64_t(pixels.size()) != count * 3)
    std::abort();
  std::vector<uint16_t> words(static_cast<size_t>(count));
  convert_to_555(pixels.data(), count, 3, words.data());
  return 0;
}
