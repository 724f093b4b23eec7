// A head tracker on a pseudo-terminal: answers the tracker's byte protocol
// ('O' to "!\r", 'O' or 'E' to the set-up command, a 12-byte reply to each "S")
// from a synthetic or scripted head motion, with faults injected on request.
// Used by the zrxtracksim tool and, in-process, by the tracker's tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Head orientation in degrees: heading (pan, positive to the right as the host
// computes it), pitch and roll.
struct HeadPose {
  double heading = 0;
  double pitch = 0;
  double roll = 0;
};

// One point of a scripted motion; poses between points are interpolated.
struct MotionPoint {
  uint32_t t_ms = 0;
  HeadPose pose;
};

enum class SetupAnswer { accept, refuse, none };

struct TrackSimOptions {
  SetupAnswer setup = SetupAnswer::accept;
  bool mute = false;              // answers nothing at all
  bool echo = false;              // echoes each command's bytes before answering it
  int junk = 0;                   // junk bytes sent before each command answer
  std::vector<int> bad_checksum;  // requests (counted from 1) answered with a wrong checksum
  std::vector<int> silent;        // requests (counted from 1) left unanswered
  int disconnect_after = 0;       // replies after which the device vanishes (0: never)
  int reply_delay_ms = 15;        // measurement time before each reply
  int split_ms = 0;               // >0: a reply goes out as 5 bytes, a pause, then 7
  // Motion: a fixed pose, a script, or the default sweep with a nod.
  bool fixed = false;
  HeadPose fixed_pose;
  std::vector<MotionPoint> script;
  double sweep_degrees = 60, sweep_period_s = 20;  // heading = A sin(2 pi t / T)
  double nod_degrees = 10, nod_period_s = 4;       // pitch = A sin(2 pi t / T)
  bool verbose = false;                            // log traffic to standard error
};

// What the simulator has seen and done (read from any thread).
struct TrackSimCounters {
  std::atomic<int> handshakes{0};
  std::atomic<int> setups{0};
  std::atomic<int> requests{0};
  std::atomic<int> replies{0};  // 12-byte replies sent
  std::atomic<bool> disconnected{false};
};

class TrackSim {
 public:
  explicit TrackSim(TrackSimOptions options);
  ~TrackSim();
  TrackSim(const TrackSim&) = delete;
  TrackSim& operator=(const TrackSim&) = delete;

  // Creates the pseudo-terminal pair; false (with errno set) on failure.
  bool open();
  // The device path a host opens (the pseudo-terminal's slave side).
  const std::string& device_path() const { return device_path_; }
  // Serves until `stop` is set or the device has been disconnected.
  void run(const std::atomic<bool>& stop);
  // run() on a thread of its own, and its end.
  void start();
  void stop();
  // Makes the device vanish now (closes the pseudo-terminal).
  void disconnect();

  // From now on every reply carries this pose (tests steer the head with it).
  void set_pose(const HeadPose& pose);
  // The pose at the given time since the start.
  HeadPose pose_at(uint32_t t_ms) const;
  // The pose of the last reply sent.
  HeadPose last_pose() const;
  const TrackSimCounters& counters() const { return counters_; }

  // The 12-byte reply for a pose; `sequence` goes into byte 0.
  static void encode_reply(const HeadPose& pose, uint8_t sequence, uint8_t out[12]);

 private:
  void handle_byte(uint8_t byte);
  void answer_command();
  void send(const void* bytes, size_t count);
  void send_reply(int request);
  uint32_t now_ms() const;

  TrackSimOptions options_;
  TrackSimCounters counters_;
  int master_ = -1;
  int slave_ = -1;  // held open so that the host's closing does not hang up the pair
  std::string device_path_;
  std::string command_;
  bool in_command_ = false;
  std::deque<std::pair<uint32_t, int>> due_;  // (time, request number) of replies to send
  uint8_t sequence_ = 0;
  mutable std::mutex pose_lock_;  // guards the two below
  bool pose_set_ = false;
  HeadPose set_pose_;
  HeadPose last_pose_;
  std::atomic<bool> thread_stop_{false};
  std::atomic<bool> disconnect_now_{false};
  std::thread thread_;
  int64_t start_ns_ = 0;
};

// Parses "3,7,10-12" into its numbers; false on malformed text.
bool parse_number_list(const std::string& text, std::vector<int>* out);
// Parses a motion script: lines "t_ms heading pitch roll", '#' comments; false
// (with the line number in *bad_line) on a malformed line or times that go back.
bool parse_motion_script(const std::string& text, std::vector<MotionPoint>* out, int* bad_line);
