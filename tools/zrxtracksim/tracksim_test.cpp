// The simulator's own pieces: its reply encoding and its option parsers. The
// conversation itself is exercised by the tracker's protocol tests.
#include "tools/zrxtracksim/tracksim.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tracker/tracker.h"

namespace {

int16_t value_at(const uint8_t* reply, int index) {
  // Rebuilds the index-th signed value, 0 to 4, from the two bytes after the sequence byte, high
  // byte first.
  return static_cast<int16_t>((reply[1 + 2 * index] << 8) | reply[2 + 2 * index]);
}

TEST(TrackSimReply, CarriesTiltsAndAFieldWhoseLevelledDirectionIsTheHeading) {
  const HeadPose poses[] = {{0, 0, 0}, {45, 10, -5}, {-120, -30, 20}, {179, 0, 0}, {90, 45, 45}};
  for (const HeadPose& pose : poses) {
    uint8_t reply[12];
    TrackSim::encode_reply(pose, 0xA5, reply);
    EXPECT_EQ(reply[0], 0xA5);
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(sum + reply[i]);
    EXPECT_EQ(reply[11], sum);
    // Tilts: 16384 units per 180 degrees.
    EXPECT_NEAR(value_at(reply, 3), pose.pitch / 180 * 16384, 0.5);
    EXPECT_NEAR(value_at(reply, 4), pose.roll / 180 * 16384, 0.5);
    // Level the field with the tilts as a host does and read the heading back.
    const double p = pose.pitch * M_PI / 180, r = pose.roll * M_PI / 180;
    const double x = value_at(reply, 0), y = value_at(reply, 1), z = value_at(reply, 2);
    // The same levelling as the host formula in encode_reply. The heading read back must agree
    // within 0.05 degrees despite the integer rounding.
    const double yh = z * std::cos(p) + y * std::sin(p);
    const double zh = y * std::cos(p) - z * std::sin(p);
    const double xh = x * std::cos(r) - zh * std::sin(r);
    EXPECT_NEAR(std::atan2(yh, xh) * 180 / M_PI, pose.heading, 0.05)
        << pose.heading << " " << pose.pitch << " " << pose.roll;
  }
}

TEST(TrackSimMotion, ScriptIsInterpolatedAndHeldAfterItsEnd) {
  TrackSimOptions o;
  int bad = 0;
  // The comment line and the blank line must be skipped, leaving three points.
  ASSERT_TRUE(parse_motion_script("# t heading pitch roll\n0 0 0 0\n1000 40 -10 6\n\n2000 40 0 0\n",
                                  &o.script, &bad));
  TrackSim sim(o);
  const struct {
    uint32_t t;
    HeadPose pose;
  } cases[] = {{0, {0, 0, 0}},
               {250, {10, -2.5, 1.5}},
               {1000, {40, -10, 6}},
               {1500, {40, -5, 3}},
               {9000, {40, 0, 0}}};
  for (const auto& c : cases) {
    HeadPose got = sim.pose_at(c.t);
    EXPECT_NEAR(got.heading, c.pose.heading, 1e-9) << c.t;
    EXPECT_NEAR(got.pitch, c.pose.pitch, 1e-9) << c.t;
    EXPECT_NEAR(got.roll, c.pose.roll, 1e-9) << c.t;
  }
}

TEST(TrackSimMotion, DefaultIsAPanSweepWithANod) {
  TrackSim sim(TrackSimOptions{});
  EXPECT_NEAR(sim.pose_at(5000).heading, 60, 1e-9);  // a quarter of the 20 s sweep
  EXPECT_NEAR(sim.pose_at(1000).pitch, 10, 1e-9);    // a quarter of the 4 s nod
  // 15 s is three quarters of the 20 s sweep, where the sine is -1.
  EXPECT_NEAR(sim.pose_at(15000).heading, -60, 1e-9);
}

TEST(TrackSimParsing, MalformedScriptsNameTheirLine) {
  const struct {
    const char* text;
    int line;
  } cases[] = {{"0 0 0\n", 1},     {"0 0 0 0\n500 1 2 x\n", 2}, {"10 0 0 0\n5 0 0 0\n", 2},
               {"0 0 0 0 9\n", 1}, {"# only a comment\n", 1},   {"-5 0 0 0\n", 1}};
  for (const auto& c : cases) {
    std::vector<MotionPoint> points;
    int bad = 0;
    EXPECT_FALSE(parse_motion_script(c.text, &points, &bad)) << c.text;
    EXPECT_EQ(bad, c.line) << c.text;
  }
}

TEST(TrackSimParsing, RequestListsTakeNumbersAndRanges) {
  std::vector<int> list;
  ASSERT_TRUE(parse_number_list("3,7,10-12", &list));
  EXPECT_EQ(list, (std::vector<int>{3, 7, 10, 11, 12}));
  // Each string fails a different check: empty text, the lower bound, a reversed range, no digits,
  // a trailing comma, a missing range end, an empty item, and trailing text.
  for (const char* bad : {"", "0", "5-3", "x", "4,", "1-", "2,,3", "7x"}) {
    std::vector<int> out;
    EXPECT_FALSE(parse_number_list(bad, &out)) << bad;
  }
}

// The tool as users run it: the device path on its first line, the link, and
// the tracker found through the port map.
class TrackSimTool : public ::testing::Test {
 protected:
  // Starts zrxtracksim with the arguments; returns the first line it prints.
  std::string launch(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe. If execv fails, the child exits with 127.
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<char*> argv{const_cast<char*>(ZRXTRACKSIM_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent closes its write end, so the read sees end of file if the child exits before
    // printing a newline.
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    return line;
  }
  int stop() {
    int status = -1;
    // SIGTERM ends the tool. The exit code is returned, or -1 if the child ended by a signal
    // instead.
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void TearDown() override {
    // Kills a child the test left running; RefusesTheSetUp never calls stop().
    if (pid_ > 0) stop();
    unsetenv("ZRX_COM1");
  }
  pid_t pid_ = -1;
};

TEST_F(TrackSimTool, PrintsTheDeviceAndAnswersThroughItsLink) {
  const std::string link =
      std::string(ZRX_TEST_DATA_DIR) + "/tracker_link_" + std::to_string(getpid());
  const std::string device = launch({"--still", "30,0,0", "--link", link});
  // rfind with position 0 tests whether the printed path starts with the pseudo-terminal
  // directory.
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  char target[256] = {};
  // readlink does not terminate the string. The zero-filled buffer and the size minus one keep the
  // terminator.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(device, target);

  setenv("ZRX_COM1", link.c_str(), 1);
  testing::internal::CaptureStdout();
  const int present = tracker_open(1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(present, 1);
  float m[9];
  tracker_read_matrix(m);
  EXPECT_EQ(tracker_last_status(), 0);
  tracker_close();
  EXPECT_EQ(stop(), 0);
  // The tool removes its link when it exits on SIGTERM.
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link outlived the tool";
}

TEST_F(TrackSimTool, RefusesTheSetUpWhenAskedTo) {
  // The option makes the tool refuse the set-up, which gives the same output as the in-process
  // refusal case.
  const std::string device = launch({"--setup", "error"});
  setenv("ZRX_COM1", device.c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tracker_open(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tracker initialized ok.\nTracker command returned an error.\n");
}

}  // namespace
