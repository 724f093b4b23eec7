// A stand-in for the renderer's loader-facing operations that records every
// call, so tests can check what the loader asks of the renderer.
#pragma once

#include <string>
#include <vector>

#include "render/render.h"

struct RecordingRenderer {
  std::vector<std::string> calls;  // "SetSource 64x32", "SetRenderMode 1", ...
  const void* source = nullptr;
  PanoramaInfo info;
  uint8_t view_result = 0;  // what ZRXSetViewAngles answers
  uint8_t mode_result = 0;  // what ZRXSetRenderMode answers
};
extern RecordingRenderer recording;
