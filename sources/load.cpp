// Loading by file type: the extension picks the reader, the picture is
// converted into the renderer's source format for the display depth the
// caller gives (palette indices through the quantiser, RGB 5-5-5 words or XRGB
// words) and handed to the renderer with its render mode, field of view and
// initial view; the view is handed back for the caller to keep.
#include <strings.h>

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "platform/report.h"
#include "qtvr/qtvr.h"
#include "sources/photo_read.h"
#include "sources/sources.h"

PanoramaInfo panorama_info;
void* source_pixels = nullptr;

namespace {

// The storage behind source_pixels: one of the three is in use.
struct SourcePicture {
  std::vector<uint8_t> indices;
  std::vector<uint16_t> words;
  std::vector<uint32_t> xrgb;
};
SourcePicture source;

// Makes the picture the source, frees the earlier one and hands the picture
// to the renderer (its result is the caller's to judge later).
void install(SourcePicture picture) {
  std::swap(source, picture);
  source_pixels = !source.indices.empty() ? static_cast<void*>(source.indices.data())
                  : !source.xrgb.empty()  ? static_cast<void*>(source.xrgb.data())
                                          : static_cast<void*>(source.words.data());
  ZRXSetSource(source_pixels, panorama_info);
}

// Sizes the one buffer of picture that depth asks for. false after "Out of memory".
bool allocate(SourcePicture* picture, int32_t depth, int64_t count) {
  try {
    if (depth == 8) {
      picture->indices.resize(static_cast<size_t>(count));
    } else if (depth == 32) {
      picture->xrgb.resize(static_cast<size_t>(count));
    } else {
      picture->words.resize(static_cast<size_t>(count));
    }
  } catch (const std::bad_alloc&) {
    error_box("Out of memory");
    return false;
  }
  return true;
}

// Converts count RGB pixels (stride 3 or 4) for the display depth and makes
// them the source picture. The new picture is complete before the old one is
// let go, so the renderer never holds a freed picture. 0 after "Out of
// memory", kLoadFatal when that came from the quantiser.
int install_rgb(const uint8_t* rgb, int64_t count, int stride, int32_t depth, uint8_t* palette) {
  SourcePicture picture;
  if (!allocate(&picture, depth, count)) return 0;
  if (depth == 8) {
    if (!convert_to_indices(rgb, count, stride, palette, picture.indices.data())) return kLoadFatal;
  } else if (depth == 32) {
    convert_to_xrgb(rgb, count, stride, picture.xrgb.data());
  } else {
    convert_to_555(rgb, count, stride, picture.words.data());
  }
  install(std::move(picture));
  return 1;
}

using RgbReader = int (*)(const char*, PanoramaInfo*, std::vector<uint8_t>*);

int load_rgb(RgbReader read, const char* path, const LoadSettings& settings, uint8_t* palette) {
  std::vector<uint8_t> rgb;
  if (!read(path, &panorama_info, &rgb)) return 0;
  return install_rgb(rgb.data(), int64_t{panorama_info.width} * panorama_info.height, 3,
                     load_depth(settings, panorama_info), palette);
}

}  // namespace

bool opens_in_exact_view(const PanoramaInfo& info) {
  return info.equirectangular || info.width > kMaxSourceSide || info.height > kMaxSourceSide;
}

int32_t load_depth(const LoadSettings& settings, const PanoramaInfo& info) {
  return opens_in_exact_view(info) && settings.exact_depth != 0 ? settings.exact_depth
                                                                : settings.display_depth;
}

int load_ppm(const char* path, const LoadSettings& settings, uint8_t* palette) {
  return load_rgb(ppm_read, path, settings, palette);
}

int load_zrj(const char* path, const LoadSettings& settings, uint8_t* palette) {
  return load_rgb(jpg_read, path, settings, palette);
}

int load_zrx(const char* path, const LoadSettings& settings, uint8_t* palette) {
  SourcePicture picture;
  if (!zrx_read(path, &panorama_info, palette, &picture.indices)) return 0;
  const int32_t depth = load_depth(settings, panorama_info);
  if (depth == 8) {
    install(std::move(picture));  // the file's indices are the source as they stand
    return 1;
  }
  const std::vector<uint8_t> indices = std::move(picture.indices);
  picture = SourcePicture();
  if (!allocate(&picture, depth, static_cast<int64_t>(indices.size()))) return 0;
  if (depth == 32) {
    convert_indices_to_xrgb(indices.data(), static_cast<int64_t>(indices.size()), palette,
                            picture.xrgb.data());
  } else {
    convert_indices_to_555(indices.data(), static_cast<int64_t>(indices.size()), palette,
                           picture.words.data());
  }
  install(std::move(picture));
  return 1;
}

int load_mov(const char* path, const LoadSettings& settings, uint8_t* palette) {
  int32_t height = 0, width = 0;
  std::vector<uint8_t> rgb0;
  if (QtError error = QtError::none; !qt_read(path, &height, &width, &rgb0, &error)) {
    // A movie that broke down while being read ends the program at once,
    // without "Could not load file": the caller's to do.
    return qt_error_is_breakdown(error) ? kLoadFatal : 0;
  }
  // The movie reader's own checks are trusted only as far as this: the
  // buffer must hold the picture it describes, within the renderer's limits.
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
      rgb0.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    error_box(
        "Picture size %d x %d in QuickTime movie %s is not supported\n(width and height must be 1 "
        "to %d)",
        width, height, path, kMaxPictureSide);
    return 0;
  }
  panorama_info.height = height;
  panorama_info.width = width;
  panorama_info.cylinder = 1;
  panorama_info.viewdir[0] = 0;
  panorama_info.viewdir[1] = 0;
  panorama_info.viewdir[2] = 1.0f;
  // A movie has no header: nothing of an earlier picture's projection stays.
  panorama_info.equirectangular = 0;
  panorama_info.full_width = panorama_info.full_height = 0;
  panorama_info.crop_left = panorama_info.crop_top = 0;
  return install_rgb(rgb0.data(), int64_t{width} * height, 4, load_depth(settings, panorama_info),
                     palette);
}

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

// After a picture is installed: its render mode, field of view and first view.
int start_panorama(const LoadSettings& settings, StartView view, StartView* start) {
  view.display_depth = load_depth(settings, panorama_info);
  if (opens_in_exact_view(panorama_info)) {
    // The exact mode is the one projection that maps the whole sphere, and
    // the one that draws pictures over 4096 on a side.
    view.mode = RENDER_EXACT;
    ZRXSetRenderMode(view.mode);
  } else {
    view.mode = panorama_info.lensangle > 0.5f ? RENDER_ROWS : RENDER_GRID;
    ZRXSetRenderMode(view.mode);
    if (panorama_info.cylinder) {
      view.mode = RENDER_CYLINDER;
      ZRXSetRenderMode(view.mode);
    }
  }
  float hfov = settings.hfov, vfov = settings.vfov;
  if (view.hfov > 0 && view.hfov < 180) {
    // The picture's own angle; the vertical one keeps the caller's shape.
    const double shape = std::tan(settings.vfov * kRadiansPerDegree / 2) /
                         std::tan(settings.hfov * kRadiansPerDegree / 2);
    hfov = view.hfov;
    vfov = static_cast<float>(2 * std::atan(std::tan(hfov * kRadiansPerDegree / 2) * shape) /
                              kRadiansPerDegree);
    view.vfov = vfov;
  } else {
    view.hfov = 0;
  }
  ZRXSetFieldOfView(hfov, vfov);
  *start = view;
  if (ZRXSetViewAngles(view.tilt, view.pan, view.roll) != 0) {
    error_box("View out of range at view direction 0,0,1");
    return kLoadFatal;
  }
  return 0;
}

}  // namespace

int load_photo(const char* path, const LoadSettings& settings, uint8_t* palette, StartView* start) {
  Photo photo;
  if (!photo_read(path, &photo)) return 0;
  const PhotoDescription description = describe_photo(path, photo);
  if (!description.equirectangular) {
    error_box("%s", photo_not_described_message(path, photo.width, photo.height).c_str());
    return 0;
  }
  // A photo has no header: every field but its size and projection is the default.
  panorama_info = PanoramaInfo{};
  panorama_info.width = photo.width;
  panorama_info.height = photo.height;
  panorama_info.equirectangular = 1;
  panorama_info.full_width = description.full_width;
  panorama_info.full_height = description.full_height;
  panorama_info.crop_left = description.crop_left;
  panorama_info.crop_top = description.crop_top;
  if (description.has_start_view) {
    start->pan = description.pan;
    start->tilt = description.tilt;
    start->hfov = description.hfov;
  }
  const int64_t count = int64_t{photo.width} * photo.height;
  return install_rgb(photo.pixels.data(), count, 3, load_depth(settings, panorama_info), palette);
}

int load_panorama(const char* path, const LoadSettings& settings, uint8_t* palette,
                  StartView* start) {
  StartView view;
  // JPEG and PNG pictures go by their last extension; every other name keeps
  // the first-dot rule below.
  if (photo_kind_of(path) != PhotoKind::none) {
    const int ok = load_photo(path, settings, palette, &view);
    if (ok == kLoadFatal) return kLoadFatal;
    if (!ok) return kLoadFailed;
    return start_panorama(settings, view, start);
  }
  const char* ext = file_kind_of(path);
  if (!ext) {
    error_box("File must be .PPM, .ZRX, .ZRJ, or .MOV");
    return kLoadFailed;
  }
  int ok;
  if (strncasecmp(ext, "ppm", 3) == 0) {
    ok = load_ppm(path, settings, palette);
  } else if (strncasecmp(ext, "zrx", 3) == 0) {
    ok = load_zrx(path, settings, palette);
  } else if (strncasecmp(ext, "zrj", 3) == 0) {
    ok = load_zrj(path, settings, palette);
  } else if (strncasecmp(ext, "mov", 3) == 0) {
    ok = load_mov(path, settings, palette);
  } else {
    error_box("File must be .PPM .ZRX, .ZRJ or .MOV");
    return kLoadFailed;
  }
  if (ok == kLoadFatal) return kLoadFatal;
  if (!ok) return kLoadFailed;
  return start_panorama(settings, view, start);
}
