// The tracker's reply decoding, fed through a real pseudo-terminal exactly as
// the serial port delivers it: every 12 bytes of the input are one reply
// (checksum, raw fields, filters), each good record goes into the orientation
// history and through the conversion to a view matrix. The last 8 bytes, when
// they do not make a whole reply, pick the history lookup (time and delay).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/report.h"
#include "tracker/serial.h"
#include "tracker/tracker.h"
#include "tracker/tracker_internal.h"

namespace {

// The device side of the port, opened once for the whole run.
int device_side() {
  static int master = -1;
  if (master >= 0) return master;
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) std::abort();
  if (!serial_open(name, 9600)) std::abort();
  return master;
}

// The device sends the bytes. A write can be cut short or interrupted (the
// fuzzer's own timer signal): the rest follows.
void send(int master, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(master, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

void check_matrix(const float m[9]) {
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(m[i]) || std::fabs(m[i]) > 1.001f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  const int master = device_side();
  tracker_reset();  // filters and references to their start; the port stays ours
  history_reset();
  serial_purge();
  uint32_t stamp = 0;
  size_t at = 0;
  for (; at + 12 <= size; at += 12) {
    send(master, data + at, 12);
    TrackerRecord record;
    const int status = tracker_receive(&record, 5000);
    if (status == TRACKER_NOT_RESPONDING) std::abort();  // the bytes were written
    if (status != TRACKER_OK) continue;
    float matrix[9];
    record_to_matrix(record, matrix);
    check_matrix(matrix);
    history_store(record, stamp);
    stamp += 10;
  }
  if (size - at >= 8) {
    uint32_t now;
    int32_t delay;
    std::memcpy(&now, data + at, 4);
    std::memcpy(&delay, data + at + 4, 4);
    float matrix[9];
    history_view_matrix(now, delay, matrix);
    check_matrix(matrix);
  }
  return 0;
}
