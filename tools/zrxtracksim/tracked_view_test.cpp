// The real zrxview with the simulated tracker on a pseudo-terminal (ZRX_COM1
// or ZRX_COM2 pointing at it), on a virtual X display: the presented picture
// follows the simulated head live and late, a vanished tracker holds the view,
// and the probe takes its ten start-up readings only on the first port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/process_harness.h"
#include "tools/zrxtracksim/tracksim.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string scratch(const std::string& name) {
  return std::string(ZRX_TEST_DATA_DIR) + "/tracked_view_" + std::to_string(getpid()) + "_" + name;
}

// Mean absolute difference per colour component (0..255); large when the
// pictures cannot be compared.
double difference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
    return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i)
    sum += std::abs(int(uint8_t(a.rgb[i])) - int(uint8_t(b.rgb[i])));
  return sum / double(a.rgb.size());
}

class TrackedView : public testing::Test {
 protected:
  void SetUp() override {
    if (!have("Xvfb") || !have("xdotool"))
      GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup)";
    panorama_ = scratch("cylinder.zrx");
    const Outcome made = run({ZRXPACK_PATH, "--synthetic", "cylinder", panorama_}, {});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // zrxrender's picture of the view with these keyboard angles.
  Picture rendered(double tilt, double pan) {
    const std::string path = scratch("expected.ppm");
    const Outcome o = run({ZRXRENDER_PATH, panorama_, "--tilt", std::to_string(tilt), "--pan",
                           std::to_string(pan), "--out", path},
                          {});
    EXPECT_EQ(o.status, 0) << o.err;
    return read_ppm(path);
  }

  // A simulated tracker, already serving.
  std::unique_ptr<TrackSim> tracker(TrackSimOptions o = {}) {
    o.fixed = true;
    o.fixed_pose = {10, 0, 0};
    auto sim = std::make_unique<TrackSim>(o);
    EXPECT_TRUE(sim->open());
    sim->start();
    return sim;
  }

  struct Run {
    pid_t pid = -1;
    std::string out, err, dump;
  };
  Run start_player(const VirtualDisplay& x, const std::vector<std::string>& args,
                   const std::string& com1, const std::string& com2) {
    Run r;
    r.out = scratch("view_out.txt");
    r.err = scratch("view_err.txt");
    r.dump = scratch("presented.ppm");
    std::remove(r.dump.c_str());
    Env env{{"DISPLAY", x.name()},      {"ZRX_NO_MESSAGE_BOX", "1"}, {"SDL_VIDEODRIVER", "x11"},
            {"ZRX_DUMP_FRAME", r.dump}, {"ZRX_COM1", com1},          {"ZRX_COM2", com2}};
    std::vector<std::string> argv{ZRXVIEW_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(panorama_.substr(panorama_.rfind('/') + 1));
    r.pid = start(argv, env, r.out, r.err);
    return r;
  }
  // Escape, then the exit status; the presented picture in *shown.
  int escape(const VirtualDisplay& x, const Run& r, Picture* shown) {
    xdotool(x, {"key", "Escape"});
    const int status = finish(r.pid, 30);
    *shown = read_ppm(r.dump);
    return status;
  }

  std::string panorama_;
};

// The tracker's heading turns the view about the vertical axis and its pitch
// about the horizontal one, in the opposite sense to the keyboard's angles
// (its rotations are the transposed ones).
const double kTurn = 30, kNod = 6;

TEST_F(TrackedView, LiveViewFollowsTheHeadFromTheFirstHeading) {
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  auto sim = tracker();
  Run r = start_player(x, {}, sim->device_path(), "/nonexistent/tracker");
  ASSERT_FALSE(wait_for_window(x, 30).empty()) << x.name() << " " << read_file(r.err);
  sim->set_pose({10 + kTurn, kNod, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Picture shown;
  ASSERT_EQ(escape(x, r, &shown), 0) << read_file(r.err);
  EXPECT_EQ(read_file(r.out).find("Tracker initialized ok.\n"), 0u) << read_file(r.out);

  const double matched = difference(shown, rendered(-kNod, -kTurn));
  const double ahead = difference(shown, rendered(0, 0));
  const double mirrored = difference(shown, rendered(kNod, kTurn));
  const double short_turn = difference(shown, rendered(-kNod, -kTurn + 3));
  std::printf("difference: matched %.3f, ahead %.3f, mirrored %.3f, 3 degrees short %.3f\n",
              matched, ahead, mirrored, short_turn);
  EXPECT_LT(matched, 2.0);
  EXPECT_LT(matched * 4, ahead);
  EXPECT_LT(matched * 4, mirrored);
  EXPECT_LT(matched * 2, short_turn);
}

TEST_F(TrackedView, DelayedViewReplaysTheHeadLate) {
  // The head turns once the window is up; with a delay of one second, Escape
  // shortly after shows the view from before the turn, and Escape well after
  // shows the turn.
  const struct {
    int escape_after_ms;
    bool turned;
  } cases[] = {{300, false}, {2200, true}};
  const Picture ahead = rendered(0, 0), turned = rendered(-kNod, -kTurn);
  for (const auto& c : cases) {
    SCOPED_TRACE("Escape " + std::to_string(c.escape_after_ms) + " ms after the turn");
    VirtualDisplay x(640, 480);
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    auto sim = tracker();
    Run r = start_player(x, {"-d1000"}, sim->device_path(), "/nonexistent/tracker");
    ASSERT_FALSE(wait_for_window(x, 30).empty()) << x.name() << " " << read_file(r.err);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a history of the still head
    sim->set_pose({10 + kTurn, kNod, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(c.escape_after_ms));
    Picture shown;
    ASSERT_EQ(escape(x, r, &shown), 0) << read_file(r.err);
    const double to_ahead = difference(shown, ahead), to_turned = difference(shown, turned);
    std::printf("difference: ahead %.3f, turned %.3f\n", to_ahead, to_turned);
    EXPECT_LT(c.turned ? to_turned : to_ahead, 2.0);
  }
}

TEST_F(TrackedView, VanishedTrackerHoldsTheViewAndEscapeStillEnds) {
  const Picture turned = rendered(-kNod, -kTurn);
  for (const char* delay : {"", "-d300"}) {
    SCOPED_TRACE(*delay ? "delayed" : "live");
    VirtualDisplay x(640, 480);
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    auto sim = tracker();
    std::vector<std::string> args;
    if (*delay) args.push_back(delay);
    Run r = start_player(x, args, sim->device_path(), "/nonexistent/tracker");
    ASSERT_FALSE(wait_for_window(x, 30).empty()) << x.name() << " " << read_file(r.err);
    sim->set_pose({10 + kTurn, kNod, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sim->disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto escape_at = Clock::now();
    Picture shown;
    ASSERT_EQ(escape(x, r, &shown), 0) << read_file(r.err);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - escape_at);
    std::printf("Escape to exit with the tracker gone: %lld ms\n",
                static_cast<long long>(ms.count()));
    EXPECT_LT(difference(shown, turned), 2.0);
    const std::string err = read_file(r.err);
    EXPECT_NE(err.find("Boom - commerror\n"), std::string::npos) << err;
    EXPECT_NE(read_file(r.out).find("\nTracker is not responding.\n"), std::string::npos);
  }
}

TEST_F(TrackedView, ProbeTakesTenStartUpReadingsOnlyOnTheFirstPort) {
  // Slow replies make the start-up readings visible: by the time the window
  // is up, a tracker on the first port has had the set-up's ten readings,
  // the ten discarded ones and the outstanding request (21); one on the
  // second port only the set-up's ten and a few frames' worth.
  const struct {
    bool first_port;
    const char* out_start;
  } cases[] = {{true, "Tracker initialized ok.\n"},
               {false, "No serial port.\nTracker initialized ok.\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_port ? "tracker on the first port" : "tracker on the second port");
    VirtualDisplay x(640, 480);
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    TrackSimOptions slow;
    slow.reply_delay_ms = 400;
    auto sim = tracker(slow);
    const std::string none = "/nonexistent/tracker";
    Run r = start_player(x, {}, c.first_port ? sim->device_path() : none,
                         c.first_port ? none : sim->device_path());
    ASSERT_FALSE(wait_for_window(x, 60).empty()) << read_file(r.err);
    const int requests = sim->counters().requests.load();
    Picture shown;
    ASSERT_EQ(escape(x, r, &shown), 0) << read_file(r.err);
    EXPECT_EQ(read_file(r.out).rfind(c.out_start, 0), 0u) << read_file(r.out);
    EXPECT_EQ(sim->counters().setups.load(), 1);
    if (c.first_port) {
      EXPECT_GE(requests, 21);
    } else {
      EXPECT_GE(requests, 11);
      EXPECT_LE(requests, 15);
    }
  }
}

}  // namespace
