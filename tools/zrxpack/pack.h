// zrxpack's pieces, a library so that tests and the benchmark write panorama
// files exactly as the tool does: the panorama writers, the synthetic scene
// and reading any supported input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render/render.h"
#include "sources/sources.h"

// A picture with its description, as read or drawn.
struct PackPicture {
  PanoramaInfo info;
  std::vector<PanoramaLink> links;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows from the top
  // A ZRX input also keeps its own indices and palette, so ZRX to ZRX copies
  // them unchanged instead of quantising again.
  std::vector<uint8_t> indices;
  std::vector<uint8_t> palette;  // 768 bytes when indices are kept
  // A JPEG or PNG without photo-sphere metadata that is twice as wide as high:
  // a whole 360 x 180 degree panorama unless the options describe it otherwise.
  bool equirectangular_by_shape = false;
};

// Reads IN by its extension (case ignored): .ppm/.pnm (a PPM panorama or a
// plain PPM picture), .zrx, .zrj, .mov, or .jpg/.jpeg/.png (a picture,
// described by its photo-sphere metadata when it has them, else by default). 1, or 0 after a
// message; -1 after a movie broke down while being read (the program ends with status 255, as the
// viewer does).
int pack_read(const char* path, PackPicture* picture);

// The keyword lines of a header, from the description and links: every field
// with its exact value (shortest text that reads back to the same float), then
// "cylinder" and "uncompressed" when set. False after a message when a line
// would not fit the 99 characters a header line holds.
bool header_lines(const PanoramaInfo& info, const std::vector<PanoramaLink>& links,
                  bool uncompressed, std::vector<std::string>* lines);

// Run-length pairs (run 1..255, index) over count indices, running on across
// row ends.
std::vector<uint8_t> rle_encode(const uint8_t* indices, int64_t count);

// The writers: 1, or 0 after a message. zrx quantises rgb (entries 10..245)
// unless the picture keeps indices.
int write_ppm(const char* path, const PackPicture& picture);
int write_zrx(const char* path, const PackPicture& picture, bool uncompressed);
int write_zrj(const char* path, const PackPicture& picture, int quality);
// Compresses width x height RGB pixels into the open file as a JPEG of the
// given quality; false after "PROGRAM: JPEG error writing PATH: ...".
bool compress_jpeg(FILE* file, const char* path, int32_t width, int32_t height, const uint8_t* rgb,
                   int quality, const char* program);
// By the extension of path: .zrx, .zrj or .ppm.
int write_panorama(const char* path, const PackPicture& picture, bool uncompressed, int quality);

// The synthetic scene: a sky gradient with latitude and longitude lines, a
// ground grid, and a coloured disc with its letter at each compass point
// (north ahead along +z: red N; east to the right: yellow E; south: magenta S;
// west: orange W), drawn into a fisheye picture or a cylindrical strip with
// its exact geometry in the description, or a full 360 x 180 degree
// equirectangular panorama (straight ahead at the picture's centre, turning
// right to larger columns, up to smaller rows; pixel centres at integer
// positions).
enum class SyntheticKind { FISHEYE, WIDE_FISHEYE, CYLINDER, EQUIRECTANGULAR };
bool synthetic_kind(const char* name, SyntheticKind* kind);
// Default size: 1024 x 1024 for the fisheyes, 2048 x 1024 for the cylinder and
// the equirectangular panorama.
void synthetic_default_size(SyntheticKind kind, int* width, int* height);
void synthetic_panorama(SyntheticKind kind, int width, int height, PackPicture* picture);
// The scene's colour in a world direction (x right, y up, z ahead; any length).
void scene_colour(const float direction[3], uint8_t rgb[3]);
