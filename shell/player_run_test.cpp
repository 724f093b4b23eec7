// The real zrxview program, started as a process: its start-up messages and
// exit statuses, and (on a virtual X display driven with real key presses)
// the picture it presents against zrxrender's picture of the same view.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int status = -1000;  // exit status, or -signal
  std::string out;     // standard output
  std::string err;     // standard error
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Scratch files: the name alone (no folder) is what the player is given, as
// it reads every '-' of its command line as an option, and the build folder's
// path may well hold one.
std::string scratch_name(const std::string& name) {
  return "player_run_" + std::to_string(getpid()) + "_" + name;
}
std::string scratch(const std::string& name) {
  return std::string(ZRX_TEST_DATA_DIR) + "/" + scratch_name(name);
}

// Starts argv with extra environment in the test data folder; standard output
// and error go to files.
pid_t start(const std::vector<std::string>& argv, const Env& env, const std::string& out_path,
            const std::string& err_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(ZRX_TEST_DATA_DIR) != 0) _exit(126);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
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
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

Outcome run(const std::vector<std::string>& argv, const Env& env, int seconds = 30) {
  const std::string out = scratch("out.txt"), err = scratch("err.txt");
  Outcome o;
  o.status = finish(start(argv, env, out, err), seconds);
  o.out = read_file(out);
  o.err = read_file(err);
  return o;
}

std::vector<std::string> player(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZRXVIEW_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(PlayerStartUp, MessagesAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    const char* driver;  // SDL_VIDEODRIVER
    const char* message;
  };
  const Case cases[] = {
      {{}, "dummy", "Must specify ZRX file on command line"},
      {{"-x", "pano.zrx"}, "dummy", "Invalid command line option"},
      {{"my-pano.zrx"}, "dummy", "Invalid command line option"},
      {{"-d1201", "pano.zrx"}, "dummy", "Specified delay is too large\nIncrease RINGBUFSIZE"},
      {{"-m800", "pano.zrx"}, "dummy", "Must specify -m<cols>,<rows>"},
      // Refused before any window: the unusable video driver is never reached.
      {{"-m1601,1200", "pano.zrx"}, "no-such-driver", "Display size 1601 x 1200 is not supported"},
      {{"-m0,480", "pano.zrx"}, "no-such-driver", "Display size 0 x 480 is not supported"},
      {{"pano.zrx"}, "no-such-driver", "Could not create the player window: "},
      // Accepted command lines reach the loader, which names the file it was given.
      {{"missing.zrx"}, "dummy", "Could not load file: missing.zrx"},
      {{"-d1200", "missing.zrx"}, "dummy", "Could not load file: missing.zrx"},
      {{"-m800,600", "missing.zrx"}, "dummy", "Could not load file: missing.zrx"},
      {{"old-dome.zrx"}, "dummy", "Could not load file: old-dome.zrx"},
      {{"-d100"}, "dummy", "Could not load file: -d100"},
      {{"my", "pano.zrx"}, "dummy", "Could not load file: pano.zrx"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE("zrxview " + shown + "with SDL_VIDEODRIVER=" + c.driver);
    const Outcome o =
        run(player(c.args), {{"SDL_VIDEODRIVER", c.driver}, {"ZRX_NO_MESSAGE_BOX", "1"}});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find(std::string("ZRX Error: ") + c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Frames/sec"), std::string::npos);
  }
}

// ---- On a virtual X display --------------------------------------------

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// An Xvfb of width x height, stopped when it goes. It takes a display number
// of its own (from 100 up, spread by process id, guarded by the server's lock
// file): servers left to pick a free number themselves at the same moment can
// end up sharing one, and one of them then stops answering.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height) {
    const int first = 100 + int(getpid() % 400);
    for (int attempt = 0; attempt < 8 && name_.empty(); ++attempt) {
      if (!start_server(first + attempt * 7, width, height)) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const Outcome probe = run({"/usr/bin/xdotool", "getmouselocation"}, {{"DISPLAY", name_}}, 10);
      if (waitpid(pid_, nullptr, WNOHANG) == 0 && probe.status == 0) break;
      stop();
    }
  }
  ~VirtualDisplay() { stop(); }
  const std::string& name() const { return name_; }

 private:
  bool start_server(int number, int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      const std::string fd = std::to_string(fds[1]);
      const std::string display = ":" + std::to_string(number);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
             screen.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char ready[16] = {};
    if (poll(&p, 1, 20000) == 1 && read(fds[0], ready, sizeof ready - 1) > 0)
      name_ = ":" + trim(ready);
    close(fds[0]);
    if (name_.empty()) stop();  // the number was taken: the server has ended
    return !name_.empty();
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    name_.clear();
  }
  pid_t pid_ = -1;
  std::string name_;
};

// xdotool on the virtual display; its standard output.
std::string xdotool(const VirtualDisplay& x, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return trim(run(argv, {{"DISPLAY", x.name()}}, 20).out);
}

// Waits until the player's window exists and has the input focus; "" when it
// never does (what was seen goes to the test's log).
std::string wait_for_window(const VirtualDisplay& x) {
  std::string id, focus;
  for (int i = 0; i < 300; ++i) {
    id = xdotool(x, {"search", "--name", "ZRX Reruzu Zori Derivu"});
    focus = xdotool(x, {"getwindowfocus"});
    if (!id.empty() && focus == id.substr(0, id.find('\n'))) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "display " << x.name() << ": window \"" << id << "\", focus on \"" << focus
                << "\"";
  return "";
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

class PlayerOnX : public testing::Test {
 protected:
  void SetUp() override {
    if (!have("Xvfb") || !have("xdotool"))
      GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup)";
    panorama_ = scratch_name("fisheye.zrx");
    const Outcome made = run(
        {ZRXPACK_PATH, "--synthetic", "fisheye", std::string(ZRX_TEST_DATA_DIR) + "/" + panorama_},
        {});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  Env player_env(const VirtualDisplay& x) const {
    return {{"DISPLAY", x.name()}, {"ZRX_NO_MESSAGE_BOX", "1"}, {"SDL_VIDEODRIVER", "x11"}};
  }
  std::string panorama_;  // in the test data folder, where the player starts
};

TEST_F(PlayerOnX, KeysMoveTheViewAndEscapeReportsTheFrameRateWithTheRenderedPicture) {
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string dump = scratch("presented.ppm");
  std::remove(dump.c_str());
  Env env = player_env(x);
  env.push_back({"ZRX_DUMP_FRAME", dump});
  const std::string out = scratch("view_out.txt"), err = scratch("view_err.txt");
  const pid_t pid = start(player({panorama_}), env, out, err);

  const std::string window = wait_for_window(x);
  EXPECT_FALSE(window.empty()) << "the window never took the focus: " << read_file(err);
  // Pan left 3 steps, tilt down 2, roll left 1, zoom in twice, row mode; then Escape.
  xdotool(x, {"key", "--delay", "30", "Left", "Left", "Left", "Down", "KP_2", "l", "i", "i", "1",
              "Escape"});
  const int status = finish(pid, 30);
  const std::string errors = read_file(err);
  ASSERT_EQ(status, 0) << errors;
  EXPECT_NE(errors.find("Frames/sec "), std::string::npos) << errors;

  const Picture shown = read_ppm(dump);
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);

  // The same view, rendered headless; and the start view, which the keys left.
  const float vfov = 37.5f * (1 - 1 / 48.0f) * (1 - 1 / 46.0f);
  char vfov_text[32];
  std::snprintf(vfov_text, sizeof vfov_text, "%.9g", double(vfov));
  const auto render = [&](const std::vector<std::string>& view) {
    const std::string path = scratch("expected.ppm");
    std::vector<std::string> argv{ZRXRENDER_PATH, "--size", "640x480", "--out", path, panorama_};
    argv.insert(argv.end(), view.begin(), view.end());
    const Outcome rendered = run(argv, {});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    return read_ppm(path);
  };
  const auto differing = [&](const Picture& want) {
    size_t differ = 0;
    for (size_t i = 0; i + 3 <= want.rgb.size() && i + 3 <= shown.rgb.size(); i += 3)
      differ += want.rgb.compare(i, 3, shown.rgb, i, 3) != 0;
    return differ;
  };
  const Picture want = render({"--tilt", "4", "--pan", "-6", "--roll", "2", "--hfov", "46",
                               "--vfov", vfov_text, "--mode", "1"});
  ASSERT_EQ(want.width, 640);
  ASSERT_EQ(want.height, 480);
  EXPECT_EQ(differing(want), 0u) << "pixels that differ from zrxrender's picture";
  EXPECT_GT(differing(render({})), want.rgb.size() / 3 / 10)
      << "the keys left the start view unchanged";
}

TEST_F(PlayerOnX, ClosingTheWindowEndsWithoutTheFrameRate) {
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string out = scratch("close_out.txt"), err = scratch("close_err.txt");
  const pid_t pid = start(player({panorama_}), player_env(x), out, err);
  const std::string window = wait_for_window(x);
  if (window.empty()) kill(pid, SIGKILL);
  ASSERT_FALSE(window.empty()) << "the window never took the focus: " << read_file(err);
  run({XCLOSE_PATH, window}, {{"DISPLAY", x.name()}});
  const int status = finish(pid, 30);
  const std::string errors = read_file(err);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(errors.find("Frames/sec"), std::string::npos) << errors;
}

}  // namespace
