// The ZRX reader (header, palette, run-length or plain indices) on any bytes,
// then the 16-bit conversion a load applies.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/report.h"
#include "sources/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  zrx_uncompressed = 0;  // sticky across reads by design; each input starts clean
  FuzzFile file = fuzz_memory_file(data, size);
  if (!file) std::abort();
  PanoramaInfo info{};
  uint8_t palette[768] = {};
  std::vector<uint8_t> pixels;
  int ok = 0;
  try {
    ok = zrx_read_file(file.get(), "fuzz.zrx", &info, palette, &pixels);
  } catch (const ProcessExit&) {
    return 0;
  }
  if (!ok) {
    if (capture.messages().empty() || !pixels.empty()) std::abort();
    return 0;
  }
  const int64_t count = int64_t(info.width) * info.height;
  if (info.width < 1 || info.height < 1 || info.width > kMaxPictureSide ||
      info.height > kMaxPictureSide || int64_t(pixels.size()) != count)
    std::abort();
  std::vector<uint16_t> words(static_cast<size_t>(count));
  convert_indices_to_555(pixels.data(), count, palette, words.data());
  return 0;
}
