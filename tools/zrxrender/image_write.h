// Writes an RGB picture (3 bytes a pixel, rows from the top) in the format its
// path names: .png (8 bits a channel), .ppm (binary P6) or .jpg/.jpeg (JPEG of
// the given quality), case ignored. 1, or 0 after a message.
#pragma once

#include <cstdint>
#include <vector>

enum class ImageFormat { NONE, PNG, PPM, JPEG };

// The format a path asks for; NONE for any other name (refused before work is done).
ImageFormat image_format_of(const char* path);

int write_rgb_image(const char* path, int width, int height, const std::vector<uint8_t>& rgb,
                    int quality = 90);
