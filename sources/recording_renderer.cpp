/*
 * Stands in for the renderer's loader-facing calls. Each call appends a line to the global
 * recording.calls in call order. SetSource also keeps the pixel pointer and a copy of info, and
 * two calls answer with results a test sets beforehand.
 */
#include "sources/recording_renderer.h"

#include <cstdio>

RecordingRenderer recording;

uint8_t ZRXSetSource(const void* pixels, const PanoramaInfo& info) {
  recording.source = pixels;
  recording.info = info;
  recording.calls.push_back("SetSource " + std::to_string(info.width) + "x" +
                            std::to_string(info.height));
  return 0;
}

uint8_t ZRXSetRenderMode(uint8_t mode) {
  recording.calls.push_back("SetRenderMode " + std::to_string(mode));
  return recording.mode_result;
}

uint8_t ZRXSetFieldOfView(float hfov, float vfov) {
  char text[64];
  // %g drops trailing zeros, so 50 and 37.5 give "SetFieldOfView 50 37.5".
  std::snprintf(text, sizeof text, "SetFieldOfView %g %g", hfov, vfov);
  recording.calls.push_back(text);
  return 0;
}

uint8_t ZRXSetViewAngles(float tilt, float pan, float roll) {
  char text[64];
  std::snprintf(text, sizeof text, "SetViewAngles %g %g %g", tilt, pan, roll);
  recording.calls.push_back(text);
  return recording.view_result;
}
