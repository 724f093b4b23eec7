// ZRJ panoramas: the keyword header of a PPM file followed by a JPEG stream.
//
//   ZRJPEG...           magic: the first six characters count
//   # keyword lines     (see header.cpp)
//   W H                 dimension line; the JPEG (JFIF) stream starts right after its newline
//
// The stream is decoded with libjpeg's release-6 interface straight from the
// open file. Its fatal errors jump back here (setjmp/longjmp error manager) and
// become a failure with the library's own message instead of ending the process.
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t
#include <cstring>
#include <new>

#include <jpeglib.h>  // before jerror.h
// clang-format off
#include <jerror.h>
// clang-format on

#include "platform/report.h"
#include "sources/reader_common.h"
#include "sources/sources.h"

namespace {

struct JpegError {
  jpeg_error_mgr manager;  // first, so the library's pointer is ours too
  std::jmp_buf jump;
  bool ended_early;
};

[[noreturn]] void jpeg_fatal(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Warnings go to standard error once (the library's default behaviour), except
// a stream that ends early: that one is remembered and the file refused, as a
// PPM that ends early is.
void jpeg_warning(j_common_ptr cinfo, int level) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  if (level < 0 && error->manager.msg_code == JWRN_JPEG_EOF) error->ended_early = true;
  if (level < 0 && error->manager.num_warnings++ == 0) error->manager.output_message(cinfo);
}

// Decodes the stream at the file's position into RGB. With want_width > 0 the
// stream must be exactly want_width x want_height with three components;
// otherwise any colour or grey picture within the size limit is taken (grey
// expanded to RGB). Returns 1, or 0 after a message.
int decode_stream(FILE* file, const char* name, int32_t want_width, int32_t want_height,
                  int32_t* width, int32_t* height, std::vector<uint8_t>* pixels) {
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fatal;
  error.manager.emit_message = jpeg_warning;
  error.ended_early = false;
  // Only trivially destructible locals live across the jump; the picture is
  // allocated by the caller-owned vector before decoding starts.
  std::vector<uint8_t>* volatile picture = nullptr;
  if (setjmp(error.jump)) {
    char text[JMSG_LENGTH_MAX];
    error.manager.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
    jpeg_destroy_decompress(&cinfo);
    delete picture;
    error_box("JPEG error in %s: %s", name, text);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  bool exact = want_width > 0;
  bool size_ok = exact ? cinfo.image_width == static_cast<JDIMENSION>(want_width) &&
                             cinfo.image_height == static_cast<JDIMENSION>(want_height) &&
                             cinfo.num_components == 3
                       : cinfo.image_width >= 1 && cinfo.image_width <= kMaxPictureWidth &&
                             cinfo.image_height >= 1 && cinfo.image_height <= kMaxPictureHeight &&
                             (cinfo.num_components == 1 || cinfo.num_components == 3);
  if (!size_ok) {
    if (exact) {
      error_box("JPEG stream in %s is %u x %u with %d components, header says %d x %d in colour",
                name, cinfo.image_width, cinfo.image_height, cinfo.num_components, want_width,
                want_height);
    } else {
      error_box("JPEG picture %s is %u x %u with %d components: not supported", name,
                cinfo.image_width, cinfo.image_height, cinfo.num_components);
    }
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  cinfo.out_color_space = JCS_RGB;  // the default for colour; expands grey in plain pictures
  jpeg_start_decompress(&cinfo);
  uint32_t w = cinfo.output_width;
  uint32_t h = cinfo.output_height;
  if (cinfo.output_components != 3 || w != cinfo.image_width || h != cinfo.image_height) {
    error_box("JPEG stream in %s does not decode to %u x %u RGB", name, cinfo.image_width,
              cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  try {
    picture = new std::vector<uint8_t>();
    picture->reserve(size_t{w} * h * 3);  // sized row by row as it is filled
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&cinfo);
    error_box("Malloc failed reading PPM file: %s\n", name);
    return 0;
  }
  while (cinfo.output_scanline < h) {
    size_t at = size_t{cinfo.output_scanline} * w * 3;
    picture->resize(at + size_t{w} * 3);
    JSAMPROW rows[1] = {picture->data() + at};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  bool ended_early = error.ended_early;
  if (!ended_early) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (ended_early) {
    delete picture;
    error_box("JPEG stream in %s ends early", name);
    return 0;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  pixels->swap(*picture);
  delete picture;
  return 1;
}

}  // namespace

int jpg_read_file(FILE* file, const char* name, PanoramaInfo* info, std::vector<uint8_t>* pixels) {
  begin_file_read();
  line_read(file, header_line);
  if (std::strncmp(header_line, "ZRJPEG", 6) != 0) {
    error_box("JPEG: bogus magic number %s\n", header_line);
    return 0;
  }
  if (!read_header_and_size(file, "JPG", name, info)) return 0;
  int32_t width, height;
  return decode_stream(file, name, info->width, info->height, &width, &height, pixels);
}

int jpeg_decode_file(FILE* file, const char* name, int32_t* height, int32_t* width,
                     std::vector<uint8_t>* pixels) {
  return decode_stream(file, name, 0, 0, width, height, pixels);
}

int jpg_read(const char* path, int32_t* height, int32_t* width, float* viewdir_x, float* viewdir_y,
             float* viewdir_z, float* uorigin, float* vorigin, float* radius, float* lensangle,
             float* lensfalloff, float* lensfn, uint8_t* cylinder, std::vector<uint8_t>* pixels) {
  const InfoFields fields{height,  width,  viewdir_x, viewdir_y,   viewdir_z, uorigin,
                          vorigin, radius, lensangle, lensfalloff, lensfn,    cylinder};
  return read_path("jpg_read", path, fields, [&](FILE* file, PanoramaInfo* info) {
    return jpg_read_file(file, path, info, pixels);
  });
}

int jpg_read(const char* path, PanoramaInfo* info, std::vector<uint8_t>* pixels) {
  return read_path("jpg_read", path, info, [&](FILE* file, PanoramaInfo* read_info) {
    return jpg_read_file(file, path, read_info, pixels);
  });
}
