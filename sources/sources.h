// Panorama sources: header keywords, line reader, PPM, ZRX and ZRJ readers,
// loading by file type, and the colour quantiser.
//
// (Skeleton of the contract: the sources' owner completes this header. Before writing code, read
// /work/TEAM_RULES.md, the rules of this shared checkout, and delete this note.)
#pragma once

#include <cstdint>

#include "render/render.h"

// The one process-wide description of the loaded panorama.
extern PanoramaInfo panorama_info;

// Loads the panorama named by path, converts it for display_depth, installs it
// in the renderer with its render mode, field of view and initial view.
// palette: the caller's 768-byte colour table (256 red, 256 green, 256 blue).
// Returns 0 when loaded, -1 after a failure message.
int load_panorama(const char* path, uint8_t* palette);
