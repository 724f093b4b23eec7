// The text header shared by PPM, ZRX and ZRJ files:
//
//   magic line                 "P3"/"P6", "ZRX" or "ZRJPEG" (checked by each reader)
//   keyword lines              '#', one separator character, keyword, one character, value text
//   dimension line             width, one space, height
//
// "equirectangular" marks a 360 x 180 degree picture; alone, the picture is the
// whole panorama; followed by four integers (full width, full height, left,
// top) it is the part of a larger one at that place, checked against the
// picture's size once the dimension line is read.
//
// A keyword starts at column 2 and is compared over its own length only, so
// "# cylindrical" sets cylinder and "#radius 300" (no separator) is a comment.
// The value text starts exactly one character after the keyword: "# radius300"
// takes '3' as that character and reads 00.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/report.h"
#include "sources/reader_common.h"
#include "sources/sources.h"

char header_line[kHeaderLineSize];
PanoramaLink panorama_links[kMaxLinks];
int32_t panorama_link_count = 0;
uint8_t zrx_uncompressed = 0;

namespace {
// A damaged file can hold thousands of over-long lines: warn once per file.
bool long_line_warned = false;
}  // namespace

void begin_file_read() {
  long_line_warned = false;
  begin_sample_read();
}

int line_read(FILE* file, char* line) {
  int n = 0;
  while (n < kHeaderLineSize - 1) {
    int c = getc(file);
    if (c == EOF) break;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  if (n == kHeaderLineSize - 1 && line[n - 1] != '\n' && !long_line_warned) {
    long_line_warned = true;
    error_box("ppm file line size exceeds %d\n", kHeaderLineSize);
  }
  return n;
}

namespace {

struct Keyword {
  const char* word;
  int length;
};

enum KeywordId {
  UORIGIN,
  VORIGIN,
  RADIUS,
  LENSFN,
  LENSANGLE,
  LENSFALLOFF,
  LINK,
  VIEWDIR,
  UNCOMPRESSED,
  CYLINDER,
  EQUIRECTANGULAR,
  NONE
};

// Tried in this order; the first match wins ("lensfn" before "lensfalloff").
constexpr Keyword kKeywords[] = {
    {"uorigin", 7},          {"vorigin", 7}, {"radius", 6},  {"lensfn", 6},        {"lensangle", 9},
    {"lensfalloff", 11},     {"link", 4},    {"viewdir", 7}, {"uncompressed", 12}, {"cylinder", 8},
    {"equirectangular", 15},
};

KeywordId find_keyword(const char* line, int length) {
  if (length < 2) return NONE;  // column 2 lies past the text
  for (int k = 0; k < NONE; ++k) {
    if (std::strncmp(line + 2, kKeywords[k].word, kKeywords[k].length) == 0) {
      return static_cast<KeywordId>(k);
    }
  }
  return NONE;
}

// The link's point lines: "# X Y". A line that does not match leaves its point
// as it was (zero in a fresh entry); a first number alone sets x only.
void read_point(const char* line, int32_t* x, int32_t* y) {
  if (line[0] != '#') return;
  const char* p = line + 1;
  long long v;
  if (!scan_int(&p, &v)) return;
  *x = static_cast<int32_t>(v);
  if (!scan_int(&p, &v)) return;
  *y = static_cast<int32_t>(v);
}

// Returns 1, or 0 at end of file.
int read_link(FILE* file, const char* value) {
  static PanoramaLink scratch;  // a link beyond the table is read past, not stored
  PanoramaLink* link =
      panorama_link_count < kMaxLinks ? &panorama_links[panorama_link_count++] : &scratch;
  std::memset(link, 0, sizeof *link);
  const char* p = value;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  size_t name_length = 0;
  while (p[name_length] && !std::isspace(static_cast<unsigned char>(p[name_length]))) ++name_length;
  if (name_length == 0) return 1;           // no name: nothing more matches
  std::memcpy(link->name, p, name_length);  // a header line holds at most 99 characters
  link->name[name_length] = '\0';
  p += name_length;
  long long count;
  if (!scan_int(&p, &count) || count <= 0) return 1;
  link->count = static_cast<int32_t>(count < kMaxLinkPoints ? count : kMaxLinkPoints);
  for (long long j = 0; j < count; ++j) {
    if (line_read(file, header_line) == 0) return 0;
    if (j < kMaxLinkPoints) read_point(header_line, &link->x[j], &link->y[j]);
  }
  return 1;
}

// Up to four integers of the keyword's value (a missing one stays 0), each
// held within the range of its field; the size check refuses what cannot be.
void read_crop(const char* value, PanoramaInfo* info) {
  int32_t* fields[4] = {&info->full_width, &info->full_height, &info->crop_left, &info->crop_top};
  for (int32_t* field : fields) {
    long long v;
    if (!scan_int(&value, &v)) return;
    *field = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  }
}

}  // namespace

int header_read(FILE* file, PanoramaInfo* info) {
  static constexpr float kFalloff[6] = {0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f};
  info->viewdir[0] = 0;
  info->viewdir[1] = 0;
  info->viewdir[2] = 1.0f;
  info->uorigin = info->vorigin = info->radius = -1.0f;
  info->lensangle = 0.5f;
  for (int i = 0; i < 6; ++i) {
    info->lensfalloff[i] = kFalloff[i];
    info->lensfn[i] = -1.0f;
  }
  info->cylinder = 0;
  info->equirectangular = 0;
  info->full_width = info->full_height = info->crop_left = info->crop_top = 0;
  panorama_link_count = 0;

  for (;;) {
    int length = line_read(file, header_line);
    if (length == 0) return 0;
    if (header_line[0] != '#') return 1;
    KeywordId id = find_keyword(header_line, length);
    if (id == NONE) continue;
    int column = 2 + kKeywords[id].length + 1;
    const char* value = column <= length ? header_line + column : "";
    switch (id) {
      case UORIGIN:
        info->uorigin = parse_float_or_zero(value);
        break;
      case VORIGIN:
        info->vorigin = parse_float_or_zero(value);
        break;
      case RADIUS:
        info->radius = parse_float_or_zero(value);
        break;
      case LENSANGLE:
        info->lensangle = parse_float_or_zero(value);
        break;
      case LENSFN:
        scan_floats(value, info->lensfn, 6);
        break;
      case LENSFALLOFF:
        scan_floats(value, info->lensfalloff, 6);
        break;
      case VIEWDIR:
        scan_floats(value, info->viewdir, 3);
        break;
      case LINK:
        if (!read_link(file, value)) return 0;
        break;
      case UNCOMPRESSED:
        zrx_uncompressed = 1;
        break;
      case CYLINDER:
        info->cylinder = 1;
        break;
      case EQUIRECTANGULAR:
        info->equirectangular = 1;
        info->full_width = info->full_height = info->crop_left = info->crop_top = 0;
        read_crop(value, info);
        break;
      case NONE:
        break;
    }
  }
}

int header_read(FILE* file, float* viewdir_x, float* viewdir_y, float* viewdir_z, float* uorigin,
                float* vorigin, float* radius, float* lensangle, float* lensfalloff, float* lensfn,
                uint8_t* cylinder) {
  PanoramaInfo info;
  const int result = header_read(file, &info);
  *viewdir_x = info.viewdir[0];
  *viewdir_y = info.viewdir[1];
  *viewdir_z = info.viewdir[2];
  *uorigin = info.uorigin;
  *vorigin = info.vorigin;
  *radius = info.radius;
  *lensangle = info.lensangle;
  for (int i = 0; i < 6; ++i) {
    lensfalloff[i] = info.lensfalloff[i];
    lensfn[i] = info.lensfn[i];
  }
  *cylinder = info.cylinder;
  return result;
}
