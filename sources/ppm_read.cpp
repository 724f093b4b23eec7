// PPM panoramas: "P3" (ASCII samples) or "P6" (raw bytes), with the keyword
// header between the magic line and the dimension line:
//
//   P6                  magic: only the first two characters count
//   # radius 200        keyword lines (see header.cpp)
//   640 320             width, one space, height
//   255                 maximum value: never scales samples (a P6 above 255 is refused:
//                       its samples take two bytes)
//   <data>              height rows of width pixels, red, green, blue
//
// P6 data starts right after the maximum value's newline. In P3 text, '#'
// starts a comment anywhere (also right after a number) and exactly one
// character after each number is consumed as its separator.
#include <algorithm>
#include <new>

#include "platform/report.h"
#include "sources/reader_common.h"
#include "sources/sources.h"

namespace {

bool corrupt_warned = false;

// One byte; a '#' swallows the rest of its line and reads as a newline.
int ppm_getc(FILE* file) {
  int c = getc(file);
  if (c == '#') {
    do c = getc(file);
    while (c != '\n' && c != EOF);
    if (c == '\n') return '\n';
  }
  return c;
}

// One ASCII sample: the low 8 bits of the number. Returns -1 at end of file.
// A sample that starts with a non-digit warns (once per file) and reads that
// character as a 0 digit followed by the digits after it.
int ppm_read_number(FILE* file) {
  int c;
  do c = ppm_getc(file);
  while (c == ' ' || c == '\t' || c == '\n');
  if (c == EOF) return -1;
  uint16_t value = 0;
  if (c < '0' || c > '9') {
    if (!corrupt_warned) {
      corrupt_warned = true;
      error_box("PPM file corrupt");
    }
    c = ppm_getc(file);
  }
  while (c >= '0' && c <= '9') {
    value = static_cast<uint16_t>(value * 10 + (c - '0'));
    c = ppm_getc(file);
  }
  // The character that ended the number is its separator and is consumed. A
  // number that runs into the end of the file is complete.
  return value & 0xff;
}

}  // namespace

void begin_sample_read() {
  corrupt_warned = false;
}

int ppm_read_file(FILE* file, const char* name, PanoramaInfo* info, std::vector<uint8_t>* pixels) {
  begin_file_read();
  line_read(file, header_line);
  bool ascii = header_line[0] == 'P' && header_line[1] == '3';
  if (!ascii && !(header_line[0] == 'P' && header_line[1] == '6')) {
    error_box("ppm: bogus magic number %s\n", header_line);
    return 0;
  }
  if (!read_header_and_size(file, "PPM", name, info)) return 0;
  size_t row_bytes = static_cast<size_t>(info->width) * 3;
  size_t size = row_bytes * static_cast<size_t>(info->height);  // at most 16384 x 8192 x 3
  std::vector<uint8_t> picture;
  try {
    picture.reserve(size);  // sized as it is filled: no zero-filling pass
  } catch (const std::bad_alloc&) {
    error_box("Malloc failed reading PPM file: %s\n", name);
    return 0;
  }
  long long maximum;
  if (!read_value_line(file, &maximum)) {
    report_file_end("PPM", name);
    return 0;
  }
  // The maximum value never scales samples, but above 255 a P6 file stores two
  // bytes a sample: read as one, every pixel would be wrong.
  if (!ascii && maximum > 255) {
    error_box("PPM file %s has 16-bit samples (maximum value %lld): not supported", name, maximum);
    return 0;
  }
  if (ascii) {
    picture.resize(size);
    for (size_t i = 0; i < size; ++i) {
      int sample = ppm_read_number(file);
      if (sample < 0) {
        report_file_end("PPM", name);
        return 0;
      }
      picture[i] = static_cast<uint8_t>(sample);
    }
  } else {
    // Raw samples, read in blocks that the picture grows to just before (the
    // growing zero-fills bytes while they are in cache). A file that ends
    // early is refused rather than shown with made-up pixels.
    constexpr size_t kBlock = 128 * 1024;
    size_t got = 0;
    while (got < size) {
      size_t want = std::min(kBlock, size - got);
      picture.resize(got + want);
      size_t n = std::fread(picture.data() + got, 1, want, file);
      got += n;
      if (n < want) {
        error_box("PPM file %s ends early\n(%zu of %zu bytes of pixel data)", name, got, size);
        return 0;
      }
    }
  }
  pixels->swap(picture);
  return 1;
}

int ppm_read(const char* path, int32_t* height, int32_t* width, float* viewdir_x, float* viewdir_y,
             float* viewdir_z, float* uorigin, float* vorigin, float* radius, float* lensangle,
             float* lensfalloff, float* lensfn, uint8_t* cylinder, std::vector<uint8_t>* pixels) {
  const InfoFields fields{height,  width,  viewdir_x, viewdir_y,   viewdir_z, uorigin,
                          vorigin, radius, lensangle, lensfalloff, lensfn,    cylinder};
  return read_path("ppm_read", path, fields, [&](FILE* file, PanoramaInfo* info) {
    return ppm_read_file(file, path, info, pixels);
  });
}

int ppm_read(const char* path, PanoramaInfo* info, std::vector<uint8_t>* pixels) {
  return read_path("ppm_read", path, info, [&](FILE* file, PanoramaInfo* read_info) {
    return ppm_read_file(file, path, read_info, pixels);
  });
}
