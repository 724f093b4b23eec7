// The window, its message queue and the mapping of SDL events to messages.
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/sdl_layer.h"

struct PlatformWindow {
  SDL_Window* sdl = nullptr;
  WindowProc proc = nullptr;
};

namespace {

struct WindowState {
  PlatformWindow window;
  bool video_up = false;
  bool fullscreen = true;  // what the window is to be; the presenter follows it
  int windowed_width = 0;  // the window's size to go back to from full screen
  int windowed_height = 0;
  std::deque<Message> queue;  // messages taken from SDL or posted, oldest first
};
WindowState state;

// Key bindings as data: SDL key to virtual-key code.
struct KeyCode {
  SDL_Keycode key;
  uint32_t vk;
};
constexpr KeyCode key_codes[] = {
    {SDLK_ESCAPE, VK_ESCAPE},
    {SDLK_SPACE, VK_SPACE},
    {SDLK_RETURN, VK_RETURN},
    {SDLK_BACKSPACE, VK_BACK},
    {SDLK_TAB, VK_TAB},
    {SDLK_LEFT, VK_LEFT},
    {SDLK_UP, VK_UP},
    {SDLK_RIGHT, VK_RIGHT},
    {SDLK_DOWN, VK_DOWN},
    {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},
    {SDLK_HOME, VK_HOME},
    {SDLK_END, VK_END},
    {SDLK_INSERT, VK_INSERT},
    {SDLK_DELETE, VK_DELETE},
    // '+' comes as the '=' key with Shift on most layouts, as its own key on others.
    {SDLK_EQUALS, VK_OEM_PLUS},
    {SDLK_PLUS, VK_OEM_PLUS},
    {SDLK_MINUS, VK_OEM_MINUS},
    {SDLK_KP_PLUS, VK_ADD},
    {SDLK_KP_MINUS, VK_SUBTRACT},
};

// Keypad keys with NumLock off act as the cursor keys printed on them.
constexpr uint32_t keypad_without_numlock[10] = {
    VK_INSERT, VK_END, VK_DOWN, VK_NEXT, VK_LEFT, VK_CLEAR, VK_RIGHT, VK_HOME, VK_UP, VK_PRIOR,
};

int keypad_digit(SDL_Scancode scancode) {
  if (scancode == SDL_SCANCODE_KP_0) return 0;
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
    return 1 + (scancode - SDL_SCANCODE_KP_1);
  return -1;
}

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

uint32_t virtual_key(SDL_Keycode key, SDL_Scancode scancode, uint16_t modifiers) {
  const int digit = keypad_digit(scancode);
  if (digit >= 0)
    return (modifiers & KMOD_NUM) ? VK_NUMPAD0 + uint32_t(digit) : keypad_without_numlock[digit];
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + uint32_t(key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + uint32_t(key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + uint32_t(key - SDLK_F1);
  for (const KeyCode& k : key_codes)
    if (k.key == key) return k.vk;
  return 0;
}

namespace {

intptr_t picture_point(int x, int y) {
  int32_t x16 = 0, y16 = 0;
  present_picture_point(x, y, &x16, &y16);
  return mouse_lparam(x16, y16);
}

}  // namespace

bool map_sdl_event(const SDL_Event& event, Message& msg) {
  msg = Message{};
  switch (event.type) {
    case SDL_MOUSEMOTION:
      msg.message = WM_MOUSEMOVE;
      msg.wparam = (event.motion.state & SDL_BUTTON_LMASK) ? 1 : 0;
      msg.lparam = picture_point(event.motion.x, event.motion.y);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT) return false;
      msg.message = event.type == SDL_MOUSEBUTTONDOWN ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      msg.lparam = picture_point(event.button.x, event.button.y);
      return true;
    case SDL_MOUSEWHEEL: {
      int notches = event.wheel.y;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      if (notches == 0) return false;
      msg.message = WM_MOUSEWHEEL;
      msg.wparam = uintptr_t(intptr_t(notches));
      return true;
    }
    case SDL_KEYDOWN: {
      // Held keys repeat as further key-downs, as the player expects.
      const SDL_Keysym& k = event.key.keysym;
      const uint32_t vk = virtual_key(k.sym, k.scancode, k.mod);
      if (vk == 0) return false;
      msg.message = WM_KEYDOWN;
      msg.wparam = vk;
      return true;
    }
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_RESTORED:
          msg.message = WM_ACTIVATEAPP;
          msg.wparam = 1;
          return true;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          msg.message = WM_ACTIVATEAPP;
          msg.wparam = 0;
          return true;
        case SDL_WINDOWEVENT_CLOSE:
          msg.message = WM_CLOSE;
          return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          msg.message = WM_SIZE;
          msg.lparam = size_lparam(event.window.data1, event.window.data2);
          return true;
        default:
          return false;
      }
    case SDL_QUIT:  // a termination signal: end as if the window were closed
      msg.message = WM_CLOSE;
      return true;
    default:
      return false;
  }
}

SDL_Window* sdl_window() {
  return state.window.sdl;
}

const char* platform_error() {
  return SDL_GetError();
}

bool display_available() {
  return env_set("SDL_VIDEODRIVER") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

bool fullscreen_wanted() {
  return state.fullscreen;
}

PlatformWindow* create_window(const char* title, int width, int height, WindowProc proc,
                              bool windowed) {
  if (!state.video_up) {
    // Closing the window goes through WM_CLOSE; SDL must not add a quit event.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    state.video_up = true;
  }
  SDL_Window* sdl = nullptr;
  if (windowed) {
    sdl = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                           SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  } else {
    // Full screen: cover the first screen from the start, so that no frame
    // lands in a window the desktop has yet to make larger.
    SDL_Rect screen{0, 0, width, height};
    if (SDL_GetDisplayBounds(0, &screen) != 0) screen = SDL_Rect{0, 0, width, height};
    sdl = SDL_CreateWindow(title, screen.x, screen.y, screen.w, screen.h,
                           SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  }
  if (!sdl) return nullptr;
  state.window = PlatformWindow{sdl, proc};
  state.fullscreen = !windowed;
  state.windowed_width = windowed ? width : 1024;
  state.windowed_height = windowed ? height : 768;
  state.queue.clear();
  present_prepare();
  if (proc) proc(WM_CREATE, 0, 0);
  return &state.window;
}

void show_window(PlatformWindow* window) {
  if (!window || !window->sdl) return;
  SDL_ShowWindow(window->sdl);
  SDL_RaiseWindow(window->sdl);
  // Without a window manager nobody hands out the focus: take it, so that
  // the keys reach the window and it reports itself active.
  SDL_SetWindowInputFocus(window->sdl);
}

void destroy_window(PlatformWindow* window) {
  if (!window || !window->sdl) return;
  if (window->proc) window->proc(WM_DESTROY, 0, 0);
  present_release();
  SDL_DestroyWindow(window->sdl);
  window->sdl = nullptr;
}

void set_fullscreen(PlatformWindow* window, bool fullscreen) {
  if (!window || !window->sdl || fullscreen == state.fullscreen) return;
  state.fullscreen = fullscreen;
  SDL_Window* sdl = window->sdl;
  if (fullscreen) {
    SDL_GetWindowSize(sdl, &state.windowed_width, &state.windowed_height);
    // Cover the screen first as a plain borderless window: on a bare X server
    // no window manager acts on the full-screen request.
    SDL_SetWindowBordered(sdl, SDL_FALSE);
    SDL_Rect screen{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(sdl), &screen) == 0) {
      SDL_SetWindowPosition(sdl, screen.x, screen.y);
      SDL_SetWindowSize(sdl, screen.w, screen.h);
    }
    SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_SetWindowFullscreen(sdl, 0);
    SDL_SetWindowBordered(sdl, SDL_TRUE);
    SDL_SetWindowResizable(sdl, SDL_TRUE);
    SDL_SetWindowSize(sdl, state.windowed_width, state.windowed_height);
    SDL_SetWindowPosition(sdl, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  // Keep the focus, which a bare X server does not hand back by itself.
  SDL_RaiseWindow(sdl);
  SDL_SetWindowInputFocus(sdl);
}

bool is_fullscreen(const PlatformWindow* window) {
  return window && window->sdl && state.fullscreen;
}

bool window_size(const PlatformWindow* window, int* width, int* height) {
  if (!window || !window->sdl) return false;
  SDL_GetWindowSize(window->sdl, width, height);
  return *width > 0 && *height > 0;
}

bool screen_size(const PlatformWindow* window, int* width, int* height) {
  if (!window || !window->sdl) return false;
  SDL_Rect screen{};
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window->sdl), &screen) != 0) return false;
  *width = screen.w;
  *height = screen.h;
  return screen.w > 0 && screen.h > 0;
}

void show_cursor(bool show) {
  if (state.video_up) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool peek_message() {
  if (state.queue.empty() && state.video_up) {
    SDL_Event event;
    Message msg;
    while (SDL_PollEvent(&event))
      if (map_sdl_event(event, msg)) state.queue.push_back(msg);
  }
  return !state.queue.empty();
}

bool get_message(Message& msg) {
  while (!peek_message()) {
    if (!state.video_up) {  // nothing can ever arrive: end the loop
      post_quit_message(0);
      break;
    }
    SDL_WaitEventTimeout(nullptr, 100);
  }
  msg = state.queue.front();
  state.queue.pop_front();
  return msg.message != WM_QUIT;
}

intptr_t dispatch_message(const Message& msg) {
  if (!state.window.proc) return default_window_proc(msg.message, msg.wparam, msg.lparam);
  return state.window.proc(msg.message, msg.wparam, msg.lparam);
}

void post_quit_message(int code) {
  Message quit;
  quit.message = WM_QUIT;
  quit.wparam = uintptr_t(intptr_t(code));
  state.queue.push_back(quit);
}

intptr_t default_window_proc(uint32_t message, uintptr_t, intptr_t) {
  if (message == WM_CLOSE) destroy_window(&state.window);
  return 0;
}

void platform_message_box(const char* text) {
  if (env_set("ZRX_NO_MESSAGE_BOX")) return;
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"))
    if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) return;
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return;
  // The box belongs to the full-screen window when there is one, so that it
  // stays in front of it; the cursor comes back to press OK.
  if (state.video_up) SDL_ShowCursor(SDL_ENABLE);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "ZRX Error", text, state.window.sdl);
}
