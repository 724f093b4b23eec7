// The real zrxview program, started as a process: its start-up messages and
// exit statuses, and (on a virtual X display driven with real key presses)
// the picture it presents against zrxrender's picture of the same view.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/testing/process_harness.h"

namespace {

// Scratch files: the name alone (no folder) is what the player is given, as
// it reads every '-' of its command line as an option, and the build folder's
// path may well hold one.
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
