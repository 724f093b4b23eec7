// The tracker's byte protocol. The host starts all traffic:
//   "!\r"        handshake, answered by 'O'
//   "!M1,P,B\r"  set-up command, answered by 'O' (accepted) or 'E' (refused)
//   "S"          request, answered by one 12-byte reply:
//                byte 0 (checksum only), five big-endian signed 16-bit values
//                (field x, y, z, pitch tilt, roll tilt), byte 11 = low 8 bits
//                of the sum of bytes 0..10.
// Exactly one request is kept outstanding: after every attempt to receive a
// reply, good or not, the next "S" goes out.
#include <cmath>
#include <cstdio>

#include "render/matrix3.h"
#include "tracker/serial.h"
#include "tracker/tracker.h"
#include "tracker/tracker_internal.h"

namespace {

constexpr int32_t kOne = 16384;  // 1.0 in the filter's fixed point
constexpr int32_t kQuarterTurn = 25735;
// These factors are the floats the tracker firmware's host code used, not pi
// and 180/pi; the arithmetic must reproduce them.
constexpr double kTiltToRadians = 3.14154052734375;
constexpr double kRadiansToDegrees = 57.2957763671875;
constexpr float kDegreesToRadians = 0.01745299994945526f;

constexpr uint32_t kConnectLimit = 2000;
// The start-up probe's handshake: two rounds of "!\r". A tracker that is there
// answers the first within a few milliseconds (three bytes at 9600 baud); the
// second covers a first one that met the tail of an old reply.
constexpr uint32_t kProbeLimit = 200;
constexpr uint32_t kReplyLimit = 1000;
constexpr uint32_t kRecoverLimit = 100;
constexpr uint32_t kSyncRound = 100;

struct HeadingReference {
  float degrees = 0;
  bool first = true;  // the next conversion fixes it
};

struct TrackerState {
  TrackerRecord live;
  int last_status = TRACKER_OK;
  bool port_open = false;
  HeadingReference live_ref;
  HeadingReference history_ref;
  MovingAverage field[3] = {moving_average_make(3), moving_average_make(3), moving_average_make(3)};
  MovingAverage tilt[2] = {moving_average_make(6), moving_average_make(6)};
};

TrackerState tracker;

int32_t truncate(double v) {
  return static_cast<int32_t>(v);
}
int32_t mul(int32_t a, int32_t b) {
  return truncate(static_cast<double>(a) * b / kOne);
}
int32_t qsin(int32_t v) {
  return truncate(std::sin(v / static_cast<double>(kOne)) * kOne);
}

void print_status(const char* format, int code) {
  std::printf(format, tracker_status_text(code));
  std::fflush(stdout);
}

void convert(const TrackerRecord& r, HeadingReference& ref, float matrix[9]) {
  if (ref.first) {  // the heading of the first reading becomes straight ahead
    ref.degrees = r.heading / static_cast<float>(kOne);
    ref.first = false;
    angles_to_matrix(0, 0, 0, matrix);
    return;
  }
  float x = r.pitch / static_cast<float>(kOne) * kDegreesToRadians;
  float y = (r.heading / static_cast<float>(kOne) - ref.degrees) * kDegreesToRadians;
  float z = r.roll / static_cast<float>(kOne) * -kDegreesToRadians;
  angles_to_matrix(x, y, z, matrix);
}

int32_t be16(const uint8_t* p) {
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}

}  // namespace

MovingAverage moving_average_make(int n) {
  MovingAverage ring{};
  ring.n = n < 1 ? 1 : (n > MovingAverage::kMaxSamples ? MovingAverage::kMaxSamples : n);
  for (int32_t& s : ring.samples) s = kOne;
  ring.cursor = 0;
  return ring;
}

int32_t moving_average_push(MovingAverage& ring, int32_t value) {
  ring.samples[ring.cursor] = value;
  ring.cursor = ring.cursor + 1 == ring.n ? 0 : ring.cursor + 1;
  int64_t sum = 0;
  for (int i = 0; i < ring.n; ++i) sum += ring.samples[i];
  return static_cast<int32_t>(sum / ring.n);
}

const char* tracker_status_text(int code) {
  static const char* const texts[] = {
      "Tracker initialized ok",
      "No serial port",
      "Tracker not present",
      "Tracker is not responding",
      "Tracker data is invalid",
      "Tracker header data is invalid",
      "A verified write to tracker memory failed",
      "Invalid parameter",
      "Tracker command returned an error",
      "A memory allocation failed",
      "Tracker version string is invalid",
  };
  if (code < 0 || code > 10) return "Undefined";
  return texts[code];
}

int tracker_last_status() {
  return tracker.last_status;
}

int tracker_connect(int port_index, int baud, uint32_t limit) {
  static const char* const names[] = {"COM1", "COM2", "COM3", "COM4"};
  if (port_index < 0 || port_index > 3) return TRACKER_NO_PORT;
  if (!serial_open(names[port_index], baud)) return TRACKER_NO_PORT;
  tracker.port_open = true;
  return tracker_sync(limit);
}

int tracker_sync(uint32_t limit) {
  uint32_t start = msec_clock();
  serial_purge();
  for (;;) {
    serial_write_string("!\r");
    uint32_t round = msec_clock();
    for (uint32_t spent = 0; spent < kSyncRound; spent = msec_clock() - round) {
      if (serial_queued() != 0) {
        if (serial_readnext() == 'O') return TRACKER_OK;
      } else {
        serial_wait_input(kSyncRound - spent);
      }
    }
    if (msec_clock() - start >= limit) return TRACKER_NOT_RESPONDING;
  }
}

int tracker_wait_reply(uint32_t limit) {
  uint32_t start = msec_clock();
  for (uint32_t spent = 0; spent < limit; spent = msec_clock() - start) {
    if (serial_queued() != 0) {
      int byte = serial_readnext();
      if (byte == 'O') return TRACKER_OK;
      if (byte == 'E') return TRACKER_COMMAND_ERROR;
    } else {
      serial_wait_input(limit - spent);
    }
  }
  return TRACKER_NOT_RESPONDING;
}

int tracker_command(const char* text, uint32_t limit) {
  serial_write_string(text);
  return tracker_wait_reply(limit);
}

void tracker_request() {
  serial_write("S", 1);
}

void tracker_disconnect() {
  if (!tracker.port_open) return;
  serial_close();
  tracker.port_open = false;
}

int tracker_receive(TrackerRecord* record, uint32_t limit) {
  uint8_t reply[12];
  if (serial_read_exact(reply, 12, limit) != 0) {
    serial_purge();
    return TRACKER_NOT_RESPONDING;
  }
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(sum + reply[i]);
  if (sum != reply[11]) {
    serial_purge();
    return TRACKER_DATA_INVALID;
  }
  TrackerRecord r;
  r.field_x = be16(reply + 1);
  r.field_y = be16(reply + 3);
  r.field_z = be16(reply + 5);
  r.raw_pitch = be16(reply + 7);
  r.raw_roll = be16(reply + 9);
  tracker_filter(r.field_x, r.field_y, r.field_z, r.raw_pitch, r.raw_roll, &r.pitch, &r.heading,
                 &r.roll);
  *record = r;
  return TRACKER_OK;
}

void tracker_filter(int32_t x, int32_t y, int32_t z, int32_t p, int32_t r, int32_t* pitch,
                    int32_t* heading, int32_t* roll) {
  int32_t ax = moving_average_push(tracker.field[0], x);
  int32_t ay = moving_average_push(tracker.field[1], y);
  int32_t az = moving_average_push(tracker.field[2], z);
  int32_t ap = moving_average_push(tracker.tilt[0], truncate(p * kTiltToRadians));
  int32_t ar = moving_average_push(tracker.tilt[1], truncate(r * kTiltToRadians));
  int32_t sp = qsin(ap), cp = qsin(ap + kQuarterTurn);
  int32_t sr = qsin(ar), cr = qsin(ar + kQuarterTurn);
  int32_t yh = mul(az, cp) + mul(ay, sp);
  int32_t zh = mul(ay, cp) - mul(az, sp);
  int32_t xh = mul(ax, cr) - mul(zh, sr);
  int32_t h =
      truncate(std::atan2(yh / static_cast<double>(kOne), xh / static_cast<double>(kOne)) * kOne);
  *heading = truncate(h * kRadiansToDegrees);
  *pitch = truncate(ap * kRadiansToDegrees);
  *roll = truncate(ar * kRadiansToDegrees);
}

int tracker_receive_step(TrackerRecord* record) {
  int s = tracker_receive(record, kReplyLimit);
  tracker.last_status = s;
  if (s != TRACKER_OK) {
    print_status("\n%s.\n", s);
    int again = tracker_sync(kRecoverLimit);
    if (again != TRACKER_OK) print_status("\n%s.\n", again);
  }
  tracker_request();
  return s;
}

int tracker_open(int port) {
  int s = tracker_connect(port == 1 ? 0 : 1, 9600, kProbeLimit);
  tracker.last_status = s;
  print_status("%s.\n", s);
  if (s != TRACKER_OK) {
    tracker_disconnect();
    return 0;
  }
  s = tracker_command("!M1,P,B\r", kConnectLimit);
  if (s != TRACKER_OK) {
    tracker.last_status = s;
    print_status("%s.\n", s);
    tracker_disconnect();
    return 0;
  }
  tracker_request();
  for (int i = 0; i < 10; ++i) tracker_receive_step(&tracker.live);
  return 1;
}

void tracker_close() {
  history_stop();  // the thread must be gone before the port is touched again
  if (!tracker.port_open) return;
  tracker.last_status = tracker_receive(&tracker.live, kReplyLimit);
  tracker_disconnect();
}

int tracker_read_matrix(float matrix[9]) {
  tracker_receive_step(&tracker.live);
  convert(tracker.live, tracker.live_ref, matrix);
  return 1;
}

int tracker_read_record(TrackerRecord* record) {
  tracker_receive_step(record);
  return 1;
}

void record_to_matrix(const TrackerRecord& record, float matrix[9]) {
  convert(record, tracker.history_ref, matrix);
}

void angles_to_matrix(float x, float y, float z, float matrix[9]) {
  float rx[9], ry[9], rz[9], xz[9];
  axis_rotation(rx, 0, x);
  axis_rotation(ry, 1, y);
  axis_rotation(rz, 2, z);
  mat3_mul(xz, rx, rz);
  mat3_mul(matrix, ry, xz);
}

void tracker_reset() {
  history_stop();
  tracker_disconnect();
  tracker = TrackerState{};
}
