// The real zrxview program, started as a process: its start-up messages and
// exit statuses, and (on a virtual X display driven with real key presses)
// the picture it presents against zrxrender's picture of the same view.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/process_harness.h"
#include "tracker/test_pty.h"
#include "zrx_version.h"

namespace {

// Scratch files in the test data folder, where the player starts; it is
// given their names alone.
std::string scratch_name(const std::string& name) {
  return "player_run_" + std::to_string(getpid()) + "_" + name;
}
std::string scratch(const std::string& name) {
  return std::string(ZRX_TEST_DATA_DIR) + "/" + scratch_name(name);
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
      {{"-x", "pano.zrx"}, "dummy", "Invalid command line option: -x"},
      {{"-d1201", "pano.zrx"}, "dummy", "Specified delay is too large\nIncrease RINGBUFSIZE"},
      {{"-m800", "pano.zrx"}, "dummy", "Must specify -m<cols>,<rows>: -m800"},
      // Refused before any window: the unusable video driver is never reached.
      {{"-m7681,1200", "pano.zrx"}, "no-such-driver", "Display size 7681 x 1200 is not supported"},
      {{"-m0,480", "pano.zrx"}, "no-such-driver", "Display size 0 x 480 is not supported"},
      {{"pano.zrx"}, "no-such-driver", "Could not create the player window: "},
      // Accepted command lines reach the loader, which names the file it was given.
      {{"missing.zrx"}, "dummy", "Could not load file: missing.zrx"},
      {{"-d1200", "missing.zrx"}, "dummy", "Could not load file: missing.zrx"},
      {{"-m800,600", "missing.zrx"}, "dummy", "Could not load file: missing.zrx"},
      {{"old-dome.zrx"}, "dummy", "Could not load file: old-dome.zrx"},
      {{"-d100"}, "dummy", "Must specify ZRX file on command line"},
      {{"my", "pano.zrx"}, "dummy", "Only one panorama can be shown: my or pano.zrx"},
      // Dashes inside a path, "--", options after the file, bad numbers.
      {{"old-stuff/my-pano.zrx"},
       "dummy",
       "zrx_read: can't open old-stuff/my-pano.zrx: No such file or directory"},
      {{"old-stuff/my-pano.zrx"}, "dummy", "Could not load file: old-stuff/my-pano.zrx"},
      {{"--", "-my-pano.zrj"}, "dummy", "Could not load file: -my-pano.zrj"},
      {{"fish.zrj", "-m800,600"}, "dummy", "Could not load file: fish.zrj"},
      {{"fish.zrj", "-m800,600x"}, "dummy", "Must specify -m<cols>,<rows>: -m800,600x"},
      {{"-dabc", "fish.zrj"}, "dummy", "Invalid command line option: -dabc"},
      {{"a.zrx", "b.zrj"}, "dummy", "Only one panorama can be shown: a.zrx or b.zrj"},
      // No display at all: said at once, before any window or probe.
      {{"fish.zrj"}, "", "No display to show the panorama on"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE("zrxview " + shown + "with SDL_VIDEODRIVER=" + c.driver);
    const Outcome o = run(player(c.args), {{"SDL_VIDEODRIVER", c.driver},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"ZRX_NO_MESSAGE_BOX", "1"}});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find(std::string("ZRX Error: ") + c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Frames/sec"), std::string::npos);
  }
}

// A panorama whose initial view the renderer refuses: the loader's message
// alone, and the status of every other fatal start-up failure.
TEST(PlayerStartUp, RefusedInitialViewEndsWithTheLoadersMessageAlone) {
  const std::string name = scratch_name("refused.zrx");
  const Outcome made = run({ZRXPACK_PATH, "--synthetic", "fisheye", scratch("refused.zrx"),
                            "--size", "128x128", "--viewdir", "0", "0", "-1"},
                           {});
  ASSERT_EQ(made.status, 0) << made.err;
  const Outcome o =
      run(player({name}), {{"SDL_VIDEODRIVER", "dummy"}, {"ZRX_NO_MESSAGE_BOX", "1"}});
  EXPECT_EQ(o.status, 255);
  EXPECT_NE(o.err.find("ZRX Error: View out of range at view direction 0,0,1"), std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("Could not load file"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("Frames/sec"), std::string::npos);
  std::remove(scratch("refused.zrx").c_str());
}

TEST(PlayerStartUp, HelpAndVersionEndWithZero) {
  const Outcome help = run(player({"--help"}), {{"SDL_VIDEODRIVER", "no-such-driver"}});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: zrxview [options] PANORAMA\n", 0), 0u) << help.out;
  for (const char* option : {"-d<ms>", "-m<cols>,<rows>", "-w", "-n", "-e", "-t", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(run(player({"-h"}), {}).out, help.out);

  const Outcome version = run(player({"--version"}), {});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "zrxview " ZRX_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(PlayerStartUp, OpenFailuresGiveTheSystemsReason) {
  const std::string folder = scratch("folder.zrx");
  mkdir(folder.c_str(), 0755);
  const Outcome o = run(player({scratch_name("folder.zrx")}), {{"SDL_VIDEODRIVER", "dummy"},
                                                               {"ZRX_NO_MESSAGE_BOX", "1"},
                                                               {"ZRX_COM1", "none"},
                                                               {"ZRX_COM2", "none"}});
  rmdir(folder.c_str());
  EXPECT_EQ(o.status, 255);
  EXPECT_NE(o.err.find("zrx_read: can't open " + scratch_name("folder.zrx") + ": Is a directory"),
            std::string::npos)
      << o.err;
}

// A port with nothing behind it (a pseudo-terminal nobody answers on) costs
// only the short probe handshake; an empty built-in port or ZRX_COMn=none
// nothing at all.
TEST(PlayerStartUp, APortWithoutATrackerCostsLittle) {
  TestPty silent;
  ASSERT_TRUE(silent.ok());
  const struct {
    const char* name;
    std::string com1, com2;
  } cases[] = {
      {"silent pseudo-terminal on COM1", silent.path(), "none"},
      {"both ports none", "none", "none"},
      {"missing devices", "/nonexistent/tty0", "/nonexistent/tty1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto begin = std::chrono::steady_clock::now();
    const Outcome o = run(player({"missing.zrx"}), {{"SDL_VIDEODRIVER", "dummy"},
                                                    {"ZRX_NO_MESSAGE_BOX", "1"},
                                                    {"ZRX_COM1", c.com1},
                                                    {"ZRX_COM2", c.com2}});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    std::printf("zrxview missing.zrx with %s: %lld ms\n", c.name, static_cast<long long>(ms));
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("Could not load file: missing.zrx"), std::string::npos) << o.err;
    EXPECT_LT(ms, 2000) << "the probe waited longer than a handshake needs";
  }
}

// ---- On a virtual X display --------------------------------------------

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

  const std::string window = wait_for_window(x, 30);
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
  const std::string window = wait_for_window(x, 30);
  if (window.empty()) kill(pid, SIGKILL);
  ASSERT_FALSE(window.empty()) << "the window never took the focus: " << read_file(err);
  run({XCLOSE_PATH, window}, {{"DISPLAY", x.name()}});
  const int status = finish(pid, 30);
  const std::string errors = read_file(err);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(errors.find("Frames/sec"), std::string::npos) << errors;
}

}  // namespace

namespace {

// ---- Mouse, window and size on a virtual X display ------------------------

using Clock = std::chrono::steady_clock;

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Picture render_view(const std::string& panorama, const std::string& size,
                    const std::vector<std::string>& view) {
  const std::string path = scratch("expected_" + size + ".ppm");
  std::vector<std::string> argv{ZRXRENDER_PATH, "--size", size, "--out", path, panorama};
  argv.insert(argv.end(), view.begin(), view.end());
  const Outcome rendered = run(argv, {});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  return read_ppm(path);
}

// Pixels (RGB triples) that differ between two pictures of the same size.
size_t differing(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return size_t(-1);
  size_t differ = 0;
  for (size_t i = 0; i + 3 <= a.rgb.size(); i += 3) differ += a.rgb.compare(i, 3, b.rgb, i, 3) != 0;
  return differ;
}

// Where a patch of `from` around (x, y) lies in `to`: the offset within
// +-range with the least sum of absolute differences.
std::pair<int, int> patch_offset(const Picture& from, const Picture& to, int x, int y, int range) {
  const int half = 8;
  long best = -1;
  std::pair<int, int> at{0, 0};
  const auto sample = [](const Picture& p, int px, int py, int c) {
    return int(uint8_t(p.rgb[(size_t(py) * p.width + px) * 3 + c]));
  };
  for (int dy = -range; dy <= range; ++dy)
    for (int dx = -range; dx <= range; ++dx) {
      long sad = 0;
      for (int v = -half; v <= half; ++v)
        for (int u = -half; u <= half; ++u)
          for (int c = 0; c < 3; ++c)
            sad += std::abs(sample(from, x + u, y + v, c) - sample(to, x + dx + u, y + dy + v, c));
      if (best < 0 || sad < best) best = sad, at = {dx, dy};
    }
  return at;
}

// The window's size as xwininfo reports it.
std::pair<int, int> window_geometry(const VirtualDisplay& x, const std::string& window) {
  const Outcome o = run({"/usr/bin/xwininfo", "-id", window}, {{"DISPLAY", x.name()}}, 20);
  const auto field = [&](const std::string& name) {
    const size_t at = o.out.find(name);
    return at == std::string::npos ? -1 : std::atoi(o.out.c_str() + at + name.size());
  };
  return {field("Width: "), field("Height: ")};
}

// Waits until the window has the size (the desktop applies it a little later).
std::pair<int, int> wait_for_geometry(const VirtualDisplay& x, const std::string& window,
                                      std::pair<int, int> want) {
  std::pair<int, int> got;
  for (int i = 0; i < 100; ++i) {
    got = window_geometry(x, window);
    if (got == want) break;
    pause_ms(50);
  }
  return got;
}

class PlayerDriven : public testing::Test {
 protected:
  void SetUp() override {
    if (!have("Xvfb") || !have("xdotool"))
      GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup)";
    panorama_ = scratch_name("driven_fisheye.zrx");
    const Outcome made =
        run({ZRXPACK_PATH, "--synthetic", "fisheye", scratch("driven_fisheye.zrx")}, {});
    ASSERT_EQ(made.status, 0) << made.err;
    dump_ = scratch("driven.ppm");
    std::remove(dump_.c_str());
  }
  // Starts the player and waits for its window; "" when it never came.
  std::string start_player(const VirtualDisplay& x, const std::vector<std::string>& args) {
    const Env env{{"DISPLAY", x.name()},
                  {"ZRX_NO_MESSAGE_BOX", "1"},
                  {"SDL_VIDEODRIVER", "x11"},
                  {"ZRX_DUMP_FRAME", dump_}};
    err_ = scratch("driven_err.txt");
    pid_ = start(player(args), env, scratch("driven_out.txt"), err_);
    const std::string window = wait_for_window(x, 30);
    if (window.empty()) kill(pid_, SIGKILL);
    return window;
  }
  int end_player() { return finish(pid_, 30); }
  std::string panorama_, dump_, err_;
  pid_t pid_ = -1;
};

TEST_F(PlayerDriven, ADragKeepsThePointUnderThePointerAndMatchesZrxrender) {
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string window = start_player(x, {panorama_});
  ASSERT_FALSE(window.empty()) << read_file(err_);
  // From a point of the ground grid, 64 pixels right and 32 up.
  xdotool(x, {"mousemove", "--sync", "200", "330"});
  pause_ms(100);
  xdotool(x, {"mousedown", "1"});
  pause_ms(100);
  xdotool(x, {"mousemove", "--sync", "232", "314"});
  pause_ms(100);
  xdotool(x, {"mousemove", "--sync", "264", "298"});
  pause_ms(100);
  xdotool(x, {"mouseup", "1"});
  pause_ms(200);
  xdotool(x, {"key", "Escape"});
  ASSERT_EQ(end_player(), 0) << read_file(err_);

  const Picture shown = read_ppm(dump_);
  ASSERT_EQ(shown.width, 640);
  // 64 pixels right and 32 up at 50 x 37.5 degrees over 640 x 480: the view
  // turns 5 degrees left and 2.5 down.
  const Picture want = render_view(panorama_, "640x480", {"--pan", "-5", "--tilt", "2.5"});
  EXPECT_LT(differing(shown, want), size_t(640 * 480 / 100)) << "pixels that differ from zrxrender";
  // The scene point that lay under the pointer lies under it again.
  const Picture before = render_view(panorama_, "640x480", {});
  const auto [dx, dy] = patch_offset(before, shown, 200, 330, 80);
  EXPECT_NEAR(dx, 64, 2);
  EXPECT_NEAR(dy, -32, 2);
}

TEST_F(PlayerDriven, TheWheelZoomsLikeIAndQQuitsWithTheFrameRate) {
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string window = start_player(x, {panorama_});
  ASSERT_FALSE(window.empty()) << read_file(err_);
  xdotool(x, {"mousemove", "--sync", "300", "200"});
  // Button 4: the wheel turned away from the user, zooming in; 5 back out.
  xdotool(x, {"click", "--delay", "60", "--repeat", "3", "4"});
  xdotool(x, {"click", "5"});
  pause_ms(200);
  xdotool(x, {"key", "q"});
  ASSERT_EQ(end_player(), 0) << read_file(err_);
  EXPECT_NE(read_file(err_).find("Frames/sec "), std::string::npos) << read_file(err_);

  const float vfov = 37.5f * (1 - 1 / 48.0f) * (1 - 1 / 46.0f) * (1 - 1 / 44.0f) * (1 + 1 / 46.0f);
  char vfov_text[32];
  std::snprintf(vfov_text, sizeof vfov_text, "%.9g", double(vfov));
  const Picture want = render_view(panorama_, "640x480", {"--hfov", "46", "--vfov", vfov_text});
  EXPECT_EQ(differing(read_ppm(dump_), want), 0u) << "pixels that differ from zrxrender";
}

TEST_F(PlayerDriven, WindowedStartAndFSwitchBetweenWindowAndFullScreen) {
  if (!have("xwininfo")) GTEST_SKIP() << "xwininfo is needed (x11-utils, scripts/setup)";
  VirtualDisplay x(1280, 1024);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  struct Case {
    std::vector<std::string> args;
    std::pair<int, int> window;
  };
  const Case cases[] = {{{"-w"}, {1024, 768}}, {{"-w", "-m800,600"}, {800, 600}}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(panorama_);
    SCOPED_TRACE(args.front() + (args.size() > 2 ? " " + args[1] : ""));
    const std::string window = start_player(x, args);
    ASSERT_FALSE(window.empty()) << read_file(err_);
    EXPECT_EQ(wait_for_geometry(x, window, c.window), c.window);
    const std::string title = xdotool(x, {"getwindowname", window});
    EXPECT_EQ(title, panorama_ + " - ZRX Reruzu Zori Derivu");
    xdotool(x, {"key", "f"});
    EXPECT_EQ(wait_for_geometry(x, window, {1280, 1024}), std::make_pair(1280, 1024));
    xdotool(x, {"key", "F11"});
    EXPECT_EQ(wait_for_geometry(x, window, c.window), c.window);
    xdotool(x, {"key", "Escape"});
    EXPECT_EQ(end_player(), 0) << read_file(err_);
  }
}

TEST_F(PlayerDriven, NativeSizeDrawsAtTheScreensSizeAndFollowsTheWindow) {
  {
    VirtualDisplay x(1000, 500);
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    ASSERT_FALSE(start_player(x, {"-n", panorama_}).empty()) << read_file(err_);
    pause_ms(300);
    xdotool(x, {"key", "Escape"});
    ASSERT_EQ(end_player(), 0) << read_file(err_);
    const Picture shown = read_ppm(dump_);
    ASSERT_EQ(shown.width, 1000);
    ASSERT_EQ(shown.height, 500);
    // Square pixels: 50 degrees over 1000 columns, 25 over 500 rows.
    EXPECT_EQ(differing(shown, render_view(panorama_, "1000x500", {"--vfov", "25"})), 0u);
  }
  VirtualDisplay x(1024, 768);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string window = start_player(x, {"-n", "-w", "-m600,400", panorama_});
  ASSERT_FALSE(window.empty()) << read_file(err_);
  xdotool(x, {"windowsize", "--sync", window, "500", "300"});
  pause_ms(300);
  xdotool(x, {"key", "Escape"});
  ASSERT_EQ(end_player(), 0) << read_file(err_);
  const Picture shown = read_ppm(dump_);
  ASSERT_EQ(shown.width, 500);
  ASSERT_EQ(shown.height, 300);
  EXPECT_EQ(differing(shown, render_view(panorama_, "500x300", {"--vfov", "30"})), 0u);
}

// -t: far more colours than the 236 of the palette in the smooth sky and
// ground, with -e in the exact view.
TEST_F(PlayerDriven, TrueColourShowsMoreThanThePalettesColours) {
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  // A hemisphere of smooth colour ramps (the .zrx sample brings its own 256 colours).
  const std::string smooth = scratch_name("smooth.ppm");
  {
    std::FILE* f = std::fopen(scratch("smooth.ppm").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "P6\n# uorigin 256\n# vorigin 256\n# radius 256\n# lensangle 0.5\n512 512\n255\n");
    // Steep enough that the view (about 140 pixels of the picture across)
    // runs through the whole range of each component.
    const auto ramp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (int row = 0; row < 512; ++row)
      for (int col = 0; col < 512; ++col) {
        const uint8_t rgb[3] = {ramp(2 * (col - 185)), ramp(2 * (row - 185)),
                                ramp(255 - (col + row - 370))};
        std::fwrite(rgb, 1, 3, f);
      }
    std::fclose(f);
  }
  size_t palette_colours = 0;
  for (const bool true_colour : {false, true}) {
    SCOPED_TRACE(true_colour ? "-t" : "8 bits");
    std::vector<std::string> args{"-e", smooth};
    if (true_colour) args.insert(args.begin(), "-t");
    ASSERT_FALSE(start_player(x, args).empty()) << read_file(err_);
    pause_ms(300);
    xdotool(x, {"key", "Escape"});
    ASSERT_EQ(end_player(), 0) << read_file(err_);
    const Picture shown = read_ppm(dump_);
    ASSERT_EQ(shown.width, 640);
    std::vector<uint32_t> colours;
    for (size_t i = 0; i + 3 <= shown.rgb.size(); i += 3)
      colours.push_back(uint32_t(uint8_t(shown.rgb[i])) << 16 |
                        uint32_t(uint8_t(shown.rgb[i + 1])) << 8 | uint8_t(shown.rgb[i + 2]));
    std::sort(colours.begin(), colours.end());
    const size_t count = size_t(std::unique(colours.begin(), colours.end()) - colours.begin());
    std::printf("%s: %zu colours\n", true_colour ? "-t" : "8 bits", count);
    if (!true_colour) {
      EXPECT_LE(count, 236u);
      palette_colours = count;
    } else {
      EXPECT_GT(count, 4 * std::max<size_t>(palette_colours, 236));
    }
  }
}

// An equirectangular panorama opens in the exact view in true colour with
// the filter, without -e or -t: the picture presented is zrxrender's at
// --mode exact --depth 32 --filter, with far more colours than a palette.
TEST_F(PlayerDriven, AnEquirectangularPanoramaOpensInTrueColour) {
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string sphere = scratch_name("driven_sphere.zrj");
  const Outcome made =
      run({ZRXPACK_PATH, "--synthetic", "equirectangular", scratch("driven_sphere.zrj")}, {});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_FALSE(start_player(x, {sphere}).empty()) << read_file(err_);
  pause_ms(300);
  xdotool(x, {"key", "Escape"});
  ASSERT_EQ(end_player(), 0) << read_file(err_);
  const Picture shown = read_ppm(dump_);
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);
  EXPECT_EQ(differing(shown, render_view(sphere, "640x480",
                                         {"--mode", "exact", "--depth", "32", "--filter"})),
            0u);
  EXPECT_GT(differing(shown, render_view(sphere, "640x480", {"--mode", "exact", "--depth", "16"})),
            shown.rgb.size() / 3 / 4)
      << "not drawn in true colour";
  std::vector<uint32_t> colours;
  for (size_t i = 0; i + 3 <= shown.rgb.size(); i += 3)
    colours.push_back(uint32_t(uint8_t(shown.rgb[i])) << 16 |
                      uint32_t(uint8_t(shown.rgb[i + 1])) << 8 | uint8_t(shown.rgb[i + 2]));
  std::sort(colours.begin(), colours.end());
  EXPECT_GT(size_t(std::unique(colours.begin(), colours.end()) - colours.begin()), 4 * 236u);
}

// From the start of the process to the first picture on the screen, with
// this machine's own serial ports and no tracker on them. Measured and
// reported; asserted only loosely.
TEST_F(PlayerDriven, TheFirstFrameComesQuicklyWithoutATracker) {
  if (!have("xwd")) GTEST_SKIP() << "xwd is needed (x11-apps, scripts/setup)";
  VirtualDisplay x(640, 480);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const std::string shot = scratch("first_frame.xwd");
  const auto begin = Clock::now();
  pid_ = start(player({panorama_}),
               {{"DISPLAY", x.name()}, {"ZRX_NO_MESSAGE_BOX", "1"}, {"SDL_VIDEODRIVER", "x11"}},
               scratch("first_out.txt"), scratch("first_err.txt"));
  long long ms = -1;
  while (Clock::now() - begin < std::chrono::seconds(20)) {
    run({"/usr/bin/xwd", "-root", "-silent", "-out", shot}, {{"DISPLAY", x.name()}});
    const std::string dump = read_file(shot);
    // The root window's pixels are at the end of the dump: the centre row is
    // no longer black once a frame is there.
    const size_t row = 640 * 4;
    if (dump.size() > row * 480) {
      const std::string centre = dump.substr(dump.size() - row * 240, row);
      if (centre.find_first_not_of('\0') != std::string::npos) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
        break;
      }
    }
    pause_ms(10);
  }
  std::remove(shot.c_str());
  xdotool(x, {"key", "Escape"});
  const int status = finish(pid_, 30);
  std::printf("first frame %lld ms after start (screenshot polling included)\n", ms);
  EXPECT_EQ(status, 0) << read_file(scratch("first_err.txt"));
  ASSERT_GE(ms, 0) << "no frame appeared";
  EXPECT_LT(ms, 2000);
}

}  // namespace
