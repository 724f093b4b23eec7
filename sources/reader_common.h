// Helpers shared by the file readers (internal to sources/).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "sources/sources.h"

// Decimal number scanning over header text. Only plain decimal forms are
// numbers: "inf", "nan" and hexadecimal floats are not, so a header cannot
// smuggle a non-finite value into the lens description.

// Skips white space, then reads an optionally signed decimal integer,
// saturating far beyond any picture size. False when there are no digits.
bool scan_int(const char** text, long long* value);
// A decimal floating-point number after leading white space; 0 when none.
float parse_float_or_zero(const char* text);
// Reads up to count numbers separated by white space into values, stopping at
// the first that is missing; the rest keep what they hold.
void scan_floats(const char* text, float* values, int count);

// Re-arms the once-per-file "PPM file corrupt" warning.
void begin_sample_read();

// The dimension line in header_line: width, one space, height. False when it
// holds no space (the caller shows its "Dimensions not found" message).
bool parse_dimension_line(long long* width, long long* height);

// The one guard on a picture's size, before any buffer is touched: 1..16384
// columns and 1..8192 rows. Otherwise shows a message naming kind ("PPM", "ZRX",
// "JPG") and the file, and returns false.
bool check_picture_size(const char* kind, const char* name, long long width, long long height);

// An equirectangular picture that is part of a larger panorama must lie
// within it, and the whole at most this many pixels on a side (the position
// of any pixel in it stays exact in single precision and in 32 bits).
constexpr int kMaxEquirectangularSide = 1 << 20;
bool check_equirectangular_crop(const char* kind, const char* name, const PanoramaInfo& info,
                                long long width, long long height);

// Reads the line after the dimension line (a PPM's maximum value, a ZRX's
// value line) like line_read but without its warning, and converts it like a
// dimension (0 when it holds no number). False at end of file.
bool read_value_line(FILE* file, long long* value);

// "Unexpected end of %s file %s\n": the message for every early end of a file.
void report_file_end(const char* kind, const char* name);

// Header, dimensions and size guard, shared by the three readers after their
// magic line: fills info, or shows the message and returns false.
bool read_header_and_size(FILE* file, const char* kind, const char* name, PanoramaInfo* info);

// The out-parameters of the path readers, one pointer per PanoramaInfo field:
// the file readers work on a PanoramaInfo, copied in and back out around them.
struct InfoFields {
  int32_t* height;
  int32_t* width;
  float* viewdir_x;
  float* viewdir_y;
  float* viewdir_z;
  float* uorigin;
  float* vorigin;
  float* radius;
  float* lensangle;
  float* lensfalloff;
  float* lensfn;
  uint8_t* cylinder;

  PanoramaInfo get() const;
  void put(const PanoramaInfo& info) const;
};

// What the path readers share around their file reader: opens path (else
// "<reader>: can't open <path>" and 0), runs read on the open file with info,
// closes it; read's result.
int read_path(const char* reader, const char* path, PanoramaInfo* info,
              const std::function<int(FILE*, PanoramaInfo*)>& read);
// The same with the fields' values, copied back afterwards.
int read_path(const char* reader, const char* path, const InfoFields& fields,
              const std::function<int(FILE*, PanoramaInfo*)>& read);
