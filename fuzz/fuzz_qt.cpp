// The QuickTime container walk and the frame reading (layout check, atoms,
// sample tables, Cinepak frames, tile assembly) on any bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/report.h"
#include "qtvr/qtvr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  // An exact-size copy, so a read past the movie is seen.
  std::vector<uint8_t> movie(data, data + size);
  int32_t height = 0, width = 0;
  std::vector<uint8_t> pixels;
  QtError error = QtError::none;
  const int ok = qt_read_bytes(movie.data(), movie.size(), &height, &width, &pixels, &error);
  if (ok != (error == QtError::none)) std::abort();
  if (ok) {
    if (height < 1 || width < 1 || pixels.size() != size_t(height) * size_t(width) * 4)
      std::abort();
  } else if (capture.messages().empty() || !pixels.empty() || height != 0 || width != 0) {
    // A failure says why and hands out nothing.
    std::abort();
  }
  // What the walk and the decoder keep between loads goes now, so that only
  // real leaks remain at the end.
  qt_reset_tables();
  cvid_reset();
  return 0;
}
