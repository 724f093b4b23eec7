// Head tracker: the byte protocol of the serial orientation sensor, its
// smoothing filters and conversion to view matrices, and the time-stamped
// orientation history that a background thread fills for delayed viewing.
//
// Threads: the protocol state (port, live record, filters, references) is used
// by one thread at a time: the main thread at start-up, in live mode and at
// shutdown; the history thread while it runs. The main thread reads the
// history only through history_view_matrix. The serial layer underneath is
// tracker/serial.h.
//
// Ports: "COM1".."COM4" (port indices 0..3) are /dev/ttyS0../dev/ttyS3 unless
// the environment variable ZRX_COM1..ZRX_COM4 names another device.
#pragma once

#include <cstdint>

// ---- Clock ---------------------------------------------------------------

// Milliseconds of wall-clock time since the program started (32 bits, wraps
// after 49 days; compare by unsigned difference). Serial time limits and the
// history's stamps use it; history_view_matrix takes its `now_ms` from it too.
uint32_t msec_clock();

// ---- Records and status codes -------------------------------------------

// One decoded tracker reply. Raw values as received; the last three smoothed,
// in 1/16384 degree.
struct TrackerRecord {
  int32_t field_x = 0;
  int32_t field_y = 0;
  int32_t field_z = 0;
  int32_t raw_pitch = 0;  // tilt angle, 16384 units per 180 degrees
  int32_t raw_roll = 0;   // tilt angle, same unit
  int32_t pitch = 0;
  int32_t heading = 0;  // tilt-compensated, about -180..+180 degrees
  int32_t roll = 0;
};

// Result codes of the protocol operations (0 = success).
enum TrackerStatus : int {
  TRACKER_OK = 0,
  TRACKER_NO_PORT = 1,
  TRACKER_NOT_PRESENT = 2,
  TRACKER_NOT_RESPONDING = 3,
  TRACKER_DATA_INVALID = 4,
  TRACKER_HEADER_INVALID = 5,
  TRACKER_WRITE_FAILED = 6,
  TRACKER_BAD_PARAMETER = 7,
  TRACKER_COMMAND_ERROR = 8,
  TRACKER_NO_MEMORY = 9,
  TRACKER_BAD_VERSION = 10,
};

// The message of a status code ("Tracker initialized ok", ...; "Undefined"
// for codes outside 0..10).
const char* tracker_status_text(int code);
// The status of the last operation that reported one.
int tracker_last_status();

// ---- Player-level operations --------------------------------------------

// Probes and sets up the tracker on the first (port 1) or second (any other
// value) serial port (the probe's handshake waits 200 ms, two rounds; a port
// that cannot hold a tracker is passed over at once), then takes ten readings
// to fill the filters. Prints the
// status on standard output. Returns 1 when present and initialised, 0
// otherwise (the port is closed again).
int tracker_open(int port);
// Takes the reply to the request still outstanding, then closes the port.
void tracker_close();
// Receives the next reply (recovering from a time-out or bad checksum by a
// short handshake), requests the next one, and converts the live record with
// the live heading reference into a view matrix (nine floats, row by row). On a
// failed reply the matrix is that of the last good one. Returns 1.
int tracker_read_matrix(float matrix[9]);
// The same receive-and-recover step into the caller's record, unchanged on a
// failure; no conversion. Returns 1.
int tracker_read_record(TrackerRecord* record);
// The view matrix of a history record, with the history heading reference
// (fixed by the first conversion, which gives the identity).
void record_to_matrix(const TrackerRecord& record, float matrix[9]);
// matrix = Ry(y) x (Rx(x) x Rz(z)); angles in radians.
void angles_to_matrix(float x, float y, float z, float matrix[9]);

// ---- Protocol steps (times in milliseconds) ------------------------------

// Opens "COM1".."COM4" for port index 0..3 at the given baud and handshakes.
// Returns 0, 1 (no such port or not opened) or 3.
int tracker_connect(int port_index, int baud, uint32_t limit);
// Handshake: purges, sends "!\r" every 100 ms until an 'O' arrives (0) or the
// limit has passed (3). Other bytes are skipped.
int tracker_sync(uint32_t limit);
// Waits for 'O' (0) or 'E' (8), skipping other bytes; 3 after the limit.
int tracker_wait_reply(uint32_t limit);
// Writes the command text and waits for its answer like tracker_wait_reply.
int tracker_command(const char* text, uint32_t limit);
// Sends "S", the request for one reply.
void tracker_request();
// Closes the port if one is open.
void tracker_disconnect();
// Receives one 12-byte reply within the limit: 0 (record filled), 3 (not
// complete in time) or 4 (wrong checksum); on 3 and 4 the serial buffers are
// purged and the record is left unchanged.
int tracker_receive(TrackerRecord* record, uint32_t limit);
// The smoothing and tilt compensation of one reply's raw values: pitch, heading
// and roll in 1/16384 degree.
void tracker_filter(int32_t x, int32_t y, int32_t z, int32_t p, int32_t r, int32_t* pitch,
                    int32_t* heading, int32_t* roll);

// ---- Orientation history --------------------------------------------------

constexpr int RINGBUFSIZE = 100;

struct RingEntry {
  uint32_t stamp = 0;  // msec_clock() when the reading was stored
  TrackerRecord record;
};

// Creates and starts the history thread, which reads replies without pause and
// stores each with its time; false when the thread could not be created (or
// one already runs).
bool history_start();
// Asks the thread to stop (it tests the request between readings, so this
// waits at most about one reply time-out) and joins it.
void history_stop();
// The view matrix of the stored reading whose stamp lies closest to
// now_ms - delay_ms (now_ms from msec_clock(); ties go to the lower ring
// index), through record_to_matrix. Before any reading is stored: the identity.
void history_view_matrix(uint32_t now_ms, int32_t delay_ms, float matrix[9]);
