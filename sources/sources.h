// Panorama sources: header keywords, line reader, PPM, ZRX and ZRJ readers,
// loading by file type, and the colour quantiser.
//
// Contents, in the order a reader needs them:
//   1. the loader (the room's entry) and the converted source picture;
//   2. the shared header: line reader, `header_line`, keyword parser, links;
//   3. the three file readers (each on a path, or on an open FILE for tests and fuzzers);
//   4. run-length decoding; 5. the colour quantiser; 6. conversions.
//
// Every reader answers 1 on success and 0 after one failure message through
// error_box; on failure nothing is handed out. Readers check every size and
// count of a file in one guard before any buffer is touched: width 1..16384
// and height 1..8192 (the exact view's limits; pictures over 4096 on a side
// are drawn by it alone).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "render/render.h"

// ---------------------------------------------------------------------------
// 1. Loading by file type
// ---------------------------------------------------------------------------

// What the caller tells the loader.
struct LoadSettings {
  int32_t display_depth = 8;         // 8, 16 or 32 (32: the picture is kept at 24-bit colour, XRGB)
  float hfov = 50.0f, vfov = 37.5f;  // degrees, the view angles the renderer is given
  // The depth to convert to instead when the picture opens in the exact view
  // by itself (equirectangular, or over 4096 on a side); 0: display_depth.
  int32_t exact_depth = 0;
};

// The view the panorama asks to start from (degrees), handed back to the caller.
struct StartView {
  float tilt = 0, pan = 0, roll = 0;
  // 0: the caller's field of view holds; otherwise the horizontal angle the
  // picture asks for, given to the renderer with vfov keeping the caller's shape.
  float hfov = 0, vfov = 0;
  uint8_t mode = RENDER_GRID;  // the render mode the loader chose
  int32_t display_depth = 0;   // the depth the picture was converted to (the display's)
};

// load_panorama's results besides 0 (loaded).
constexpr int kLoadFailed = -1;  // not loaded; its message was shown
// Shown and final: the caller ends the process with status -1 and adds no
// message of its own (the initial view was refused, or the colour
// quantiser's tables could not be allocated).
constexpr int kLoadFatal = -2;

// The one process-wide description of the loaded panorama.
extern PanoramaInfo panorama_info;

// The converted picture handed to the renderer (owned here, alive until the
// next load), by display depth: 8, one palette index per pixel; 32, one XRGB
// word per pixel (0x00RRGGBB); any other, one RGB 5-5-5 word per pixel. Null
// before the first successful load.
extern void* source_pixels;

// Loads the panorama named by path, converts it for settings.display_depth,
// installs it in the renderer with its render mode, the settings' field of
// view and the initial view, and hands that view back in start.
// The kind comes from the three characters after the first dot of the file
// name (directories do not count), case ignored: ppm, zrx, zrj or mov.
// palette: the caller's 768-byte colour table (256 red, 256 green, 256 blue).
// The render mode: 1 for a lens angle above 0.5, else 0, then 2 for a
// cylinder; RENDER_EXACT for an equirectangular picture or one over 4096 on a
// side (converted for settings.exact_depth when that is set).
// Returns 0 when loaded, kLoadFailed after a failure message, kLoadFatal after
// "View out of range at view direction 0,0,1" (the renderer refused the
// initial view) or the quantiser's "Out of memory". start is filled whenever
// the picture was installed (0, and the refused view).
int load_panorama(const char* path, const LoadSettings& settings, uint8_t* palette,
                  StartView* start);

// The loaders by kind: 1 on success, 0 after a message, kLoadFatal after the
// quantiser's "Out of memory". They read the depths only (see load_depth).
int load_ppm(const char* path, const LoadSettings& settings, uint8_t* palette);
int load_zrx(const char* path, const LoadSettings& settings, uint8_t* palette);
int load_zrj(const char* path, const LoadSettings& settings, uint8_t* palette);
int load_mov(const char* path, const LoadSettings& settings, uint8_t* palette);
// A JPEG or PNG picture (the kind by the last extension): a 360 x 180 degree
// panorama by its photo-sphere metadata or by being twice as wide as high;
// anything else is refused, saying how to describe it. The start view the
// metadata ask for goes to start (pan, tilt, hfov; untouched without).
int load_photo(const char* path, const LoadSettings& settings, uint8_t* palette, StartView* start);

// Whether the picture described by info opens in the exact view by itself.
bool opens_in_exact_view(const PanoramaInfo& info);
// The kind the viewer reads a panorama file's name as: the text after the first
// dot of the file name (dots in directory names do not count), of which the
// first three characters decide, case ignored. Null when the name has no dot.
const char* file_kind_of(const char* path);
// The depth a picture described by info is converted to.
int32_t load_depth(const LoadSettings& settings, const PanoramaInfo& info);

// ---------------------------------------------------------------------------
// 2. Header lines and keywords
// ---------------------------------------------------------------------------

constexpr int kHeaderLineSize = 100;
// Largest width and height of a picture the fitted modes draw (and of a
// QuickTime movie's picture).
constexpr int kMaxPictureSide = kMaxSourceSide;
// Largest picture any other reader accepts, and the memory it may take at 32
// bits (16384 x 8192 x 4 bytes, 512 MB).
constexpr int kMaxPictureWidth = kMaxExactSourceWidth;
constexpr int kMaxPictureHeight = kMaxExactSourceHeight;
constexpr int64_t kMaxPictureBytes = int64_t{512} << 20;
static_assert(int64_t{kMaxPictureWidth} * kMaxPictureHeight * 4 <= kMaxPictureBytes);
constexpr int kMaxLinks = 100;
constexpr int kMaxLinkPoints = 100;

// The header line read last, shared by the readers and the keyword parser.
extern char header_line[kHeaderLineSize];

// Reads up to and including the next newline, at most 99 characters, into
// line (terminated). A line that does not fit shows "ppm file line size
// exceeds 100" (once per file read, see begin_file_read) and its rest comes
// back as the next line. Returns the number of characters stored; 0 means end
// of file, with line then empty.
int line_read(FILE* file, char* line);

// Starts a new file read: re-arms the once-per-file warnings of line_read and
// the P3 sample reader. Every reader calls it first.
void begin_file_read();

struct PanoramaLink {
  char name[256];
  int32_t count;  // points stored, at most kMaxLinkPoints
  int32_t x[kMaxLinkPoints];
  int32_t y[kMaxLinkPoints];
};

// The links of the header read last (the viewer keeps them; nothing draws them).
extern PanoramaLink panorama_links[kMaxLinks];
extern int32_t panorama_link_count;

// Set by the keyword "uncompressed" and never cleared by a read: the ZRX
// reader then takes its data as plain indices. Tests and tools reset it.
extern uint8_t zrx_uncompressed;

// Stores the description defaults, then reads '#' keyword lines until the first
// other line, which stays in header_line (the dimension line). Links beyond 100
// and points beyond 100 per link are read past and not stored.
// Returns 1, or 0 when the file ended before that line (no message: the reader
// reports it, naming its file). Fills every keyword field of info (height and
// width are the dimension line's, left alone here). "equirectangular" sets
// equirectangular and, when integers follow, full_width, full_height,
// crop_left and crop_top in that order (a missing one is 0; none: the picture
// is the whole panorama).
int header_read(FILE* file, PanoramaInfo* info);
// The same into one pointer per field (the projection fields are not handed out).
int header_read(FILE* file, float* viewdir_x, float* viewdir_y, float* viewdir_z, float* uorigin,
                float* vorigin, float* radius, float* lensangle, float* lensfalloff, float* lensfn,
                uint8_t* cylinder);

// ---------------------------------------------------------------------------
// 3. File readers
// ---------------------------------------------------------------------------

// PPM ("P3" ASCII or "P6" raw) with keyword header, into RGB (3 bytes a pixel,
// rows from the top). pixels is replaced only on success.
int ppm_read(const char* path, int32_t* height, int32_t* width, float* viewdir_x, float* viewdir_y,
             float* viewdir_z, float* uorigin, float* vorigin, float* radius, float* lensangle,
             float* lensfalloff, float* lensfn, uint8_t* cylinder, std::vector<uint8_t>* pixels);

// ZRX: palette (768 bytes, written into palette even when a later step fails)
// and one palette index per pixel.
int zrx_read(const char* path, int32_t* height, int32_t* width, float* viewdir_x, float* viewdir_y,
             float* viewdir_z, float* uorigin, float* vorigin, float* radius, float* lensangle,
             float* lensfalloff, float* lensfn, uint8_t* palette, uint8_t* cylinder,
             std::vector<uint8_t>* pixels);

// ZRJ: keyword header and a JPEG stream decoded to RGB. libjpeg's fatal errors
// become a result of 0 with the library's message.
int jpg_read(const char* path, int32_t* height, int32_t* width, float* viewdir_x, float* viewdir_y,
             float* viewdir_z, float* uorigin, float* vorigin, float* radius, float* lensangle,
             float* lensfalloff, float* lensfn, uint8_t* cylinder, std::vector<uint8_t>* pixels);

// The three readers filling a PanoramaInfo whole (height, width and every
// keyword field, the equirectangular ones included); info is written even when
// the read fails part-way.
int ppm_read(const char* path, PanoramaInfo* info, std::vector<uint8_t>* pixels);
int zrx_read(const char* path, PanoramaInfo* info, uint8_t* palette, std::vector<uint8_t>* pixels);
int jpg_read(const char* path, PanoramaInfo* info, std::vector<uint8_t>* pixels);

// The same readers on a file already open at its first byte (fmemopen in tests
// and fuzzers); name is used in messages. They fill info (height, width and
// the keyword fields) and do not close the file.
int ppm_read_file(FILE* file, const char* name, PanoramaInfo* info, std::vector<uint8_t>* pixels);
int zrx_read_file(FILE* file, const char* name, PanoramaInfo* info, uint8_t* palette,
                  std::vector<uint8_t>* pixels);
int jpg_read_file(FILE* file, const char* name, PanoramaInfo* info, std::vector<uint8_t>* pixels);

// A plain JPEG picture (no panorama header), decoded to RGB within the same
// size limits; for zrxpack's input. 1 or 0 after a message.
int jpeg_decode_file(FILE* file, const char* name, int32_t* height, int32_t* width,
                     std::vector<uint8_t>* pixels);

// ---------------------------------------------------------------------------
// 4. Run-length data
// ---------------------------------------------------------------------------

// Expands (run length, index) pairs into out (out_size bytes); a run crossing
// the end of out is cut there. A lone last byte of an odd count forms no pair
// and is ignored. Returns the total of all run lengths met, so the caller can
// compare it with out_size.
int64_t rle_decode(const uint8_t* data, int64_t count, uint8_t* out, int64_t out_size);

// ---------------------------------------------------------------------------
// 5. Colour quantiser (Wu's method over 32 levels a channel)
// ---------------------------------------------------------------------------

// Allocates the moment tables: true, or false after "Out of memory" (nothing
// held then; the caller gives up the run).
bool quant_begin();
void quant_add_pixel(uint8_t r, uint8_t g, uint8_t b);
// The histogram pass over count pixels of stride bytes (3 or 4; red, green,
// blue first): the same as quant_add_pixel for each, in order.
void quant_add_pixels(const uint8_t* pixels, int64_t count, int stride);
// Builds 256 - reserved_low - reserved_high colours at entries reserved_low..,
// writes them into the three 256-byte planes and fills the cell-to-entry
// table; frees the moment tables. Boxes of an earlier run are cleared first so
// every run gives the same palette for the same picture.
void quant_build_palette(int reserved_low, int reserved_high, uint8_t* red, uint8_t* green,
                         uint8_t* blue);
uint8_t quant_map_pixel(uint8_t r, uint8_t g, uint8_t b);
// The mapping pass: out[i] = quant_map_pixel of pixel i.
void quant_map_pixels(const uint8_t* pixels, int64_t count, int stride, uint8_t* out);
// Frees the moment tables if a run was abandoned before quant_build_palette.
void quant_end();

// ---------------------------------------------------------------------------
// 6. Conversions to the renderer's source format
// ---------------------------------------------------------------------------

constexpr int kReservedLow = 10;   // palette entries 0..9 stay the display's own
constexpr int kReservedHigh = 10;  // and so do 246..255

inline uint16_t rgb555(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

inline uint32_t xrgb(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// Quantises count RGB pixels (stride 3 or 4) into out (count bytes), writing
// palette entries 10..245 of the 768-byte palette. The palette is made from
// every pixel of pictures up to 4096 x 4096, from evenly spread ones beyond
// (the colour sums hold no more). 1, or 0 after the
// quantiser's "Out of memory" (out and the palette untouched).
int convert_to_indices(const uint8_t* pixels, int64_t count, int stride, uint8_t* palette,
                       uint8_t* out);
// RGB pixels (stride 3 or 4) to RGB 5-5-5 words.
void convert_to_555(const uint8_t* pixels, int64_t count, int stride, uint16_t* out);
// Palette indices to RGB 5-5-5 words through the 768-byte palette.
void convert_indices_to_555(const uint8_t* indices, int64_t count, const uint8_t* palette,
                            uint16_t* out);
// RGB pixels (stride 3 or 4) to XRGB words, 0x00RRGGBB.
void convert_to_xrgb(const uint8_t* pixels, int64_t count, int stride, uint32_t* out);
// Palette indices to XRGB words through the 768-byte palette.
void convert_indices_to_xrgb(const uint8_t* indices, int64_t count, const uint8_t* palette,
                             uint32_t* out);
