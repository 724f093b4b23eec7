// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/report.h"
#include "sources/sources.h"

// A read-only stream over the input, closed when it goes. fmemopen refuses an
// empty buffer, so an empty input is one byte opened at its end.
struct FuzzFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FuzzFile = std::unique_ptr<std::FILE, FuzzFileCloser>;

inline FuzzFile fuzz_memory_file(const uint8_t* data, size_t size) {
  static const uint8_t empty[1] = {0};
  if (size == 0) {
    std::FILE* f = fmemopen(const_cast<uint8_t*>(empty), 1, "rb");
    if (f) std::fseek(f, 0, SEEK_END);
    return FuzzFile(f);
  }
  return FuzzFile(fmemopen(const_cast<uint8_t*>(data), size, "rb"));
}

// The last message the input produced ("" when none). The replay program
// compares it with the message expected of a saved crasher.
inline std::string fuzz_last_message;

// Notes capture's last message when the target returns, whichever way.
class FuzzNoteLastMessage {
 public:
  explicit FuzzNoteLastMessage(const ReportCapture& capture) : capture_(capture) {}
  ~FuzzNoteLastMessage() { fuzz_last_message = capture_.last(); }
  FuzzNoteLastMessage(const FuzzNoteLastMessage&) = delete;
  FuzzNoteLastMessage& operator=(const FuzzNoteLastMessage&) = delete;

 private:
  const ReportCapture& capture_;
};

// Runs one picture reader over the input, read as a file (read(file, info,
// pixels) gives the reader's 1 or 0). A failure must say why and hand nothing
// out; a success must hand out exactly width x height pixels of
// bytes_per_pixel each, within the picture limits. Any other outcome aborts.
// Returns the pixel count after a success, 0 after a clean failure.
template <class Read>
int64_t fuzz_read_picture(const uint8_t* data, size_t size, int bytes_per_pixel, Read read,
                          PanoramaInfo* info, std::vector<uint8_t>* pixels) {
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  zrx_uncompressed = 0;  // sticky across reads by design; each input starts clean
  FuzzFile file = fuzz_memory_file(data, size);
  if (!file) std::abort();
  int ok = 0;
  try {
    ok = read(file.get(), info, pixels);
  } catch (const ProcessExit&) {
    return 0;
  }
  if (!ok) {
    if (capture.messages().empty() || !pixels->empty()) std::abort();
    return 0;
  }
  const int64_t count = int64_t(info->width) * info->height;
  if (info->width < 1 || info->height < 1 || info->width > kMaxPictureSide ||
      info->height > kMaxPictureSide || int64_t(pixels->size()) != count * bytes_per_pixel)
    std::abort();
  return count;
}
