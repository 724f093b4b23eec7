// The Cinepak decoder on its own. The first three bytes choose the buffer
// (width 1..128, rows 1..128) and how many times the frame is decoded (1 or
// 2: the second decode starts from the first one's codebooks and strip
// slots); the rest is the frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/report.h"
#include "qtvr/qtvr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  const int32_t width = 1 + data[0] % 128;
  const int32_t rows = 1 + data[1] % 128;
  const int passes = 1 + (data[2] & 1);
  data += 3;
  size -= 3;
  cvid_build_tables();
  cvid_reset();
  // Exact size, so AddressSanitizer sees any paint outside it.
  std::vector<uint32_t> buffer(size_t(width) * size_t(rows));
  // A copy of exactly size bytes, so a read past the sample is seen too.
  std::vector<uint8_t> frame(data, data + size);
  for (int i = 0; i < passes; ++i) {
    // A failed frame says why; a reader stops at it.
    if (cvid_decode(buffer.data(), frame.data(), frame.size(), width, rows) != QtError::none) {
      if (capture.messages().empty()) std::abort();
      break;
    }
  }
  if (cvid_strip_slots() < 0 || cvid_strip_slots() > MAX_STRIPS) std::abort();
  cvid_reset();
  return 0;
}
