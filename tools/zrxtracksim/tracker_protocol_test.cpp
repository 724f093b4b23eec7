// The tracker protocol over pseudo-terminals: byte-level replies from a bare
// pair, and whole conversations with the simulated tracker (the code of the
// zrxtracksim tool, run in-process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tools/zrxtracksim/tracksim.h"
#include "tracker/serial.h"
#include "tracker/test_pty.h"
#include "tracker/tracker.h"
#include "tracker/tracker_internal.h"

namespace {

using ::testing::HasSubstr;

// ---- Replies byte by byte ---------------------------------------------------

class TrackerReply : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_reset();
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(serial_open(pty.path().c_str(), 9600), 1);
  }
  void TearDown() override {
    serial_close();
    tracker_reset();
  }
  TestPty pty;
};

// Each value after byte 0 is read high byte first as a signed 16-bit number: 0xFF,0xFE is 0xFFFE,
// which is -2; 0x40,0x00 is 16384; 0x80,0x00 is -32768; 0x7F,0xFF is 32767.
TEST_F(TrackerReply, DecodesBigEndianSignedValues) {
  pty.send(reply_bytes(0x80, {0xFF, 0xFE, 0x40, 0x00, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01}));
  TrackerRecord r;
  ASSERT_EQ(tracker_receive(&r, 1000), 0);
  EXPECT_EQ(r.field_x, -2);
  EXPECT_EQ(r.field_y, 16384);
  EXPECT_EQ(r.field_z, -32768);
  EXPECT_EQ(r.raw_pitch, 32767);
  EXPECT_EQ(r.raw_roll, 1);
}

TEST_F(TrackerReply, ChecksumIsTheLowByteOfTheSumAndAMismatchIsCode4) {
  // Bytes 0..10 add up to 0x1FF: the checksum byte is 0xFF.
  std::vector<uint8_t> good = reply_bytes(0xFF, {0xFF, 0x01});
  // reply_bytes puts its first argument in byte 0, pads the values to byte 10 and stores the low
  // byte of their sum in byte 11. Here 0xFF + 0xFF + 0x01 = 0x1FF, so byte 11 is 0xFF.
  ASSERT_EQ(good[11], 0xFF);
  const struct {
    uint8_t last;
    int status;
  } cases[] = {{0xFF, 0}, {0xFE, 4}, {0x00, 4}, {0x1F, 4}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    bytes[11] = c.last;
    bytes.push_back('O');  // trails the reply: a failure must purge it too
    pty.send(bytes);
    TrackerRecord r;
    // The record is filled with marker values, so a failed receive can be shown to have written
    // nothing.
    r.field_x = 1234;
    r.heading = 5678;
    EXPECT_EQ(tracker_receive(&r, 1000), c.status) << int(c.last);
    if (c.status == 0) {
      EXPECT_EQ(r.field_x, -255);  // 0xFF01
      // A good reply leaves the trailing 'O' queued. It is purged here so that the next case
      // starts from an empty line.
      serial_purge();
    } else {
      EXPECT_EQ(r.field_x, 1234);  // left as it was
      EXPECT_EQ(r.heading, 5678);
      // On a checksum failure tracker_receive has already dropped the trailing byte itself.
      EXPECT_EQ(serial_queued(), 0);
    }
  }
}

// Five of the twelve bytes arrive within the 50 ms. The receive times out with 3, keeps the record
// and discards the partial bytes.
TEST_F(TrackerReply, IncompleteReplyIsCode3AndLeavesTheRecord) {
  pty.send({1, 2, 3, 4, 5});
  TrackerRecord r;
  r.pitch = 77;
  EXPECT_EQ(tracker_receive(&r, 50), 3);
  EXPECT_EQ(r.pitch, 77);
  EXPECT_EQ(serial_queued(), 0);
}

TEST_F(TrackerReply, HandshakeSkipsEverythingButO) {
  // The device thread reads until it has 4 bytes, which is two "!\r" handshakes. tracker_sync must
  // therefore resend after the first goes unanswered. Of the answer, only the 'O' ends the sync.
  std::thread device([&] {
    // The first "!\r" goes unanswered; the second gets noise, 'E' included.
    std::string got;
    while (got.size() < 4) got += pty.received(20);
    pty.send({'!', '\r', 'E', 0x00, 'x', 'O'});
  });
  EXPECT_EQ(tracker_sync(2000), 0);
  device.join();
}

TEST_F(TrackerReply, CommandAnswersOAndEAndSkipsTheRest) {
  // These bytes, 'E' included, are queued before the command is written. The later wait still
  // returns 0 on the 'O', so they are gone by then.
  pty.send({'z', '!', 'E'});
  EXPECT_EQ(tracker_command("!M1,P,B\r", 500), 8);
  EXPECT_EQ(pty.received(), "!M1,P,B\r");
  pty.send({'\r', 'O'});
  EXPECT_EQ(tracker_wait_reply(500), 0);
  // The 'O' has been consumed and nothing is left, so a short wait times out with 3.
  EXPECT_EQ(tracker_wait_reply(50), 3);
}

// ---- Conversations with the simulated tracker ---------------------------------

void wait_for(const std::function<bool()>& done, int ms = 3000) {
  // Polls every 5 ms, up to ms / 5 times (600 for the default 3000 ms). It returns silently on a
  // timeout, and callers re-check the condition with an EXPECT.
  for (int i = 0; i < ms / 5 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class SimulatedTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the tracker and the history state start from reset, so counts and references from an
    // earlier test cannot carry over.
    tracker_reset();
    history_reset();
  }
  void TearDown() override {
    tracker_reset();
    history_reset();
    // Every simulator thread is joined while sims_ still owns it, and both port variables are
    // cleared so that no later test finds a stale device.
    for (auto& s : sims_) s->stop();
    unsetenv("ZRX_COM1");
    unsetenv("ZRX_COM2");
  }
  // A running simulated tracker that COMn (env_var ZRX_COMn) points at.
  TrackSim& add_sim(const char* env_var, TrackSimOptions options = still()) {
    // The simulators are held through unique_ptr, so growing sims_ never moves one, and references
    // returned earlier stay valid.
    sims_.push_back(std::make_unique<TrackSim>(options));
    TrackSim& sim = *sims_.back();
    EXPECT_TRUE(sim.open());
    sim.start();
    // The variable is set only after open() has created the device path, so tracker_open finds a
    // device that exists.
    setenv(env_var, sim.device_path().c_str(), 1);
    return sim;
  }
  // A fixed head at heading 20 with a 2 ms reply delay. The live tests treat heading 20 as
  // straight ahead.
  static TrackSimOptions still() {
    TrackSimOptions o;
    o.fixed = true;
    o.fixed_pose = {20, 0, 0};
    o.reply_delay_ms = 2;
    return o;
  }
  // tracker_open prints its outcome to standard output. The text is captured so tests can compare
  // it exactly, and the return value (1 when a tracker is present) is passed through.
  int open_quietly(int port, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    int present = tracker_open(port);
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return present;
  }
  std::vector<std::unique_ptr<TrackSim>> sims_;
};

// Row-major Ry(y) x Rx(x) x Rz(z) in double.
void reference_matrix(double x, double y, double z, double m[9]) {
  double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
  double cz = std::cos(z), sz = std::sin(z);
  // rxz is Rx(x) times Rz(z), already multiplied out row-major. The loop below forms ry times rxz.
  // With x = y = z = 0 the result is the identity.
  double rxz[9] = {cz, sz, 0, -cx * sz, cx * cz, sx, sx * sz, -sx * cz, cx};
  double ry[9] = {cy, 0, -sy, 0, 1, 0, sy, 0, cy};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      m[r * 3 + c] = 0;
      for (int k = 0; k < 3; ++k) m[r * 3 + c] += ry[r * 3 + k] * rxz[k * 3 + c];
    }
}

// Compares the float matrix with the double reference element by element and names the failing
// index.
void expect_matrix_near(const float m[9], const double want[9], double tolerance) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], tolerance) << "element " << i;
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST_F(SimulatedTracker, OpenSetsUpTakesTenReadingsAndKeepsOneRequestOutstanding) {
  TrackSim& sim = add_sim("ZRX_COM1");
  std::string out;
  ASSERT_EQ(open_quietly(1, &out), 1);
  EXPECT_EQ(out, "Tracker initialized ok.\n");
  EXPECT_EQ(sim.counters().setups.load(), 1);
  // The 11th reply arrives after tracker_open has returned, so the counters are polled before they
  // are checked.
  wait_for([&] { return sim.counters().replies.load() == 11; });
  EXPECT_EQ(sim.counters().requests.load(), 11);  // ten taken, one outstanding
  EXPECT_EQ(sim.counters().replies.load(), 11);
  tracker_close();  // takes the outstanding reply
  EXPECT_EQ(tracker_last_status(), 0);
  EXPECT_EQ(sim.counters().requests.load(), 11);
}

TEST_F(SimulatedTracker, ProbeTriesTheFirstPortThenTheSecond) {
  const struct {
    const char* name;
    bool first_exists;
    const char* first_message;
  } cases[] = {
      {"no device on the first port", false, "No serial port.\n"},
      {"a silent device on the first port", true, "Tracker is not responding.\n"},
  };
  for (const auto& c : cases) {
    // Both cases end with a second simulator opened on port 2. Its handshake count shows that
    // opening port 1 never touched it.
    SCOPED_TRACE(c.name);
    TrackSim* first = nullptr;
    if (c.first_exists) {
      TrackSimOptions mute = still();
      mute.mute = true;
      first = &add_sim("ZRX_COM1", mute);
    } else {
      // The path does not exist, so opening fails at the serial port rather than at the handshake.
      setenv("ZRX_COM1", "/nonexistent/tracker", 1);
    }
    TrackSim& second = add_sim("ZRX_COM2");
    std::string out;
    // Opening port 1 fails in both cases, with a different message for each.
    EXPECT_EQ(open_quietly(1, &out), 0);
    EXPECT_EQ(out, c.first_message);
    if (first) {
      EXPECT_GE(first->counters().handshakes.load(), 2);  // retried every 100 ms
      EXPECT_EQ(first->counters().setups.load(), 0);
    }
    EXPECT_EQ(second.counters().handshakes.load(), 0);  // not touched before its turn

    EXPECT_EQ(open_quietly(2, &out), 1);
    EXPECT_EQ(out, "Tracker initialized ok.\n");
    // After a successful open, the second port must show the same 11 requests as a single-port
    // open.
    wait_for([&] { return second.counters().requests.load() == 11; });
    EXPECT_EQ(second.counters().requests.load(), 11);
    tracker_close();
  }
}

TEST_F(SimulatedTracker, HandshakeFindsATrackerThatEchoesAndSendsJunkFirst) {
  TrackSimOptions o = still();
  // Each command answer is preceded by the command's own bytes and 9 junk bytes. The handshake
  // must pass over all of them to reach the 'O'.
  o.echo = true;
  o.junk = 9;
  add_sim("ZRX_COM1", o);
  EXPECT_EQ(open_quietly(1), 1);
}

TEST_F(SimulatedTracker, RefusedOrUnansweredSetUpMeansNoTracker) {
  const struct {
    SetupAnswer answer;
    int status;
    const char* out;
  } cases[] = {
      {SetupAnswer::refuse, 8, "Tracker initialized ok.\nTracker command returned an error.\n"},
      {SetupAnswer::none, 3, "Tracker initialized ok.\nTracker is not responding.\n"},
  };
  for (const auto& c : cases) {
    TrackSimOptions o = still();
    o.setup = c.answer;
    TrackSim& sim = add_sim("ZRX_COM1", o);
    std::string out;
    EXPECT_EQ(open_quietly(1, &out), 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(tracker_last_status(), c.status);
    EXPECT_EQ(sim.counters().requests.load(), 0);  // no readings after a failed set-up
  }
}

// Opens on a still head and reads the first live matrix (the identity).
class LiveTracker : public SimulatedTracker {
 protected:
  TrackSim& open_live(TrackSimOptions o = still()) {
    TrackSim& sim = add_sim("ZRX_COM1", o);
    EXPECT_EQ(open_quietly(1), 1);
    float m[9];
    testing::internal::CaptureStdout();
    EXPECT_EQ(tracker_read_matrix(m), 1);  // reply 11
    testing::internal::GetCapturedStdout();
    // Zero tolerance: the pose has not changed since the first reading.
    expect_matrix_near(m, kIdentity, 0);
    return sim;
  }
};

TEST_F(LiveTracker, BadReplyIsReportedThenPurgedResyncedAndTheNextOneRead) {
  const struct {
    const char* name;
    bool silence;
    int status;
    const char* out;
  } cases[] = {
      {"wrong checksum", false, 4, "\nTracker data is invalid.\n"},
      {"silence", true, 3, "\nTracker is not responding.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens a fresh tracker without closing the previous one, so the module state is
    // reset first.
    tracker_reset();
    TrackSimOptions o = still();
    (c.silence ? o.silent : o.bad_checksum) = {12};
    TrackSim& sim = open_live(o);
    sim.set_pose({20, 15, 0});  // the failed reply would have shown a pitch
    // The count is taken now, so exactly one extra handshake can be attributed to the resync after
    // the failure.
    int handshakes = sim.counters().handshakes.load();

    float m[9];
    testing::internal::CaptureStdout();
    tracker_read_matrix(m);  // request 12 fails
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(tracker_last_status(), c.status);
    expect_matrix_near(m, kIdentity, 0);  // the view holds
    // One handshake after the failure is the resync.
    EXPECT_EQ(sim.counters().handshakes.load(), handshakes + 1);

    testing::internal::CaptureStdout();
    tracker_read_matrix(m);  // request 13 arrives
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tracker_last_status(), 0);
    // After reading reply 13 the tracker sends request 14, which keeps one request outstanding.
    wait_for([&] { return sim.counters().requests.load() == 14; });
    EXPECT_EQ(sim.counters().requests.load(), 14);
    // In reference_matrix, element 5 (row 1, column 2) equals the sine of the pitch angle. A
    // nonzero value shows the new pitch has started to reach the view.
    EXPECT_GT(std::fabs(m[5]), 0.01);  // moving toward the new pitch
  }
}

TEST_F(LiveTracker, ViewFollowsTheHeadRelativeToTheFirstHeading) {
  TrackSim& sim = open_live();  // straight ahead is heading 20
  const struct {
    double heading, pitch, roll;
  } poses[] = {{50, 10, -5}, {-10, -20, 15}, {20, 0, 0}};
  for (const auto& p : poses) {
    sim.set_pose({p.heading, p.pitch, p.roll});
    float m[9];
    for (int i = 0; i < 7; ++i) tracker_read_matrix(m);  // the filters settle
    // k scales the poses' degrees into the angles that reference_matrix takes.
    const double k = 0.01745299994945526;
    double want[9];
    // Heading is taken relative to the first heading of 20 and roll is negated. For the pose (50,
    // 10, -5) the angles are 10k, 30k and 5k.
    reference_matrix(p.pitch * k, (p.heading - 20) * k, -p.roll * k, want);
    expect_matrix_near(m, want, 2e-3);
  }
}

TEST_F(LiveTracker, DisconnectHoldsTheViewAndNoFrameWaitsMuchOverASecond) {
  TrackSim& sim = open_live();
  sim.set_pose({35, 5, 0});
  float held[9];
  // Seven reads let the held matrix settle on the new pose before the device goes away.
  for (int i = 0; i < 7; ++i) tracker_read_matrix(held);
  sim.disconnect();
  // The simulator's thread closes the pseudo-terminal asynchronously. The loop waits until it has
  // done so.
  wait_for([&] { return sim.counters().disconnected.load(); });
  testing::internal::CaptureStdout();
  // The serial error goes to standard error and the status message to standard output, so both are
  // captured.
  testing::internal::CaptureStderr();
  uint32_t longest = 0;
  float frames[3][9];
  for (auto& m : frames) {
    uint32_t start = msec_clock();
    tracker_read_matrix(m);
    // The difference is taken in uint32_t, so it stays correct across a wrap of msec_clock.
    longest = std::max(longest, msec_clock() - start);
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(err, HasSubstr("Boom - commerror\n"));
  EXPECT_THAT(out, HasSubstr("\nTracker is not responding.\n"));
  for (auto& m : frames)
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], held[i]);
  RecordProperty("longest_frame_ms", static_cast<int>(longest));
  EXPECT_LT(longest, 2000u) << "a frame hung";  // receive 1000 ms + handshake 100 ms
  tracker_close();
}

TEST_F(LiveTracker, HistoryThreadFillsTheRingAndReplaysTheHeadLate) {
  TrackSimOptions o = still();
  o.reply_delay_ms = 15;  // 100 entries span about 1.5 s, as with the real device
  TrackSim& sim = open_live(o);
  ASSERT_TRUE(history_start());
  EXPECT_FALSE(history_start());  // one thread only
  TrackerRecord r;
  // Waits until history_lookup returns at least 20 for the present time before the reference is
  // fixed.
  wait_for([&] { return history_lookup(msec_clock(), 0, &r) >= 20; });
  float m[9];
  history_view_matrix(msec_clock(), 0, m);  // fixes the history reference: heading 20
  expect_matrix_near(m, kIdentity, 0);

  // The sleeps lay down 300 ms of straight-ahead history, then a turn to heading 60 followed by
  // 250 ms of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sim.set_pose({60, 0, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const double k = 0.01745299994945526;
  double turned[9];
  // Heading 60 against the reference heading 20 is a 40-degree turn about y.
  reference_matrix(0, 40 * k, 0, turned);
  history_view_matrix(msec_clock(), 0, m);  // live edge: turned
  expect_matrix_near(m, turned, 2e-3);
  // 450 ms back is before the turn made about 250 ms ago, but inside the 300 ms of straight-ahead
  // history before it.
  history_view_matrix(msec_clock(), 450, m);  // 450 ms ago: still ahead
  expect_matrix_near(m, kIdentity, 2e-3);

  // A vanished device: the thread keeps storing the last reading, and stops
  // when asked.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  sim.disconnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // After 1.5 s without a device, the entry from 100 ms ago still shows the turn, because the
  // thread keeps storing the last reading.
  history_view_matrix(msec_clock(), 100, m);
  history_stop();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  expect_matrix_near(m, turned, 2e-3);
  EXPECT_THAT(out, HasSubstr("\nTracker is not responding.\n"));
  EXPECT_THAT(err, HasSubstr("Boom - commerror\n"));
  EXPECT_TRUE(history_start());  // can run again after a stop
  history_stop();
}

}  // namespace
