// Loading by file type: the extension picks the reader, the picture is
// converted into the renderer's source format for the display depth (palette
// indices through the quantiser, or RGB 5-5-5 words) and handed to the
// renderer with its render mode, field of view and initial view.
#include <strings.h>

#include <cstring>
#include <new>
#include <utility>

#include "platform/report.h"
#include "qtvr/qtvr.h"
#include "shell/view_state.h"
#include "sources/sources.h"

PanoramaInfo panorama_info;
void* source_pixels = nullptr;

namespace {

// The storage behind source_pixels: one of the two is in use.
std::vector<uint8_t> source_indices;
std::vector<uint16_t> source_words;

// Makes one of the two the source picture, frees the earlier one and hands
// the picture to the renderer (its result is the caller's to judge later).
void install(std::vector<uint8_t> indices, std::vector<uint16_t> words) {
  source_indices.swap(indices);
  source_words.swap(words);
  source_pixels = source_indices.empty() ? static_cast<void*>(source_words.data())
                                         : static_cast<void*>(source_indices.data());
  ZRXSetSource(source_pixels, panorama_info);
}

// Converts count RGB pixels (stride 3 or 4) for the display depth and makes
// them the source picture. The new picture is complete before the old one is
// let go, so the renderer never holds a freed picture. 0 after "Out of memory".
int install_rgb(const uint8_t* rgb, int64_t count, int stride, uint8_t* palette) {
  std::vector<uint8_t> indices;
  std::vector<uint16_t> words;
  try {
    if (display_depth == 8) {
      indices.resize(static_cast<size_t>(count));
    } else {
      words.resize(static_cast<size_t>(count));
    }
  } catch (const std::bad_alloc&) {
    error_box("Out of memory");
    return 0;
  }
  if (display_depth == 8) {
    convert_to_indices(rgb, count, stride, palette, indices.data());
  } else {
    convert_to_555(rgb, count, stride, words.data());
  }
  install(std::move(indices), std::move(words));
  return 1;
}

using RgbReader = int (*)(const char*, int32_t*, int32_t*, float*, float*, float*, float*, float*,
                          float*, float*, float*, float*, uint8_t*, std::vector<uint8_t>*);

int load_rgb(RgbReader read, const char* path, uint8_t* palette) {
  PanoramaInfo& i = panorama_info;
  std::vector<uint8_t> rgb;
  if (!read(path, &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2], &i.uorigin,
            &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn, &i.cylinder, &rgb)) {
    return 0;
  }
  return install_rgb(rgb.data(), int64_t{i.width} * i.height, 3, palette);
}

}  // namespace

int load_ppm(const char* path, uint8_t* palette) {
  return load_rgb(ppm_read, path, palette);
}

int load_zrj(const char* path, uint8_t* palette) {
  return load_rgb(jpg_read, path, palette);
}

int load_zrx(const char* path, uint8_t* palette) {
  PanoramaInfo& i = panorama_info;
  std::vector<uint8_t> indices;
  if (!zrx_read(path, &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2], &i.uorigin,
                &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn, palette, &i.cylinder,
                &indices)) {
    return 0;
  }
  if (display_depth == 8) {
    install(std::move(indices), {});  // the file's indices are the source as they stand
    return 1;
  }
  std::vector<uint16_t> words;
  try {
    words.resize(indices.size());
  } catch (const std::bad_alloc&) {
    error_box("Out of memory");
    return 0;
  }
  convert_indices_to_555(indices.data(), static_cast<int64_t>(indices.size()), palette,
                         words.data());
  install({}, std::move(words));
  return 1;
}

int load_mov(const char* path, uint8_t* palette) {
  int32_t height = 0, width = 0;
  std::vector<uint8_t> rgb0;
  if (QtError error = QtError::none; !qt_read(path, &height, &width, &rgb0, &error)) {
    // A movie that broke down while being read has always ended the program
    // at once, without "Could not load file".
    if (qt_error_is_breakdown(error)) process_exit(-1);
    return 0;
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
  return install_rgb(rgb0.data(), int64_t{width} * height, 4, palette);
}

int load_panorama(const char* path, uint8_t* palette) {
  // The first dot of the file name decides; dots in directory names ("./a.ppm",
  // "../pictures/a.ppm", "my.dir/a.ppm") must not, or every relative path fails.
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strchr(slash ? slash + 1 : path, '.');
  if (!dot) {
    error_box("File must be .PPM, .ZRX, .ZRJ, or .MOV");
    return -1;
  }
  // Only the three characters after the dot count ("x.ppmx" is a PPM).
  const char* ext = dot + 1;
  int ok;
  if (strncasecmp(ext, "ppm", 3) == 0) {
    ok = load_ppm(path, palette);
  } else if (strncasecmp(ext, "zrx", 3) == 0) {
    ok = load_zrx(path, palette);
  } else if (strncasecmp(ext, "zrj", 3) == 0) {
    ok = load_zrj(path, palette);
  } else if (strncasecmp(ext, "mov", 3) == 0) {
    ok = load_mov(path, palette);
  } else {
    error_box("File must be .PPM .ZRX, .ZRJ or .MOV");
    return -1;
  }
  if (!ok) return -1;

  ZRXSetRenderMode(panorama_info.lensangle > 0.5f ? RENDER_ROWS : RENDER_GRID);
  if (panorama_info.cylinder) ZRXSetRenderMode(RENDER_CYLINDER);
  ZRXSetFieldOfView(view_hfov, view_vfov);
  view_tilt = view_pan = view_roll = 0;
  if (ZRXSetViewAngles(0, 0, 0) != 0) {
    error_box("View out of range at view direction 0,0,1");
    process_exit(-1);
  }
  return 0;
}
