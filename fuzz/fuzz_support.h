// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/report.h"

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
