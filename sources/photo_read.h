// Ordinary pictures as panoramas: JPEG (.jpg, .jpeg) through libjpeg-turbo and
// PNG (.png) through libpng, decoded to 24-bit RGB with their XMP packet, and
// what the picture is as a panorama (its photo-sphere metadata, or the 2:1 rule).
//
// Like the other readers, photo_read answers 1 on success and 0 after one
// failure message through error_box naming the file; on failure nothing is
// handed out and nothing is left allocated (the libraries' fatal errors jump
// back through setjmp and every buffer is freed on the way out). Sizes are
// checked from the file's header before any picture buffer is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sources/xmp.h"

// The largest picture handed out: the exact view's source limit. A JPEG beyond
// it is decoded at 1/2, 1/4 or 1/8 scale (libjpeg-turbo scales while it
// decodes) with a line on standard error; a PNG beyond it is refused.
constexpr int32_t kMaxPhotoWidth = 16384;
constexpr int32_t kMaxPhotoHeight = 8192;

// Memory libjpeg may use for its own work (progressive coefficients, tables):
// a 16384 x 8192 progressive colour picture needs about 800 MB of coefficients
// at full scale; a header asking for more is refused, not swapped or thrashed.
constexpr long kMaxJpegWorkMemory = 1100L << 20;

enum class PhotoKind : uint8_t { none, jpeg, png };

// The kind named by the extension after the last dot of the file name (not of
// a directory), case ignored: "jpg"/"jpeg" or "png"; none otherwise.
PhotoKind photo_kind_of(const char* path);

struct Photo {
  int32_t width = 0, height = 0;            // as decoded (after any scaling)
  std::vector<uint8_t> pixels;              // RGB, 3 bytes a pixel, rows from the top
  std::string xmp;                          // the XMP packet (empty when the file has none)
  int32_t file_width = 0, file_height = 0;  // the picture's size in the file
  int32_t scale_denominator = 1;            // 1, 2, 4 or 8: decoded at 1/scale_denominator
};

// Reads the picture at path (its kind from photo_kind_of). 1, or 0 after one
// message ("<name>: can't open ..." when it cannot be opened, a message for
// every other kind). photo is replaced only on success.
int photo_read(const char* path, Photo* photo);

// The same on a file open at its first byte (fmemopen in tests and fuzzers);
// name is used in messages. The file is not closed. A PNG's XMP packet is
// looked for only in a file that can seek (not in a pipe).
int photo_read_file(FILE* file, const char* name, PhotoKind kind, Photo* photo);

// ---------------------------------------------------------------------------
// What the picture is
// ---------------------------------------------------------------------------

struct PhotoDescription {
  // An equirectangular (360 x 180 degree) panorama; false: not described.
  bool equirectangular = false;
  bool from_metadata = false;  // described by the photo-sphere XMP (else by the 2:1 rule)
  // The whole panorama's size and where the picture sits in it, in the
  // decoded picture's pixels; all 0 when the picture is the whole panorama.
  int32_t full_width = 0, full_height = 0, crop_left = 0, crop_top = 0;
  // The view to start from, degrees: pan to the right of the panorama's
  // centre, tilt positive looking down; hfov 0 keeps the caller's own.
  bool has_start_view = false;
  float pan = 0, tilt = 0, hfov = 0;
};

// In this order: the photo-sphere metadata (ProjectionType equirectangular;
// crop values scaled by the ratio of the decoded size to
// CroppedAreaImageWidth/HeightPixels, so a resized or scaled-down picture
// keeps its place in the panorama); else a picture exactly twice as wide as
// high is a full panorama; else it is not described. Metadata that contradict
// the picture (a crop outside the panorama, a panorama smaller than the
// picture) are set aside with a line on standard error naming the file, and
// the 2:1 rule decides. Start view: pan = InitialViewHeading - PoseHeading
// (0 when absent), tilt = -InitialViewPitch, hfov = InitialHorizontalFOV.
PhotoDescription describe_photo(const char* name, const Photo& photo);

// The message for a picture that is not described, shared by every program:
// names the file and says how to describe it.
std::string photo_not_described_message(const char* name, int32_t width, int32_t height);
