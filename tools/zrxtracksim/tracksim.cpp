// The simulated tracker. The replies carry the head pose the way a tilt-
// compensated compass reports it: two tilt angles (16384 units per 180
// degrees) and a magnetic field vector chosen so that the host's tilt
// compensation recovers the wanted heading.
#include "tools/zrxtracksim/tracksim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerHalfTurn = 180;

// Degrees to radians, multiplied before divided (the replies' exact values).
constexpr double radians(double degrees) {
  return degrees * kPi / kDegreesPerHalfTurn;
}
constexpr double kFieldStrength = 6000;          // horizontal field, in the reply's units
constexpr double kTiltUnitsPerHalfTurn = 16384;  // the reply's tilt angles

int64_t steady_ns() {
  // The steady clock is monotonic, so now_ms and the scripted motion are not disturbed by changes
  // to the wall clock.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Rounds to the nearest integer and saturates at the 16-bit limits instead of wrapping. For
// example, 40000.4 becomes 32767.
int16_t clamp16(double v) {
  v = std::round(v);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

bool listed(const std::vector<int>& list, int n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

}  // namespace

TrackSim::TrackSim(TrackSimOptions options) : options_(std::move(options)) {}

// The thread is stopped before the descriptors are closed, so run() is not left using them.
// Descriptors already set to -1 by a disconnect are skipped.
TrackSim::~TrackSim() {
  stop();
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool TrackSim::open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return false;
  char name[128];
  // The slave side can be opened only after grantpt and unlockpt. ptsname_r supplies the path that
  // hosts open.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
    close(master_);
    master_ = -1;
    return false;
  }
  device_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return false;
  // Raw from the start: no echo or line editing before the host configures it.
  termios tio{};
  if (tcgetattr(slave_, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
  }
  // A non-blocking master lets send() see EAGAIN, instead of blocking, when the host is not
  // reading.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // now_ms counts from here, so script times are measured from open().
  start_ns_ = steady_ns();
  return true;
}

uint32_t TrackSim::now_ms() const {
  return static_cast<uint32_t>((steady_ns() - start_ns_) / 1000000);
}

// Taken under the lock because tests call this from their own thread while the serving thread
// reads the pose. Once set, the pose overrides the fixed pose, the script and the sweep from then
// on.
void TrackSim::set_pose(const HeadPose& pose) {
  std::lock_guard<std::mutex> guard(pose_lock_);
  pose_set_ = true;
  set_pose_ = pose;
}

HeadPose TrackSim::pose_at(uint32_t t_ms) const {
  {
    std::lock_guard<std::mutex> guard(pose_lock_);
    if (pose_set_) return set_pose_;
  }
  if (options_.fixed) return options_.fixed_pose;
  if (!options_.script.empty()) {
    const auto& s = options_.script;
    // Before the first point the first pose holds. After the last point the last pose holds.
    if (t_ms <= s.front().t_ms) return s.front().pose;
    for (size_t i = 1; i < s.size(); ++i) {
      if (t_ms <= s[i].t_ms) {
        const MotionPoint& a = s[i - 1];
        const MotionPoint& b = s[i];
        // f is the fraction of the way from a to b. For points at 0 and 1000 ms, t = 250 gives f =
        // 0.25. Equal times give f = 1, which takes b's pose.
        double f = b.t_ms == a.t_ms ? 1.0 : double(t_ms - a.t_ms) / double(b.t_ms - a.t_ms);
        return {a.pose.heading + f * (b.pose.heading - a.pose.heading),
                a.pose.pitch + f * (b.pose.pitch - a.pose.pitch),
                a.pose.roll + f * (b.pose.roll - a.pose.roll)};
      }
    }
    return s.back().pose;
  }
  // The default motion: each sine term is skipped when its period is not positive. At t = 5 s with
  // a 20 s period, the heading is 60 times sin(pi/2), which is 60.
  double t = t_ms / 1000.0;
  HeadPose p;
  if (options_.sweep_period_s > 0)
    p.heading = options_.sweep_degrees * std::sin(2 * kPi * t / options_.sweep_period_s);
  if (options_.nod_period_s > 0)
    p.pitch = options_.nod_degrees * std::sin(2 * kPi * t / options_.nod_period_s);
  return p;
}

HeadPose TrackSim::last_pose() const {
  std::lock_guard<std::mutex> guard(pose_lock_);
  return last_pose_;
}

void TrackSim::encode_reply(const HeadPose& pose, uint8_t sequence, uint8_t out[12]) {
  double p = radians(pose.pitch), r = radians(pose.roll), h = radians(pose.heading);
  // The host levels the field with the tilt: yh = az cp + ay sp, zh = ay cp -
  // az sp, xh = ax cr - zh sr, heading = atan2(yh, xh). Pick the levelled
  // vector (xh, yh, 0) and invert.
  double xh = kFieldStrength * std::cos(h), yh = kFieldStrength * std::sin(h);
  // Setting ay = sin(p) * yh and az = cos(p) * yh makes the host's levelling give yh back
  // unchanged and zh = 0. The host's xh = ax * cr then leaves ax = xh / cr.
  double ay = std::sin(p) * yh, az = std::cos(p) * yh;
  double cr = std::cos(r);
  // Near a roll of plus or minus 90 degrees, cr is close to zero. The division is skipped there
  // and xh is used as it stands.
  double ax = std::fabs(cr) < 1e-3 ? xh : xh / cr;
  // Tilts use 16384 units per 180 degrees, so a pitch of 45 becomes 4096.
  int16_t values[5] = {clamp16(ax), clamp16(ay), clamp16(az),
                       clamp16(pose.pitch / kDegreesPerHalfTurn * kTiltUnitsPerHalfTurn),
                       clamp16(pose.roll / kDegreesPerHalfTurn * kTiltUnitsPerHalfTurn)};
  out[0] = sequence;
  for (int i = 0; i < 5; ++i) {
    // Each value goes out high byte first as its two's-complement bit pattern. For example, -2 is
    // sent as 0xFF, 0xFE.
    auto u = static_cast<uint16_t>(values[i]);
    out[1 + 2 * i] = static_cast<uint8_t>(u >> 8);
    out[2 + 2 * i] = static_cast<uint8_t>(u & 0xFF);
  }
  // The checksum is the low byte of the sum of bytes 0 to 10. The uint8_t cast drops the carries.
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(sum + out[i]);
  out[11] = sum;
}

void TrackSim::send(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Loops over partial writes. When the master is full it waits up to 1000 ms for room. Any other
  // error, or a closed master, ends the send silently.
  while (count > 0 && master_ >= 0) {
    ssize_t n = write(master_, p, count);
    if (n > 0) {
      p += n;
      count -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd q{master_, POLLOUT, 0};
      if (poll(&q, 1, 1000) <= 0) return;  // the host is not reading; drop the rest
    } else {
      return;
    }
  }
}

void TrackSim::answer_command() {
  // Only these exact byte strings count as a handshake or a set-up. They are counted even when
  // mute suppresses the answer.
  bool handshake = command_ == "!\r";
  bool setup = command_ == "!M1,P,B\r";
  if (handshake) counters_.handshakes++;
  if (setup) counters_.setups++;
  if (options_.verbose)
    fprintf(stderr, "zrxtracksim: %s%s\n",
            handshake ? "handshake" : (setup ? "set-up command" : "unknown command"),
            options_.mute ? " (not answered)" : "");
  if (options_.mute) return;
  // Answer order is echo, then junk, then the one-byte answer. The host must skip the first two.
  if (options_.echo) send(command_.data(), command_.size());
  if (options_.junk > 0) {
    std::string junk;
    // Junk cycles through the six characters of the literal, for as many bytes as junk asks.
    for (int i = 0; i < options_.junk; ++i) junk.push_back("#?x\r\n~"[i % 6]);
    send(junk.data(), junk.size());
  }
  if (handshake) {
    send("O", 1);
  } else if (setup) {
    if (options_.setup == SetupAnswer::accept) send("O", 1);
    // SetupAnswer::none sends neither byte, so the host waits in vain.
    if (options_.setup == SetupAnswer::refuse) send("E", 1);
  } else {
    send("E", 1);
  }
}

void TrackSim::handle_byte(uint8_t byte) {
  if (in_command_) {
    command_.push_back(static_cast<char>(byte));
    // A command ends at '\r', or once it reaches 65 bytes, so a missing '\r' cannot grow it
    // without limit. An overlong command is answered as unknown.
    if (byte == '\r' || command_.size() > 64) {
      in_command_ = false;
      answer_command();
    }
    return;
  }
  // Outside a command, only '!' and 'S' mean anything. Every other byte is ignored.
  if (byte == '!') {
    in_command_ = true;
    command_ = "!";
  } else if (byte == 'S') {
    // Requests are numbered from 1, including unanswered ones, so the silent and bad_checksum
    // lists refer to request numbers.
    int n = ++counters_.requests;
    if (options_.mute || listed(options_.silent, n)) {
      if (options_.verbose) fprintf(stderr, "zrxtracksim: request %d left unanswered\n", n);
      return;
    }
    // The reply is queued with its due time rather than sent here, so run() keeps reading while
    // the measurement delay passes. With a constant delay, due times never decrease, and the front
    // entry is always the earliest.
    due_.push_back({now_ms() + static_cast<uint32_t>(options_.reply_delay_ms), n});
  }
}

void TrackSim::send_reply(int n) {
  // The pose is sampled when the reply goes out, not when it was requested.
  HeadPose pose = pose_at(now_ms());
  uint8_t reply[12];
  encode_reply(pose, sequence_++, reply);
  // Any nonzero mask changes the checksum byte, so the host's sum no longer matches it.
  if (listed(options_.bad_checksum, n)) reply[11] ^= 0x5A;
  // With a split, the host sees only 5 of the 12 bytes for split_ms.
  if (options_.split_ms > 0) {
    send(reply, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.split_ms));
    send(reply + 5, 7);
  } else {
    send(reply, 12);
  }
  {
    // Guarded because last_pose() may be called from another thread.
    std::lock_guard<std::mutex> guard(pose_lock_);
    last_pose_ = pose;
  }
  counters_.replies++;
  if (options_.verbose)
    fprintf(stderr, "zrxtracksim: reply to request %d: heading %.2f pitch %.2f roll %.2f%s\n", n,
            pose.heading, pose.pitch, pose.roll,
            listed(options_.bad_checksum, n) ? " (bad checksum)" : "");
}

void TrackSim::disconnect() {
  // Only sets a flag. The serving thread closes the descriptors itself on its next pass.
  disconnect_now_ = true;
}

void TrackSim::run(const std::atomic<bool>& stop) {
  while (!stop.load() && master_ >= 0) {
    if (disconnect_now_.load() ||
        (options_.disconnect_after > 0 && counters_.replies >= options_.disconnect_after)) {
      // The device vanishes: closing both sides removes the pseudo-terminal.
      close(master_);
      close(slave_);
      master_ = slave_ = -1;
      counters_.disconnected = true;
      if (options_.verbose) fprintf(stderr, "zrxtracksim: disconnected\n");
      return;
    }
    uint32_t now = now_ms();
    // The signed difference keeps the due-time comparison right across a wrap of the 32-bit
    // millisecond count.
    if (!due_.empty() && static_cast<int32_t>(due_.front().first - now) <= 0) {
      int n = due_.front().second;
      due_.pop_front();
      send_reply(n);
      // Loops back so that other replies already due go out before the next poll.
      continue;
    }
    // The poll lasts at most 50 ms, so stop and disconnect requests are noticed within that time.
    // It is shorter when a reply falls due sooner.
    int wait = 50;
    if (!due_.empty()) wait = std::min(wait, static_cast<int>(due_.front().first - now));
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
      uint8_t buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) handle_byte(buffer[i]);
    }
  }
}

void TrackSim::start() {
  // The flag is cleared first, so start() works again after a stop().
  thread_stop_ = false;
  thread_ = std::thread([this] { run(thread_stop_); });
}

void TrackSim::stop() {
  thread_stop_ = true;
  // The joinable check makes a second stop(), or a stop() without start(), do nothing. The
  // destructor relies on this.
  if (thread_.joinable()) thread_.join();
}

bool parse_number_list(const std::string& text, std::vector<int>* out) {
  // A trailing comma is checked separately because getline yields no empty last item for it. For
  // example, "4," would otherwise parse as 4.
  if (!text.empty() && text.back() == ',') return false;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    long a = std::strtol(item.c_str(), &end, 10);
    // Each number must be 1 to 1000000. An empty item, as in "2,,3", leaves end at the start and
    // fails.
    if (end == item.c_str() || a < 1 || a > 1000000) return false;
    long b = a;
    if (*end == '-') {
      const char* rest = end + 1;
      b = std::strtol(rest, &end, 10);
      if (end == rest || b < a || b > 1000000) return false;
    }
    if (*end != '\0') return false;
    // A range is inclusive, so "10-12" appends 10, 11 and 12. Empty text yields no items and
    // returns false.
    for (long n = a; n <= b; ++n) out->push_back(static_cast<int>(n));
  }
  return !out->empty();
}

bool parse_motion_script(const std::string& text, std::vector<MotionPoint>* out, int* bad_line) {
  std::stringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // Blank and comment-only lines are skipped, but they still count in the line numbers reported.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::stringstream fields(line);
    double t;
    MotionPoint point;
    std::string extra;
    // A line needs exactly four numbers, a time from 0 to 4e9 (which fits uint32_t) and a time no
    // earlier than the previous point. Equal times are allowed; pose_at then takes the later pose.
    if (!(fields >> t >> point.pose.heading >> point.pose.pitch >> point.pose.roll) ||
        (fields >> extra) || t < 0 || t > 4e9 ||
        (!out->empty() && static_cast<uint32_t>(t) < out->back().t_ms)) {
      *bad_line = number;
      return false;
    }
    point.t_ms = static_cast<uint32_t>(t);
    out->push_back(point);
  }
  // A script with no points reports its last line, for example 1 for a single comment line, or 0
  // for empty text.
  if (out->empty()) {
    *bad_line = number;
    return false;
  }
  return true;
}
