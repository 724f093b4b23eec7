// The SDL layer: events to messages, the message queue, the window's close
// path, and pictures going through the presenter to the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/sdl_layer.h"

namespace {

// Builds a zeroed event and fills only the key fields that map_sdl_event reads. The defaults give
// a fresh key-down with no modifiers and no repeat, so each case names only what differs.
SDL_Event key_event(SDL_Keycode key, SDL_Scancode scancode, uint16_t mod = 0,
                    uint32_t type = SDL_KEYDOWN, uint8_t repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

// Zeroed event of type SDL_WINDOWEVENT with the given subtype; data1 and data2 stay 0 unless the
// caller sets them, as the size-change case does.
SDL_Event window_event(uint8_t what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

// NumLock decides what a keypad digit becomes: with KMOD_NUM, keypad 8 gives VK_NUMPAD0 + 8 (0x68
// in the table), and without it, it gives the Up code 0x26 from virtual_key's
// keypad_without_numlock table. Letters ignore Shift, because virtual_key maps them by their SDL
// key alone.
TEST(MapSdlEvent, KeysBecomeTheVirtualKeyCodesOfTheKeyTable) {
  struct Case {
    const char* name;
    SDL_Keycode key;
    SDL_Scancode scancode;
    uint16_t mod;
    uint32_t vk;
  };
  const Case cases[] = {
      {"Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 0x1B},
      {"Left", SDLK_LEFT, SDL_SCANCODE_LEFT, 0, 0x25},
      {"Up", SDLK_UP, SDL_SCANCODE_UP, 0, 0x26},
      {"Right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, 0x27},
      {"Down", SDLK_DOWN, SDL_SCANCODE_DOWN, 0, 0x28},
      {"keypad 2, NumLock", SDLK_KP_2, SDL_SCANCODE_KP_2, KMOD_NUM, 0x62},
      {"keypad 4, NumLock", SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NUM, 0x64},
      {"keypad 6, NumLock", SDLK_KP_6, SDL_SCANCODE_KP_6, KMOD_NUM, 0x66},
      {"keypad 8, NumLock", SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NUM, 0x68},
      {"keypad 0, NumLock", SDLK_KP_0, SDL_SCANCODE_KP_0, KMOD_NUM, 0x60},
      {"keypad 8, no NumLock", SDLK_KP_8, SDL_SCANCODE_KP_8, 0, 0x26},
      {"keypad 2, no NumLock", SDLK_KP_2, SDL_SCANCODE_KP_2, 0, 0x28},
      {"L", SDLK_l, SDL_SCANCODE_L, 0, 0x4C},
      {"R", SDLK_r, SDL_SCANCODE_R, 0, 0x52},
      {"I", SDLK_i, SDL_SCANCODE_I, 0, 0x49},
      {"O", SDLK_o, SDL_SCANCODE_O, 0, 0x4F},
      {"shifted I is still I", SDLK_i, SDL_SCANCODE_I, KMOD_LSHIFT, 0x49},
      {"0", SDLK_0, SDL_SCANCODE_0, 0, 0x30},
      {"1", SDLK_1, SDL_SCANCODE_1, 0, 0x31},
      {"space", SDLK_SPACE, SDL_SCANCODE_SPACE, 0, 0x20},
      {"F1", SDLK_F1, SDL_SCANCODE_F1, 0, 0x70},
  };
  for (const Case& c : cases) {
    Message msg;
    // ASSERT inside the loop ends the whole test at the first unmapped key; the streamed name
    // tells which case it was.
    ASSERT_TRUE(map_sdl_event(key_event(c.key, c.scancode, c.mod), msg)) << c.name;
    EXPECT_EQ(msg.message, WM_KEYDOWN) << c.name;
    EXPECT_EQ(msg.wparam, c.vk) << c.name;
  }
}

// map_sdl_event never reads the repeat flag, so a held key gives another WM_KEYDOWN. A key-up has
// no case in map_sdl_event, and Left Shift has no virtual-key code (virtual_key returns 0), so
// both return false.
TEST(MapSdlEvent, HeldKeysRepeatAndReleasesAndUnknownKeysSendNothing) {
  Message msg;
  ASSERT_TRUE(map_sdl_event(key_event(SDLK_LEFT, SDL_SCANCODE_LEFT, 0, SDL_KEYDOWN, 1), msg));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  EXPECT_EQ(msg.wparam, 0x25u);
  EXPECT_FALSE(map_sdl_event(key_event(SDLK_LEFT, SDL_SCANCODE_LEFT, 0, SDL_KEYUP), msg));
  EXPECT_FALSE(map_sdl_event(key_event(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), msg));
}

TEST(MapSdlEvent, WindowEventsBecomeActivationAndClose) {
  struct Case {
    const char* name;
    SDL_Event event;
    bool mapped;
    uint32_t message;
    uintptr_t wparam;
  };
  // Built by hand, because window_event would give it type SDL_WINDOWEVENT instead of SDL_QUIT.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  const Case cases[] = {
      {"shown", window_event(SDL_WINDOWEVENT_SHOWN), true, WM_ACTIVATEAPP, 1},
      {"focus gained", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), true, WM_ACTIVATEAPP, 1},
      {"restored", window_event(SDL_WINDOWEVENT_RESTORED), true, WM_ACTIVATEAPP, 1},
      {"focus lost", window_event(SDL_WINDOWEVENT_FOCUS_LOST), true, WM_ACTIVATEAPP, 0},
      {"minimized", window_event(SDL_WINDOWEVENT_MINIMIZED), true, WM_ACTIVATEAPP, 0},
      {"hidden", window_event(SDL_WINDOWEVENT_HIDDEN), true, WM_ACTIVATEAPP, 0},
      {"close button", window_event(SDL_WINDOWEVENT_CLOSE), true, WM_CLOSE, 0},
      {"termination signal", quit, true, WM_CLOSE, 0},
      {"moved", window_event(SDL_WINDOWEVENT_MOVED), false, 0, 0},
  };
  for (const Case& c : cases) {
    Message msg;
    ASSERT_EQ(map_sdl_event(c.event, msg), c.mapped) << c.name;
    // For an unmapped event only the false return is checked; msg has been reset to an empty
    // Message.
    if (!c.mapped) continue;
    EXPECT_EQ(msg.message, c.message) << c.name;
    EXPECT_EQ(msg.wparam, c.wparam) << c.name;
  }
}

// '+' arrives either as SDLK_EQUALS with Shift or as SDLK_PLUS, and both give VK_OEM_PLUS because
// the modifier is not consulted. Keypad minus with NumLock still gives VK_SUBTRACT, because
// keypad_digit only takes the digit scancodes.
TEST(MapSdlEvent, NewKeysHaveTheirCodes) {
  struct Case {
    const char* name;
    SDL_Keycode key;
    SDL_Scancode scancode;
    uint16_t mod;
    uint32_t vk;
  };
  const Case cases[] = {
      {"Q", SDLK_q, SDL_SCANCODE_Q, 0, 'Q'},
      {"F", SDLK_f, SDL_SCANCODE_F, 0, 'F'},
      {"E", SDLK_e, SDL_SCANCODE_E, 0, 'E'},
      {"B", SDLK_b, SDL_SCANCODE_B, 0, 'B'},
      {"F11", SDLK_F11, SDL_SCANCODE_F11, 0, VK_F11},
      {"Home", SDLK_HOME, SDL_SCANCODE_HOME, 0, VK_HOME},
      {"+ as Shift and =", SDLK_EQUALS, SDL_SCANCODE_EQUALS, KMOD_LSHIFT, VK_OEM_PLUS},
      {"+ of its own", SDLK_PLUS, SDL_SCANCODE_EQUALS, 0, VK_OEM_PLUS},
      {"-", SDLK_MINUS, SDL_SCANCODE_MINUS, 0, VK_OEM_MINUS},
      {"keypad +", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, VK_ADD},
      {"keypad -", SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, KMOD_NUM, VK_SUBTRACT},
  };
  for (const Case& c : cases) {
    Message msg;
    ASSERT_TRUE(map_sdl_event(key_event(c.key, c.scancode, c.mod), msg)) << c.name;
    EXPECT_EQ(msg.message, WM_KEYDOWN) << c.name;
    EXPECT_EQ(msg.wparam, c.vk) << c.name;
  }
}

TEST(MapSdlEvent, MouseAndSizeEvents) {
  // Before a presenter is open, positions are the window's own pixels (centres).
  SDL_Event down{};
  // No presenter is open, so present_picture_point scales the window pixel by kMouseSubpixels
  // alone: x = 10 gives 10 * kMouseSubpixels.
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  down.button.x = 10;
  down.button.y = 20;
  Message msg;
  ASSERT_TRUE(map_sdl_event(down, msg));
  EXPECT_EQ(msg.message, WM_LBUTTONDOWN);
  EXPECT_EQ(mouse_x(msg.lparam), 10 * kMouseSubpixels);
  EXPECT_EQ(mouse_y(msg.lparam), 20 * kMouseSubpixels);

  // The release copies the press, so it has the same position. A right-button press returns false
  // before any lparam is built.
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  ASSERT_TRUE(map_sdl_event(up, msg));
  EXPECT_EQ(msg.message, WM_LBUTTONUP);
  down.button.button = SDL_BUTTON_RIGHT;
  EXPECT_FALSE(map_sdl_event(down, msg)) << "only the left button drags";

  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 3;
  motion.motion.y = 4;
  // The move's wparam is 1 only while SDL_BUTTON_LMASK is in the button state, and 0 once it is
  // cleared.
  motion.motion.state = SDL_BUTTON_LMASK;
  ASSERT_TRUE(map_sdl_event(motion, msg));
  EXPECT_EQ(msg.message, WM_MOUSEMOVE);
  EXPECT_EQ(msg.wparam, 1u);
  EXPECT_EQ(mouse_x(msg.lparam), 3 * kMouseSubpixels);
  motion.motion.state = 0;
  ASSERT_TRUE(map_sdl_event(motion, msg));
  EXPECT_EQ(msg.wparam, 0u);

  // Notches come from wheel.y and are negated for SDL_MOUSEWHEEL_FLIPPED, so y = 1 flipped gives
  // -1. wparam carries the signed count through intptr_t, so -2 reads back as -2 once cast to
  // intptr_t.
  const struct {
    int y;
    uint32_t direction;
    intptr_t notches;
  } wheels[] = {{1, SDL_MOUSEWHEEL_NORMAL, 1},
                {-2, SDL_MOUSEWHEEL_NORMAL, -2},
                {1, SDL_MOUSEWHEEL_FLIPPED, -1}};
  for (const auto& w : wheels) {
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = w.y;
    wheel.wheel.direction = w.direction;
    ASSERT_TRUE(map_sdl_event(wheel, msg));
    EXPECT_EQ(msg.message, WM_MOUSEWHEEL);
    EXPECT_EQ(intptr_t(msg.wparam), w.notches);
  }
  // A sideways scroll leaves y at 0, zero notches, so map_sdl_event returns false.
  SDL_Event sideways{};
  sideways.type = SDL_MOUSEWHEEL;
  sideways.wheel.x = 1;
  EXPECT_FALSE(map_sdl_event(sideways, msg));

  SDL_Event size = window_event(SDL_WINDOWEVENT_SIZE_CHANGED);
  size.window.data1 = 1280;
  size.window.data2 = 720;
  ASSERT_TRUE(map_sdl_event(size, msg));
  EXPECT_EQ(msg.message, WM_SIZE);
  EXPECT_EQ(size_width(msg.lparam), 1280);
  EXPECT_EQ(size_height(msg.lparam), 720);
}

// display_available is true when any of the three variables holds a non-empty value other than
// "0". All three unset or all three empty give false; any one set gives true.
TEST(DisplayAvailable, ADisplayOrAnExplicitDriver) {
  const struct {
    const char* display;
    const char* wayland;
    const char* driver;
    bool available;
  } cases[] = {
      {nullptr, nullptr, nullptr, false}, {"", "", "", false},
      {":0", nullptr, nullptr, true},     {nullptr, "wayland-0", nullptr, true},
      {nullptr, nullptr, "dummy", true},
  };
  // A null value unsets the variable, so each case sees exactly its three values and nothing left
  // from the case before or the test environment.
  const auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    put("SDL_VIDEODRIVER", c.driver);
    EXPECT_EQ(display_available(), c.available)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
        << (c.driver ? c.driver : "-");
  }
  // The last case leaves SDL_VIDEODRIVER at "dummy"; all three are cleared so later tests do not
  // inherit the values.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
}

// Records what the window procedure receives and plays the player's part of
// the close path: WM_DESTROY posts the quit message.
std::vector<Message> received;
// A WM_CLOSE goes to default_window_proc, which calls destroy_window, which sends WM_DESTROY back
// here. One close therefore records WM_CLOSE then WM_DESTROY and posts a quit carrying code 7.
intptr_t recording_proc(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  received.push_back(Message{message, wparam, lparam});
  if (message == WM_DESTROY) post_quit_message(7);
  if (message == WM_CLOSE) return default_window_proc(message, wparam, lparam);
  return 0;
}

// SDL's dummy video driver lets windows be created without a display. received is shared by all
// tests, so it is emptied before each one.
class DummyDisplay : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    received.clear();
  }
};

// create_window sends WM_CREATE at once, so exactly one message is recorded before any loop runs.
// The whole close chain runs nested inside one dispatch_message call and leaves sdl_window() null.
TEST_F(DummyDisplay, ClosingTheWindowDestroysItThenTheLoopGetsTheQuitCode) {
  PlatformWindow* window = create_window("close test", 64, 48, recording_proc);
  ASSERT_NE(window, nullptr) << platform_error();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, WM_CREATE);

  Message close;
  close.message = WM_CLOSE;
  dispatch_message(close);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].message, WM_CLOSE);
  EXPECT_EQ(received[2].message, WM_DESTROY);
  EXPECT_EQ(sdl_window(), nullptr);

  Message msg;
  // The posted WM_QUIT is already queued, so peek_message finds it without polling. get_message
  // still fills msg for WM_QUIT while returning false, which lets wparam 7 be checked.
  ASSERT_TRUE(peek_message());
  EXPECT_FALSE(get_message(msg));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wparam, 7u);

  // A second close (the signal's quit after the close button) finds no window.
  dispatch_message(close);
  // The second WM_CLOSE is recorded, but destroy_window returns early on the null SDL handle. No
  // WM_DESTROY follows, so no second quit is posted.
  EXPECT_EQ(received.size(), 4u);
  EXPECT_FALSE(peek_message());
}

// At each depth (8, 16, 32) a frame is presented with read-back on and compared pixel by pixel
// with the input. A null window procedure is passed because no messages are looked at.
TEST_F(DummyDisplay, PresentedPicturesReachTheScreenThroughThePaletteAndAs555) {
  PlatformWindow* window = create_window("present test", 64, 48, nullptr);
  ASSERT_NE(window, nullptr) << platform_error();
  // The picture gets the screen's own size, so that it lands at scale 1 and
  // every pixel can be compared.
  SDL_Rect screen{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
  // A picture of the screen's size is drawn at scale 1, so the read-back rectangle is cols by rows
  // and pixel i sits at byte 3 * i.
  const int cols = screen.w, rows = screen.h;

  ASSERT_EQ(present_open(window, cols, rows, 8), PresentError::none);
  // Read-back must be on before present_frame, which copies the screen between drawing and
  // presenting.
  present_set_read_back(true);
  uint32_t palette[256];
  // Opaque colours with red i, green 255 - i and blue i / 2, so a wrong index shows as a wrong
  // colour. Index 10 gives 0xFF0AF505.
  for (int i = 0; i < 256; ++i)
    palette[i] = 0xFF000000u | uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2);
  std::vector<uint8_t> indices(size_t(cols) * rows);
  // The row number shifts the pattern, so a pitch or row-offset error changes the colours. The
  // value wraps to 8 bits: the first pixel of row 1 is (7 * cols + 1) mod 256.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i * 7 + i / size_t(cols));
  ASSERT_TRUE(present_frame(indices.data(), palette));
  PresentedFrame shown = present_last_frame();
  ASSERT_EQ(shown.width, cols);
  ASSERT_EQ(shown.height, rows);
  size_t wrong = 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint32_t want = palette[indices[i]];
    const uint8_t* got = shown.rgb + 3 * i;
    // Each mismatch adds 1, so all bad pixels are counted instead of stopping at the first.
    wrong +=
        got[0] != uint8_t(want >> 16) || got[1] != uint8_t(want >> 8) || got[2] != uint8_t(want);
  }
  EXPECT_EQ(wrong, 0u) << "pixels that differ from their palette colour";

  // Reopening destroys the old texture inside present_open, and read-back stays on because
  // present_open never clears it. The 16- and 32-bit paths upload the words directly and do not
  // read the palette, so null is passed.
  ASSERT_EQ(present_open(window, cols, rows, 16), PresentError::none);
  std::vector<uint16_t> words(size_t(cols) * rows);
  // Masking to 15 bits leaves red in bits 10–14, green in 5–9 and blue in 0–4; 0x7C00 is red 31,
  // green 0, blue 0.
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t((i * 2654435761u) & 0x7FFF);
  ASSERT_TRUE(present_frame(words.data(), nullptr));
  shown = present_last_frame();
  ASSERT_EQ(shown.width, cols);
  wrong = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const uint8_t* got = shown.rgb + 3 * i;
    // Compare the five significant bits of each component.
    wrong += (got[0] >> 3) != ((words[i] >> 10) & 31) || (got[1] >> 3) != ((words[i] >> 5) & 31) ||
             (got[2] >> 3) != (words[i] & 31);
  }
  EXPECT_EQ(wrong, 0u) << "pixels whose 5-5-5 components differ";

  // 32 bits: XRGB words go up as they are, the top byte ignored.
  ASSERT_EQ(present_open(window, cols, rows, 32), PresentError::none);
  std::vector<uint32_t> xrgb(size_t(cols) * rows);
  for (size_t i = 0; i < xrgb.size(); ++i)
    xrgb[i] = (uint32_t(i * 2654435761u) & 0x00FFFFFFu) | (i % 3 == 0 ? 0xAB000000u : 0u);
  ASSERT_TRUE(present_frame(xrgb.data(), nullptr));
  shown = present_last_frame();
  ASSERT_EQ(shown.width, cols);
  wrong = 0;
  for (size_t i = 0; i < xrgb.size(); ++i) {
    const uint8_t* got = shown.rgb + 3 * i;
    wrong += got[0] != uint8_t(xrgb[i] >> 16) || got[1] != uint8_t(xrgb[i] >> 8) ||
             got[2] != uint8_t(xrgb[i]);
  }
  EXPECT_EQ(wrong, 0u) << "pixels whose 8-8-8 components differ";

  // A point of the window lands on the picture pixel under it (scale 1 here).
  int32_t x16 = 0, y16 = 0;
  // With the picture filling the output at origin 0 and window and output sizes equal, the point
  // becomes ((5 + 0.5) - 0) * cols / cols = 5.5 pixels, rounded in subpixels.
  present_picture_point(5, 7, &x16, &y16);
  EXPECT_EQ(x16, 5 * kMouseSubpixels + kMouseSubpixels / 2);
  EXPECT_EQ(y16, 7 * kMouseSubpixels + kMouseSubpixels / 2);

  // Depth 24 and zero columns fail the mode check. The old texture was already destroyed at the
  // start of present_open.
  EXPECT_EQ(present_open(window, cols, rows, 24), PresentError::mode);
  EXPECT_EQ(present_open(window, 0, rows, 8), PresentError::mode);
  present_close();
  destroy_window(window);
  // present_close and destroy_window both release the presenter, so with the texture null
  // present_frame returns false.
  EXPECT_FALSE(present_frame(indices.data(), palette));
}

}  // namespace
