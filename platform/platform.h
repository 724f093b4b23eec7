// The desktop layer under the player: one window, its messages, a full-screen
// presenter for the display's back buffer, a message box and a millisecond
// clock. It is the only code that talks to SDL2; SDL types never leave it.
//
// The player is written against a message-driven window: events from the
// desktop become messages (create, destroy, close, activation, key-down,
// mouse, size, quit) that the player's window procedure handles, in the order
// they came.
#pragma once

#include <cstdint>

// ---- Messages --------------------------------------------------------------

enum : uint32_t {
  WM_CREATE = 0x0001,       // the window was created (sent from create_window)
  WM_DESTROY = 0x0002,      // the window is being destroyed
  WM_CLOSE = 0x0010,        // the user asked to close the window
  WM_QUIT = 0x0012,         // ends the message loop; wparam = exit code
  WM_ACTIVATEAPP = 0x001C,  // wparam 1: the program became active, 0: inactive
  WM_SIZE = 0x0005,         // the window's drawable area changed; lparam = size_lparam(w, h)
  WM_KEYDOWN = 0x0100,      // wparam = virtual-key code; sent again on key repeat
  WM_MOUSEMOVE = 0x0200,    // lparam = mouse_lparam(x, y); wparam 1 while the left button is down
  WM_LBUTTONDOWN = 0x0201,  // lparam = mouse_lparam(x, y)
  WM_LBUTTONUP = 0x0202,    // lparam = mouse_lparam(x, y)
  WM_MOUSEWHEEL = 0x020A,   // wparam = notches as a signed number, positive away from the user
};

// Mouse positions are in the presented picture's own pixels (what the
// renderer drew, whatever the window's scale and black bars), in 1/16 pixel:
// 0 is the left (top) edge of the first column (row). Outside the picture
// they go below 0 or beyond its size.
constexpr int32_t kMouseSubpixels = 16;
static_assert(sizeof(intptr_t) >= 8, "mouse positions take two 32-bit halves of lparam");
constexpr intptr_t mouse_lparam(int32_t x16, int32_t y16) {
  return intptr_t(uint64_t(uint32_t(y16)) << 32 | uint32_t(x16));
}
constexpr int32_t mouse_x(intptr_t lparam) {
  return int32_t(uint32_t(uint64_t(lparam)));
}
constexpr int32_t mouse_y(intptr_t lparam) {
  return int32_t(uint32_t(uint64_t(lparam) >> 32));
}
// Sizes in window pixels, width in the low half.
constexpr intptr_t size_lparam(int32_t width, int32_t height) {
  return mouse_lparam(width, height);
}
constexpr int32_t size_width(intptr_t lparam) {
  return mouse_x(lparam);
}
constexpr int32_t size_height(intptr_t lparam) {
  return mouse_y(lparam);
}

// Virtual-key codes of the keys the player knows (letters and digits are
// their upper-case ASCII codes, 'A'..'Z', '0'..'9').
enum : uint32_t {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_CLEAR = 0x0C,
  VK_RETURN = 0x0D,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_NUMPAD0 = 0x60,   // keypad digits with NumLock on: VK_NUMPAD0 + digit
  VK_ADD = 0x6B,       // keypad +
  VK_SUBTRACT = 0x6D,  // keypad -
  VK_F1 = 0x70,        // F1..F12: VK_F1 + n - 1
  VK_F11 = 0x7A,
  VK_OEM_PLUS = 0xBB,   // the '=' / '+' key of the main block
  VK_OEM_MINUS = 0xBD,  // the '-' key of the main block
};

struct Message {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

using WindowProc = intptr_t (*)(uint32_t message, uintptr_t wparam, intptr_t lparam);

// The one window. Opaque to the player; the layer keeps only one.
struct PlatformWindow;

// Whether there is a display to show a window on: DISPLAY or WAYLAND_DISPLAY
// is set, or SDL_VIDEODRIVER names a video driver explicitly. Without one a
// window would go to an invisible offscreen driver.
bool display_available();

// Opens the desktop connection and creates the window, then sends WM_CREATE to
// proc. Full screen (the default): borderless, covering the first screen
// (width x height at (0, 0) when the desktop cannot tell its size). Windowed: a resizable window of
// width x height with the desktop's frame. Null on failure; then
// platform_error() tells the desktop's reason.
PlatformWindow* create_window(const char* title, int width, int height, WindowProc proc,
                              bool windowed = false);
// Switches between full screen (the whole screen in the desktop's own mode) and
// the window, which gets back the size it had. Also chosen before the
// presenter opens: present_open follows it. Sends WM_SIZE when the drawable
// size changes.
void set_fullscreen(PlatformWindow* window, bool fullscreen);
bool is_fullscreen(const PlatformWindow* window);
// The size of the window's drawable area, and of the screen it is on (false
// when the desktop cannot tell).
bool window_size(const PlatformWindow* window, int* width, int* height);
bool screen_size(const PlatformWindow* window, int* width, int* height);
// Shows the window and asks for the input focus, so that it also becomes
// active on a bare X server without a window manager.
void show_window(PlatformWindow* window);
// Sends WM_DESTROY to the window procedure, then destroys the window (and its
// presenter). Nothing happens when the window is already gone.
void destroy_window(PlatformWindow* window);
void show_cursor(bool show);
// The desktop's last error text ("" when none).
const char* platform_error();

// True when a message waits; never blocks (reads the desktop's events first).
bool peek_message();
// Takes the next message, waiting for one if none is queued. Returns false for
// WM_QUIT (msg then holds it), true for every other message.
bool get_message(Message& msg);
// Hands the message to the window procedure and returns its result.
intptr_t dispatch_message(const Message& msg);
// Queues WM_QUIT with the given code behind the messages already waiting.
void post_quit_message(int code);
// The default handling of a message the window procedure did not handle:
// WM_CLOSE destroys the window; everything else is ignored (0).
intptr_t default_window_proc(uint32_t message, uintptr_t wparam, intptr_t lparam);

// ---- Full-screen presenter -------------------------------------------------

// Which step of opening the presenter failed.
enum class PresentError {
  none,
  renderer,    // no renderer for the window
  fullscreen,  // the window could not take the whole screen
  mode,        // the picture size or depth cannot be shown
  texture,     // no streaming texture of that size and format
};

// Makes the window cover the screen in the desktop's own mode (unless it was
// set to a window, see set_fullscreen) and prepares a streaming texture of
// cols x rows at depth 8 (palette indices), 16 (RGB 5-5-5) or 32 (XRGB
// 8-8-8-8, one 32-bit word 0x00RRGGBB per pixel). The picture is scaled to
// fill the screen or window with its aspect kept, black bars beside it.
// Opening again (a new size or depth) replaces the texture.
// Presents in step with the display refresh where the desktop offers it
// (the environment setting SDL_RENDER_VSYNC=0 turns that off).
PresentError present_open(PlatformWindow* window, int cols, int rows, int depth);
// Expands one frame (depth 8: through palette, 256 entries 0xAARRGGBB) into the
// texture in one pass, uploads it and presents it (depths 16 and 32 go up as
// they are; palette is not used). pixels holds rows x cols pixels back to
// back. Returns false when the presenter is not open.
bool present_frame(const void* pixels, const uint32_t* palette);
// Closes the presenter and gives the screen back to the desktop. When the
// environment names a file in ZRX_DUMP_FRAME, the last presented picture, read
// back from the screen, is first written there as a binary PPM (tests).
void present_close();

// The last presented picture as read back from the screen (RGB, 3 bytes per
// pixel, width x height); filled only while frame read-back is on. For tests.
struct PresentedFrame {
  int width = 0;
  int height = 0;
  const uint8_t* rgb = nullptr;
};
void present_set_read_back(bool on);
PresentedFrame present_last_frame();

// ---- Message box -----------------------------------------------------------

// Shows text in a modal box captioned "ZRX Error" with an OK button and a
// warning icon; returns when it is dismissed. Shown only when a display is
// there and message boxes are not suppressed: ZRX_NO_MESSAGE_BOX=1, or
// SDL_VIDEODRIVER set to "offscreen" or "dummy" (tests and automation, where a
// modal box would wait forever). The text has always gone to standard error.
void platform_message_box(const char* text);

// ---- Clock -----------------------------------------------------------------

// Milliseconds of the monotonic clock, cut to 32 bits: it wraps after 49.7
// days, and the difference of two readings stays right across the wrap when
// taken in 32-bit unsigned arithmetic.
uint32_t time_get_time();
