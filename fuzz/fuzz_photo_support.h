// The checks shared by the JPEG and PNG picture targets.
#pragma once

#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "sources/photo_read.h"

// A description must place the picture inside its panorama.
inline void fuzz_check_description(const Photo& photo, const PhotoDescription& d) {
  if (d.full_width != 0 || d.full_height != 0 || d.crop_left != 0 || d.crop_top != 0) {
    if (!d.equirectangular || d.crop_left < 0 || d.crop_top < 0 ||
        int64_t{d.crop_left} + photo.width > d.full_width ||
        int64_t{d.crop_top} + photo.height > d.full_height)
      std::abort();
  }
  if (!(d.pan >= -180 && d.pan < 180 && d.tilt >= -90 && d.tilt <= 90 && d.hfov >= 0 &&
        d.hfov < 180))
    std::abort();
}

// Reads the input as a picture of the given kind. A failure must give exactly
// one message and hand nothing out; a success hands out exactly width x height
// RGB pixels within the limits, and no message.
inline void fuzz_photo(const uint8_t* data, size_t size, PhotoKind kind, const char* name) {
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  FuzzFile file = fuzz_memory_file(data, size);
  if (!file) std::abort();
  Photo photo;
  const int ok = photo_read_file(file.get(), name, kind, &photo);
  if (!ok) {
    if (capture.messages().size() != 1 || !photo.pixels.empty()) std::abort();
    return;
  }
  if (!capture.messages().empty() || photo.width < 1 || photo.height < 1 ||
      photo.width > kMaxPhotoWidth || photo.height > kMaxPhotoHeight ||
      photo.pixels.size() != size_t(photo.width) * size_t(photo.height) * 3 ||
      photo.xmp.size() > kMaxXmpPacket)
    std::abort();
  fuzz_check_description(photo, describe_photo(name, photo));
}
