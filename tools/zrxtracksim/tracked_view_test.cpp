// The real zrxview with the simulated tracker on a pseudo-terminal (ZRX_COM1
// or ZRX_COM2 pointing at it), on a virtual X display: the presented picture
// follows the simulated head live and late, a vanished tracker holds the view,
// and the probe takes its ten start-up readings only on the first port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/zrxtracksim/tracksim.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string scratch(const std::string& name) {
  return std::string(ZRX_TEST_DATA_DIR) + "/tracked_view_" + std::to_string(getpid()) + "_" + name;
}

pid_t start(const std::vector<std::string>& argv, const Env& env, const std::string& out_path,
            const std::string& err_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  // The viewer reads every '-' of its command line as an option, the build
  // directory's name included: give it a bare file name.
  if (chdir(ZRX_TEST_DATA_DIR) != 0) _exit(126);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Waits for the process; kills it after the time limit (status then -SIGKILL).
int finish(pid_t pid, int seconds) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct Outcome {
  int status = -1000;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& argv, const Env& env, int seconds = 30) {
  const std::string out = scratch("out.txt"), err = scratch("err.txt");
  Outcome o;
  o.status = finish(start(argv, env, out, err), seconds);
  o.out = read_file(out);
  o.err = read_file(err);
  return o;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// An Xvfb of width x height, stopped when it goes. Other test runs on the same
// machine may hold display numbers that our /tmp does not show (X servers
// also listen on abstract sockets, shared beyond the file system), so a
// number is picked at random and another tried when the server cannot listen.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height) {
    for (int attempt = 0; attempt < 8 && name_.empty(); ++attempt) {
      const int number = 200 + (getpid() * 37 + attempt * 101 +
                                int(Clock::now().time_since_epoch().count() % 997)) %
                                   700;
      try_start(width, height, number);
    }
  }
  ~VirtualDisplay() { stop(); }
  const std::string& name() const { return name_; }

 private:
  void try_start(int width, int height, int number) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      const std::string display = ":" + std::to_string(number);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
             screen.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char text[16] = {};
    // The server writes its number once it listens; it closes the pipe by
    // exiting when the number is taken. It may write the number again later
    // (and dies when nobody can read it), so the pipe stays open while it runs.
    if (poll(&p, 1, 20000) == 1 && read(fds[0], text, sizeof text - 1) > 0)
      name_ = ":" + trim(text);
    report_fd_ = fds[0];
    if (name_.empty()) stop();
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (report_fd_ >= 0) close(report_fd_);
    report_fd_ = -1;
  }
  pid_t pid_ = -1;
  int report_fd_ = -1;
  std::string name_;
};

std::string xdotool(const VirtualDisplay& x, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return trim(run(argv, {{"DISPLAY", x.name()}}, 20).out);
}

bool wait_for_window(const VirtualDisplay& x, int seconds) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < limit) {
    const std::string id = xdotool(x, {"search", "--name", "ZRX Reruzu Zori Derivu"});
    if (!id.empty() && xdotool(x, {"getwindowfocus"}) == id.substr(0, id.find('\n'))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};

Picture read_ppm(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> p.width >> p.height >> max;
  in.get();
  if (magic != "P6" || max != 255) return Picture{};
  p.rgb.resize(size_t(p.width) * p.height * 3);
  in.read(p.rgb.data(), std::streamsize(p.rgb.size()));
  return p;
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
  ASSERT_TRUE(wait_for_window(x, 30)) << x.name() << " " << read_file(r.err);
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
    ASSERT_TRUE(wait_for_window(x, 30)) << x.name() << " " << read_file(r.err);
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
    ASSERT_TRUE(wait_for_window(x, 30)) << x.name() << " " << read_file(r.err);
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
    ASSERT_TRUE(wait_for_window(x, 60)) << read_file(r.err);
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
