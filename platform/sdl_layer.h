// Inside the SDL layer: what its two halves (window and messages, presenter)
// share, and the one function that turns SDL events into the player's
// messages (exposed here for its tests).
#pragma once

#include <SDL.h>

#include "platform/platform.h"

// Turns one SDL event into the message the window procedure gets. Returns
// false for events the player has no message for.
bool map_sdl_event(const SDL_Event& event, Message& msg);

// The virtual-key code of a key (0 when the player has none for it). Keypad
// digits give VK_NUMPAD0 + digit with NumLock on, and the cursor keys they
// carry with NumLock off, as a PC keyboard does.
uint32_t virtual_key(SDL_Keycode key, SDL_Scancode scancode, uint16_t modifiers);

// The window's SDL handle, or null when there is none.
SDL_Window* sdl_window();
// Creates the presenter's renderer for the new, still hidden window. An
// OpenGL renderer makes SDL build the window anew; done later, that would drop
// every event already sent to the first window (keys pressed while the
// panorama loads). Failing here is not final: present_open tries again.
void present_prepare();
// Turns a point in window pixels into the presented picture's pixels, in
// 1/16 pixel (see mouse_lparam). Before the presenter is open: the window's
// own pixels.
void present_picture_point(int window_x, int window_y, int32_t* x16, int32_t* y16);
// Whether the window is to be full screen (the presenter follows it).
bool fullscreen_wanted();
// Drops the presenter's renderer and texture without giving anything back
// (the window is about to go).
void present_release();
