/*
 * Scans decimal numbers out of header text and carries out the steps the file readers share after
 * their magic line. read_header_and_size runs header_read, which leaves the dimension line in the
 * shared header_line, then parses that line, passes the size through check_picture_size and, for
 * an equirectangular picture, check_equirectangular_crop, and writes width and height into info
 * only when both pass. read_path opens and closes the file around a reader callback; its
 * InfoFields overload copies per-field out-parameters into a PanoramaInfo and back. Failures
 * surface as one error_box message and a false or 0 result.
 */
#include "sources/reader_common.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/report.h"

namespace {

bool is_blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the decimal floating-point number at text (sign, digits, optional
// fraction, optional exponent), 0 when there is none.
size_t decimal_length(const char* text) {
  size_t n = 0;
  if (text[n] == '+' || text[n] == '-') ++n;
  size_t digits = 0;
  while (is_digit(text[n])) ++n, ++digits;
  if (text[n] == '.') {
    ++n;
    while (is_digit(text[n])) ++n, ++digits;
  }
  // Digits before and after the point count together, so "5", "5." and ".5" are numbers but "."
  // and "+" alone give 0.
  if (digits == 0) return 0;
  // An exponent is taken only when digits follow it: "-1.5e" gives n = 4 from the sign, "1" and
  // ".5", and the bare 'e' is left out.
  if (text[n] == 'e' || text[n] == 'E') {
    size_t e = n + 1;
    if (text[e] == '+' || text[e] == '-') ++e;
    if (is_digit(text[e])) {
      while (is_digit(text[e])) ++e;
      n = e;
    }
  }
  return n;
}

// Converts the decimal number of the given length at text; false when none.
bool scan_float(const char** text, float* value) {
  const char* p = *text;
  while (*p && is_blank(*p)) ++p;
  size_t n = decimal_length(p);
  if (n == 0) return false;
  // Copying only the accepted characters keeps strtof from reading further: "0x1p3" is measured as
  // "0", so hexadecimal, "inf" and "nan" forms never reach it.
  char number[kHeaderLineSize];
  std::memcpy(number, p, n);  // a header line holds fewer than 100 characters
  number[n] = '\0';
  *value = std::strtof(number, nullptr);
  *text = p + n;
  return true;
}

}  // namespace

bool scan_int(const char** text, long long* value) {
  const char* p = *text;
  while (*p && is_blank(*p)) ++p;
  bool negative = false;
  // The sign is consumed before the digit check, so "-" alone or "- 5" returns false with *text
  // left where it was.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!is_digit(*p)) return false;
  long long v = 0;
  constexpr long long kLimit = 1000000000000LL;  // saturate: far beyond any size or count
  while (is_digit(*p)) {
    v = v * 10 + (*p - '0');
    // Example: "99999999999999" stops at 1000000000000 instead of overflowing; a negative one
    // stops at its negation, and check_picture_size refuses either.
    if (v > kLimit) v = kLimit;
    ++p;
  }
  *value = negative ? -v : v;
  *text = p;
  return true;
}

float parse_float_or_zero(const char* text) {
  float value = 0;
  return scan_float(&text, &value) ? value : 0.0f;
}

void scan_floats(const char* text, float* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!scan_float(&text, &values[i])) return;
  }
}

bool parse_dimension_line(long long* width, long long* height) {
  const char* space = std::strchr(header_line, ' ');
  if (!space) return false;
  // Each half converts like atoi: leading blanks, a sign, digits; 0 when none.
  const char* p = header_line;
  // Only the first space splits the line: in "640 480" the width is 640, but in " 640 480" the
  // width's digits end past that leading space, so the width becomes 0 and the height 640.
  if (!scan_int(&p, width) || p > space) *width = 0;
  p = space + 1;
  if (!scan_int(&p, height)) *height = 0;
  return true;
}

bool check_picture_size(const char* kind, const char* name, long long width, long long height) {
  if (width >= 1 && width <= kMaxPictureWidth && height >= 1 && height <= kMaxPictureHeight)
    return true;
  error_box(
      "Picture size %lld x %lld in %s file %s is not supported\n(width must be 1 to %d, height 1 "
      "to %d)",
      width, height, kind, name, kMaxPictureWidth, kMaxPictureHeight);
  return false;
}

bool read_value_line(FILE* file, long long* value) {
  char line[kHeaderLineSize];
  int n = 0;
  int c = 0;
  // Stops after a newline, which is kept, after 99 characters, leaving the rest of the line in the
  // file, or at end of file.
  while (n < kHeaderLineSize - 1 && (c = getc(file)) != EOF) {
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  const char* p = line;
  if (!scan_int(&p, value)) *value = 0;
  // A last line without a newline still converts but reports false, because c is then EOF.
  return c != EOF;
}

void report_file_end(const char* kind, const char* name) {
  error_box("Unexpected end of %s file %s\n", kind, name);
}

bool check_equirectangular_crop(const char* kind, const char* name, const PanoramaInfo& info,
                                long long width, long long height) {
  // Not equirectangular, or no full size given, means the picture is the whole panorama and needs
  // no check.
  if (!info.equirectangular || (info.full_width == 0 && info.full_height == 0)) return true;
  const long long left = info.crop_left, top = info.crop_top;
  // Example: full 4096 x 2048 with the crop at 100,50 holds a 1000 x 500 picture, since 1100 <=
  // 4096 and 550 <= 2048.
  if (left >= 0 && top >= 0 && left + width <= info.full_width &&
      top + height <= info.full_height && info.full_width <= kMaxEquirectangularSide &&
      info.full_height <= kMaxEquirectangularSide)
    return true;
  error_box(
      "Equirectangular panorama %d x %d cannot hold the %lld x %lld picture at %d,%d in %s file "
      "%s\n(full size up to %d on a side)",
      info.full_width, info.full_height, width, height, info.crop_left, info.crop_top, kind, name,
      kMaxEquirectangularSide);
  return false;
}

bool read_header_and_size(FILE* file, const char* kind, const char* name, PanoramaInfo* info) {
  if (!header_read(file, info)) {
    report_file_end(kind, name);
    return false;
  }
  long long width, height;
  if (!parse_dimension_line(&width, &height)) {
    error_box("Dimensions not found in %s file %s\n", kind, name);
    return false;
  }
  if (!check_picture_size(kind, name, width, height)) return false;
  if (!check_equirectangular_crop(kind, name, *info, width, height)) return false;
  // The casts cannot truncate, because check_picture_size has already bounded both values.
  info->width = static_cast<int32_t>(width);
  info->height = static_cast<int32_t>(height);
  return true;
}

PanoramaInfo InfoFields::get() const {
  PanoramaInfo info;
  info.height = *height;
  info.width = *width;
  info.viewdir[0] = *viewdir_x;
  info.viewdir[1] = *viewdir_y;
  info.viewdir[2] = *viewdir_z;
  info.uorigin = *uorigin;
  info.vorigin = *vorigin;
  info.radius = *radius;
  info.lensangle = *lensangle;
  // lensfalloff and lensfn point to six floats each; fields with no pointer here keep what
  // PanoramaInfo's default construction gives them.
  for (int i = 0; i < 6; ++i) {
    info.lensfalloff[i] = lensfalloff[i];
    info.lensfn[i] = lensfn[i];
  }
  info.cylinder = *cylinder;
  return info;
}

void InfoFields::put(const PanoramaInfo& info) const {
  *height = info.height;
  *width = info.width;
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
}

int read_path(const char* reader, const char* path, PanoramaInfo* info,
              const std::function<int(FILE*, PanoramaInfo*)>& read) {
  // The unique_ptr closes the file on every return, after read too; a null from fopen is never
  // passed to fclose.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  // A folder opens for reading here but holds no picture: refuse it as well.
  struct stat st {};
  // errno is set to EISDIR so the message names the reason; st stays zeroed when fopen or fstat
  // fails, so then only !file can refuse.
  if (file && fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) errno = EISDIR;
  if (!file || S_ISDIR(st.st_mode)) {
    error_box("%s: can't open %s: %s\n", reader, path, std::strerror(errno));
    return 0;
  }
  return read(file.get(), info);
}

int read_path(const char* reader, const char* path, const InfoFields& fields,
              const std::function<int(FILE*, PanoramaInfo*)>& read) {
  PanoramaInfo info = fields.get();
  const int ok = read_path(reader, path, &info, read);
  // Copied back whether or not the read succeeded, so the fields hold whatever the reader left in
  // info.
  fields.put(info);
  return ok;
}

const char* file_kind_of(const char* path) {
  // The first dot of the file name decides; dots in directory names ("./a.ppm",
  // "../pictures/a.ppm", "my.dir/a.ppm") must not, or every relative path fails.
  // Only the three characters after it count ("x.ppmx" is a PPM).
  const char* slash = std::strrchr(path, '/');
  // "my.dir/a.ppm" gives "ppm", "a.tar.gz" gives "tar.gz", and "README" gives null.
  const char* dot = std::strchr(slash ? slash + 1 : path, '.');
  return dot ? dot + 1 : nullptr;
}
