// The window procedure's key table and zoom arithmetic, and the frame
// driver's take-back of a keyboard view the renderer refuses (real renderer,
// real display on SDL's dummy video driver).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/report.h"
#include "render/render.h"
#include "render/render_internal.h"
#include "shell/player.h"

namespace {

// The window procedure returns 0 for every key down, whether the key is in its table or not.
void press(uint32_t vk) {
  EXPECT_EQ(player_window_proc(WM_KEYDOWN, vk, 0), 0);
}

// Each row gives how much one press adds to tilt, pan and roll from 10, 20 and 30; keys outside
// the table, and 0 and 1 (which change only the mode), add nothing, and only Escape stops the
// player.
TEST(KeyTable, EachKeyChangesExactlyItsOwnValue) {
  struct Case {
    const char* name;
    uint32_t vk;
    float tilt, pan, roll;
    int32_t running;
  };
  const Case cases[] = {
      {"Escape", 0x1B, 0, 0, 0, 0},    {"Left", 0x25, 0, -2, 0, 1},
      {"keypad 4", 0x64, 0, -2, 0, 1}, {"Right", 0x27, 0, 2, 0, 1},
      {"keypad 6", 0x66, 0, 2, 0, 1},  {"Up", 0x26, -2, 0, 0, 1},
      {"keypad 8", 0x68, -2, 0, 0, 1}, {"Down", 0x28, 2, 0, 0, 1},
      {"keypad 2", 0x62, 2, 0, 0, 1},  {"L", 0x4C, 0, 0, 2, 1},
      {"R", 0x52, 0, 0, -2, 1},        {"0", 0x30, 0, 0, 0, 1},
      {"1", 0x31, 0, 0, 0, 1},         {"space", 0x20, 0, 0, 0, 1},
      {"A", 0x41, 0, 0, 0, 1},         {"keypad 5", 0x65, 0, 0, 0, 1},
      {"Return", 0x0D, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_player_state();
    player.running = 1;
    // Values other than zero at the start tell an added step apart from a value that is
    // overwritten.
    view_tilt = 10, view_pan = 20, view_roll = 30;
    press(c.vk);
    EXPECT_EQ(view_tilt, 10 + c.tilt);
    EXPECT_EQ(view_pan, 20 + c.pan);
    EXPECT_EQ(view_roll, 30 + c.roll);
    // After the reset the angles are 50 by 37.5, and no key in this table zooms.
    EXPECT_EQ(view_hfov, 50.0f);
    EXPECT_EQ(view_vfov, 37.5f);
    EXPECT_EQ(player.running, c.running);
  }
}

TEST(KeyTable, SixPressesOfIFollowTheNewHorizontalAngle) {
  reset_player_state();
  double want = 37.5;
  for (int h = 48; h >= 38; h -= 2) want *= 1.0 - 1.0 / h;
  for (int i = 0; i < 6; ++i) press('I');
  EXPECT_EQ(view_hfov, 38.0f);
  EXPECT_NEAR(view_vfov, want, 1e-4);
  // Out again: the factors use the new angle, so vfov does not come back to 37.5.
  for (int i = 0; i < 6; ++i) press('O');
  EXPECT_EQ(view_hfov, 50.0f);
  // On the way out the factors are 1 + 1/h for h from 40 up to 50; these are not the inverses of
  // the factors going in, so the vertical angle lands away from 37.5.
  EXPECT_GT(std::abs(view_vfov - 37.5f), 1e-3f);
}

TEST(KeyTable, ZoomStopsAtFourAndNinety) {
  reset_player_state();
  view_hfov = 6;
  press('I');
  EXPECT_EQ(view_hfov, 4.0f);
  const float vfov = view_vfov;
  for (int i = 0; i < 3; ++i) press('I');
  EXPECT_EQ(view_hfov, 4.0f);
  EXPECT_EQ(view_vfov, vfov);

  reset_player_state();
  for (int i = 0; i < 40; ++i) press('I');
  EXPECT_EQ(view_hfov, 4.0f);  // from 50 in steps of 2, the first value not above 5

  reset_player_state();
  view_hfov = 88;
  // In the fitted modes, O steps from 88 to 90 and stops there.
  press('O');
  EXPECT_EQ(view_hfov, 90.0f);
  const float vfov_out = view_vfov;
  press('O');
  EXPECT_EQ(view_hfov, 90.0f);
  EXPECT_EQ(view_vfov, vfov_out);
}

TEST(KeyTable, NewKeysActLikeTheKeysTheyStandFor) {
  struct Case {
    const char* name;
    uint32_t vk;
    float hfov;  // after one press from 50
    int32_t running;
  };
  const Case cases[] = {
      {"Q", 'Q', 50, 0},          {"+ (= key)", VK_OEM_PLUS, 48, 1}, {"keypad +", VK_ADD, 48, 1},
      {"-", VK_OEM_MINUS, 52, 1}, {"keypad -", VK_SUBTRACT, 52, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_player_state();
    player.running = 1;
    press(c.vk);
    EXPECT_EQ(view_hfov, c.hfov);
    EXPECT_EQ(player.running, c.running);
    EXPECT_EQ(view_tilt, 0.0f);
    EXPECT_EQ(view_pan, 0.0f);
  }
  // The same vertical angle as I and O give.
  reset_player_state();
  press(VK_OEM_PLUS);
  const float vfov_plus = view_vfov;
  reset_player_state();
  press('I');
  EXPECT_EQ(view_vfov, vfov_plus);
}

TEST(KeyTable, HomeReturnsToTheStartViewAndBSwitchesFiltering) {
  reset_player_state();
  player.home[0] = 4, player.home[1] = -6, player.home[2] = 0, player.home[3] = 60,
  player.home[4] = 45;
  view_tilt = 30, view_pan = 100, view_roll = 8, view_hfov = 20, view_vfov = 15;
  // Without native size, the vertical angle comes from home[4], not from the shape of the picture.
  press(VK_HOME);
  EXPECT_EQ(view_tilt, 4.0f);
  EXPECT_EQ(view_pan, -6.0f);
  EXPECT_EQ(view_roll, 0.0f);
  EXPECT_EQ(view_hfov, 60.0f);
  EXPECT_EQ(view_vfov, 45.0f);

  EXPECT_EQ(player.filter, 0);
  // B switches the filter between 0 and 1.
  press('B');
  EXPECT_EQ(player.filter, 1);
  press('B');
  EXPECT_EQ(player.filter, 0);
}

TEST(KeyTable, TheExactViewZoomsOutToOneHundredAndTwenty) {
  reset_player_state();
  player.mode = RENDER_EXACT;
  view_hfov = 116;
  // The exact view's own limit: 116, then 118, then 120, where it stops; back in a fitted mode,
  // the same presses stop at 90.
  press('O');
  press('O');
  EXPECT_EQ(view_hfov, 120.0f);
  press('O');
  EXPECT_EQ(view_hfov, 120.0f);
  player.mode = RENDER_GRID;
  view_hfov = 88;
  press('O');
  press('O');
  EXPECT_EQ(view_hfov, 90.0f);
}

// A picture only the exact view draws stays in it: 0, 1 and E leave the
// mode and the view as they are, each with a note.
TEST(KeyTable, PicturesOfTheExactViewAloneStayInIt) {
  // This uses the real renderer, which refuses the fitted modes for an equirectangular source and
  // returns 2; that return is what prints the note.
  reset_player_state();
  reset_renderer_state();
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  const uint8_t pixels[8] = {};
  PanoramaInfo sphere;
  sphere.width = 4, sphere.height = 2, sphere.equirectangular = 1;
  ASSERT_EQ(ZRXSetSource(pixels, sphere), 0);
  // With the mode before the exact view also exact, E has nothing to go back to and prints the
  // note without asking the renderer.
  player.mode = player.mode_before_exact = RENDER_EXACT;
  view_hfov = 110;
  for (uint32_t key : {'0', '1', 'E'}) {
    testing::internal::CaptureStderr();
    press(key);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zrxview: this picture is drawn in the exact view only\n")
        << char(key);
    EXPECT_EQ(player.mode, RENDER_EXACT) << char(key);
    EXPECT_EQ(renderer_state.mode, RENDER_EXACT) << char(key);
    // The mode never changed, so the zoom-down that comes with leaving the exact view did not run.
    EXPECT_EQ(view_hfov, 110.0f) << char(key);
  }
  // A fisheye of the fitted modes' size: E goes back to the mode before.
  PanoramaInfo lens;
  lens.width = lens.height = 2, lens.uorigin = lens.vorigin = lens.radius = 1;
  ASSERT_EQ(ZRXSetSource(pixels, lens), 0);
  player.mode_before_exact = RENDER_ROWS;
  // Now the renderer accepts the rows mode, so E leaves the exact view and the angle of 110 steps
  // down to the fitted limit.
  press('E');
  EXPECT_EQ(player.mode, RENDER_ROWS);
  EXPECT_EQ(renderer_state.mode, RENDER_ROWS);
  // Later tests must not inherit the sources set here.
  reset_renderer_state();
}

TEST(KeyTable, WithNativeSizeTheVerticalAngleFollowsTheShape) {
  reset_player_state();
  player.native_size = true;
  display_cols = 1000, display_rows = 500;
  // With native size, the vertical angle is hfov × rows / cols: 50 × 500 / 1000 = 25.
  view_vfov = square_pixel_vfov(view_hfov, display_cols, display_rows);
  EXPECT_EQ(view_vfov, 25.0f);
  for (int i = 0; i < 5; ++i) press('I');
  EXPECT_EQ(view_hfov, 40.0f);
  EXPECT_EQ(view_vfov, 20.0f);
  press(VK_HOME);
  EXPECT_EQ(view_hfov, 50.0f);
  EXPECT_EQ(view_vfov, 25.0f);
}

// Mouse positions in 1/16 picture pixel.
intptr_t at(double x, double y) {
  // Turns picture pixels into the subpixel units that mouse_lparam carries, so half-pixel
  // positions can be written.
  return mouse_lparam(int32_t(x * kMouseSubpixels), int32_t(y * kMouseSubpixels));
}

TEST(Mouse, ADragTurnsTheViewByTheAngleOfThePixelsMoved) {
  reset_player_state();
  // 640 x 480 at 50 x 37.5 degrees: 1/12.8 degree a pixel both ways.
  player_window_proc(WM_LBUTTONDOWN, 0, at(320, 240));
  player_window_proc(WM_MOUSEMOVE, 1, at(384, 240));
  EXPECT_FLOAT_EQ(view_pan, -5.0f);  // the scene follows the pointer to the right
  EXPECT_FLOAT_EQ(view_tilt, 0.0f);
  player_window_proc(WM_MOUSEMOVE, 1, at(256, 176));
  EXPECT_FLOAT_EQ(view_pan, 5.0f);
  EXPECT_FLOAT_EQ(view_tilt, 5.0f);
  // The release point still counts: it is 64 pixels below the press point, which gives a tilt of
  // -5.
  player_window_proc(WM_LBUTTONUP, 0, at(320, 304));
  EXPECT_FLOAT_EQ(view_pan, 0.0f);
  EXPECT_FLOAT_EQ(view_tilt, -5.0f);
  // Moves without the button change nothing.
  player_window_proc(WM_MOUSEMOVE, 0, at(0, 0));
  EXPECT_FLOAT_EQ(view_pan, 0.0f);
  EXPECT_FLOAT_EQ(view_tilt, -5.0f);
  EXPECT_EQ(view_hfov, 50.0f);
  EXPECT_EQ(view_roll, 0.0f);
}

TEST(Mouse, TheWheelZoomsOneStepANotchAwayFromYouIn) {
  reset_player_state();
  // The wheel's wparam is read as a signed number of notches, so +1 zooms in one step and -3 zooms
  // out three (48 to 54).
  player_window_proc(WM_MOUSEWHEEL, uintptr_t(intptr_t(1)), 0);
  EXPECT_EQ(view_hfov, 48.0f);
  player_window_proc(WM_MOUSEWHEEL, uintptr_t(intptr_t(-3)), 0);
  EXPECT_EQ(view_hfov, 54.0f);
  // The same angles as the keys give.
  const float vfov = view_vfov;
  reset_player_state();
  press('I');
  for (int i = 0; i < 3; ++i) press('O');
  EXPECT_EQ(view_vfov, vfov);
}

TEST(Mouse, WithATrackerTheMouseChangesNothing) {
  reset_player_state();
  // With a tracker, a press never starts a drag, so the later move and release have nothing to
  // apply, and the wheel is ignored.
  player.tracker_present = 1;
  player_window_proc(WM_LBUTTONDOWN, 0, at(320, 240));
  player_window_proc(WM_MOUSEMOVE, 1, at(400, 100));
  player_window_proc(WM_LBUTTONUP, 0, at(400, 100));
  player_window_proc(WM_MOUSEWHEEL, uintptr_t(intptr_t(2)), 0);
  EXPECT_EQ(view_pan, 0.0f);
  EXPECT_EQ(view_tilt, 0.0f);
  EXPECT_EQ(view_hfov, 50.0f);
}

TEST(WindowProc, ActivationDestroyAndOtherMessages) {
  reset_player_state();
  EXPECT_EQ(player_window_proc(WM_ACTIVATEAPP, 1, 0), 0);
  EXPECT_EQ(player.app_active, 1);
  EXPECT_EQ(player_window_proc(WM_ACTIVATEAPP, 0, 0), 0);
  EXPECT_EQ(player.app_active, 0);
  EXPECT_EQ(player_window_proc(WM_CREATE, 0, 0), 0);
  EXPECT_FALSE(peek_message());
  // WM_DESTROY posts the quit message; get_message then returns false for it, with wparam 0 as the
  // exit code.
  EXPECT_EQ(player_window_proc(WM_DESTROY, 0, 0), 0);
  Message msg;
  ASSERT_TRUE(peek_message());
  EXPECT_FALSE(get_message(msg));
  EXPECT_EQ(msg.wparam, 0u);
}

// A 64 x 64 fisheye hemisphere filling its picture, on a real display.
class FrameDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The dummy driver lets a real window and display open with no screen; the window, renderer
    // and display are made once for the whole suite.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    reset_player_state();
    ASSERT_EQ(create_player_window(nullptr, 1), 1) << platform_error();
    ASSERT_EQ(ZRXInitialize(display_rows, display_cols, 0), 0);
    display_open(player.window, display_rows, display_cols, display_depth);
    // Pixel values run from 1 to 200, so no pixel is 0.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(1 + i % 200);
    PanoramaInfo info;
    info.height = info.width = 64;
    info.uorigin = info.vorigin = 32;
    info.radius = 32;
    info.lensangle = 0.5f;
    ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
    ASSERT_EQ(ZRXSetRenderMode(RENDER_GRID), 0);
  }
  static void TearDownTestSuite() {
    display_close();
    destroy_window(player.window);
    // Drains the quit message so it does not reach any later suite.
    while (peek_message()) {  // the quit message the destroy posted
      Message msg;
      get_message(msg);
    }
  }
  void SetUp() override {
    // reset_player_state would clear the window the suite made, so it is kept and put back;
    // app_active is set so that draw_frame draws.
    PlatformWindow* window = player.window;
    reset_player_state();
    player.window = window;
    player.app_active = 1;
    ASSERT_EQ(ZRXSetFieldOfView(view_hfov, view_vfov), 0);
  }
  static std::vector<uint8_t> picture;
};
// One byte per pixel for the 64 × 64 picture.
std::vector<uint8_t> FrameDriver::picture(64 * 64);

TEST_F(FrameDriver, ARefusedKeyboardViewIsTakenBackInTheSameFrame) {
  ReportCapture capture;
  draw_frame();
  ASSERT_EQ(view_tilt, 0.0f) << "the straight view must be accepted";
  float last_accepted = 0;
  int refusals = 0;
  // Each frame tilts 2 further up; an accepted step moves exactly 2 from the last accepted tilt, a
  // refused one leaves it there, and accepted_angles always matches the view after the frame.
  for (int i = 0; i < 60; ++i) {
    press(VK_UP);
    draw_frame();
    if (view_tilt == last_accepted) {
      ++refusals;
    } else {
      EXPECT_EQ(view_tilt, last_accepted - 2);
      last_accepted = view_tilt;
    }
    EXPECT_EQ(player.accepted_angles[0], view_tilt);
  }
  EXPECT_GT(refusals, 0) << "tilting 120 degrees up must leave the hemisphere";
  EXPECT_LT(last_accepted, -20.0f);

  // All three angles go back together, also the pan that alone was fine.
  press(VK_UP);
  press(VK_LEFT);
  draw_frame();
  EXPECT_EQ(view_tilt, last_accepted);
  EXPECT_EQ(view_pan, 0.0f);
  EXPECT_TRUE(capture.messages().empty()) << capture.last();
}

TEST_F(FrameDriver, InactiveDrawsNothingUntilActivatedAgain) {
  ReportCapture capture;
  draw_frame();
  player.app_active = 0;
  // An inactive frame returns before anything else; once the app is active again, the renderer
  // refuses -150 and the view goes back to the last accepted tilt of 0.
  view_tilt = -150;  // far out of the hemisphere
  draw_frame();
  EXPECT_EQ(view_tilt, -150.0f) << "an inactive frame must not touch the view";
  EXPECT_EQ(player.view_started, 1);
  player_window_proc(WM_ACTIVATEAPP, 1, 0);
  draw_frame();
  EXPECT_EQ(view_tilt, 0.0f);
}

TEST_F(FrameDriver, WithNativeSizeAResizeMakesTheRendererAndBackBufferAnew) {
  ReportCapture capture;
  player.native_size = true;
  draw_frame();
  player_window_proc(WM_SIZE, 0, size_lparam(320, 100));
  EXPECT_EQ(display_cols, 320);
  EXPECT_EQ(display_rows, 100);
  // 50 × 100 / 320 = 15.625, the same value sent to the renderer.
  EXPECT_EQ(view_vfov, 50.0f * 100 / 320);
  EXPECT_EQ(renderer_state.cols, 320);
  EXPECT_EQ(renderer_state.rows, 100);
  EXPECT_EQ(renderer_state.vfov, view_vfov);
  draw_frame();
  // Beyond the renderer's limits: cut to them.
  player_window_proc(WM_SIZE, 0, size_lparam(MAX_DISPLAY_COLS + 500, 50));
  EXPECT_EQ(display_cols, MAX_DISPLAY_COLS);
  EXPECT_EQ(display_rows, 50);
  draw_frame();
  EXPECT_TRUE(capture.messages().empty()) << capture.last();
  // Without -n a resize leaves the picture's size alone.
  player.native_size = false;
  player_window_proc(WM_SIZE, 0, size_lparam(200, 200));
  EXPECT_EQ(display_cols, MAX_DISPLAY_COLS);
  // Back to the suite's size.
  player.native_size = true;
  // Later tests in the suite expect 640 by 480.
  player_window_proc(WM_SIZE, 0, size_lparam(640, 480));
  EXPECT_EQ(display_cols, 640);
}

TEST_F(FrameDriver, AFrameWithoutADestinationEndsWithRenderFrame4) {
  ReportCapture capture;
  // With the display closed, display_lock returns null, the renderer returns 4, and draw_frame
  // reports it and exits with -1.
  display_close();
  try {
    draw_frame();
    ADD_FAILURE() << "went on without a back buffer";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, -1);
  }
  EXPECT_EQ(capture.last(), "ZRXRenderFrame 4");
  // Reopened so later tests have a back buffer again.
  display_open(player.window, display_rows, display_cols, display_depth);
}

}  // namespace
