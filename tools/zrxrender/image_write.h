// Writes an RGB picture (3 bytes a pixel, rows from the top) as PNG when the
// path ends in .png (any case), otherwise as binary PPM (P6). 1, or 0 after a
// message.
#pragma once

#include <cstdint>
#include <vector>

int write_rgb_image(const char* path, int width, int height, const std::vector<uint8_t>& rgb);
