// QuickTime VR import: the container walk, the Cinepak decoder, and the
// assembly of the decoded tiles into one cylindrical picture.
//
// A panorama movie keeps its picture as video frames ("tiles") lying on their
// side. qt_read finds the video sample tables in the movie atom, decodes every
// sample with the Cinepak decoder into one reused buffer and places each frame,
// transposed, as one vertical strip of the picture.
//
// Every failure is reported through error_box where it is found and handed up
// to qt_read as a QtError; the reader never ends the process. What follows a
// failure is its caller's decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// ---------------------------------------------------------------------------
// Failures

// Why a movie could not be read. Each failure's message is reported (through
// error_box) where it is found, with the numbers it names; the value then
// travels up to qt_read unchanged.
enum class QtError {
  none,
  // Refusals: the movie is not one this reader shows. The load fails; the
  // program goes on.
  cannot_open,        // "Can't open <path>"
  not_quicktime,      // "Not a quicktime file" (after "Missing .rsrc fork?" where it applies)
  table_too_large,    // "QT sample table too large"
  empty_movie,        // "Empty QT movie?"
  unsupported_depth,  // "Only 24 bit depth supported"
  picture_too_large,  // "QuickTime picture <w> x <h> is not supported\n(tiles and ...)"
  // Breakdowns: reading began and could not go on. The viewer's programs end
  // at once after these, with status -1 and no further message. (Kept last:
  // qt_error_is_breakdown compares with the first.)
  out_of_memory,          // "malloc failed"
  read_failed,            // "QT codec: read failed"
  no_sample_description,  // "QTVR movie without sample description"
  no_usable_description,  // no message of its own: each description said why
                          // it was refused ("Only 24 bit QTVR supported",
                          // "QTVR object movies not supported", "Depth <d> unsupported")
  codebook_v4_alloc,      // "CVID: cvmap0 alloc err"
  codebook_v1_alloc,      // "CVID: cvmap1 alloc err"
  corrupt_frame,          // "QT CVID corruption-skipping this frame <size> <coded>\n"
  unknown_chunk_id,       // "CVID unknown cid <id>\n"
};

// Whether the failure is a breakdown (see QtError): the programs that load
// movies end with status -1 after one, without a message of their own.
constexpr bool qt_error_is_breakdown(QtError error) {
  return error >= QtError::out_of_memory;
}

// ---------------------------------------------------------------------------
// Entry

// Reads the panorama movie at path. On success returns 1 with height (the
// tile width), width (tile height x number of chunks) and a picture of 4 bytes
// per pixel (red, green, blue, 0), rows from the top; *error (when given)
// becomes QtError::none. Returns 0 after a failure message, with the failure
// in *error; height and width are then left alone, and so is the picture
// unless a breakdown came after it was allocated (it is then emptied).
// Accepts movies whose first atom is the media data (the classic flattened
// layout), a resource fork holding the movie atom, and flattened movies that
// begin with 'moov', 'ftyp', 'wide', 'free', 'skip', 'pnot' or 'PICT' atoms.
int qt_read(const char* path, int32_t* height, int32_t* width, std::vector<uint8_t>* pixels,
            QtError* error = nullptr);

// The same for a movie held in memory (tests, fuzzers): the container walk and
// the frame reading over a byte span.
int qt_read_bytes(const uint8_t* data, size_t size, int32_t* height, int32_t* width,
                  std::vector<uint8_t>* pixels, QtError* error = nullptr);

// ---------------------------------------------------------------------------
// Byte input of the container reader
//
// Reads a file (in blocks) or a byte span with the semantics of buffered C
// file input: a byte read at the end counts as 0xFF and sets the end-of-file
// indicator; a seek clears it and may go past the end.
class QtInput {
 public:
  QtInput(const uint8_t* data, size_t size);
  explicit QtInput(std::FILE* file);  // borrowed; the caller closes it
  QtInput(const QtInput&) = delete;
  QtInput& operator=(const QtInput&) = delete;

  int64_t length() const { return length_; }
  int64_t tell() const { return pos_; }
  bool eof() const { return eof_; }
  // Bytes between the position and the end of the file (0 past it).
  int64_t left() const { return pos_ < length_ ? length_ - pos_ : 0; }

  void seek(int64_t pos) {
    pos_ = pos;
    eof_ = false;
  }
  int read_byte() {
    if (pos_ >= buf_pos_ && pos_ < buf_pos_ + buf_len_) return buf_[pos_++ - buf_pos_];
    return read_byte_slow();
  }
  uint32_t read_be16();
  uint32_t read_be32();
  // Consumes n bytes one at a time (stopping in effect at the end of file).
  void read_past(uint64_t n);
  // Like read_past, except that n = 1 reads one byte and then consumes as
  // many further bytes as its value (a length-prefixed string).
  void skip_bytes(uint64_t n);
  // n bytes at the position in one read: a pointer to them (into the span,
  // or into scratch for a file), or null when fewer are left.
  const uint8_t* read_block(size_t n, std::vector<uint8_t>* scratch);

 private:
  int read_byte_slow();
  bool fill(int64_t pos);

  std::FILE* file_ = nullptr;
  std::vector<uint8_t> block_;  // file mode: the current block
  const uint8_t* buf_ = nullptr;
  int64_t buf_pos_ = 0;  // file offset of buf_[0]
  int64_t buf_len_ = 0;
  int64_t length_ = 0;
  int64_t pos_ = 0;
  bool eof_ = false;
};

// ---------------------------------------------------------------------------
// Container reader: layout check, atom walk, video sample tables

// One video sample description. width and height are rounded up to multiples
// of 4; a rejected description keeps its slot (accepted false, sizes 0).
struct VideoDescription {
  int32_t width;
  int32_t height;
  int32_t depth;
  bool accepted;
};

// A run of chunks with the same sample count and description, from first_chunk
// (0-based over all video chunks) to the next run. description is an index
// into the descriptions, or -1 for a description number 0 in the file.
struct ChunkRun {
  int32_t first_chunk;
  int32_t samples_per_chunk;
  int32_t description;
};

enum class TrackKind { other, video };

// The reader's one record, reset by qt_read at every call. Video tracks are
// concatenated: a later track's chunk and description numbers are shifted by
// chunk_base and description_base.
struct VideoTables {
  std::vector<VideoDescription> descriptions;
  std::vector<ChunkRun> runs;  // run_count runs, then the terminating zero run
  std::vector<int32_t> sample_sizes;
  std::vector<uint32_t> chunk_offsets;
  size_t run_count = 0;
  int32_t chunk_base = 0;
  int32_t description_base = 0;
  TrackKind track_kind = TrackKind::other;
  int32_t stgs_total = 0;
  int32_t max_width = 0;
  int32_t max_height = 0;
  int64_t remaining = 0;  // byte budget of the walk
  bool failed = false;    // a table could not be believed; the load fails
};
extern VideoTables qt_tables;

// Largest number of entries any one table may reach; a count beyond it, or one
// whose entries would lie past the end of the file, fails the load with
// "QT sample table too large".
constexpr size_t QT_MAX_TABLE_ENTRIES = size_t{1} << 24;
// Largest picture or decode buffer (512 MiB, far beyond any panorama the
// renderer can show); beyond it the allocation counts as failed.
constexpr uint64_t QT_MAX_PICTURE_BYTES = uint64_t{1} << 29;

void qt_reset_tables();
// Decides where the walk starts and leaves the input there: true when the
// movie atom can be found, false (after "Missing .rsrc fork?" where it
// applies) when not.
bool qt_check_layout(QtInput& in);
// Walks the atoms from the current position, collecting the video tables into
// qt_tables. QtError::none, or the failure that stopped the walk (a table that
// could not be believed also sets qt_tables.failed).
QtError qt_walk_atoms(QtInput& in);
// Reads, decodes and places every frame (after qt_walk_atoms): QtError::none
// with the picture, or the failure after its message.
QtError qt_read_frames(QtInput& in, int32_t* height, int32_t* width, std::vector<uint8_t>* pixels);

// ---------------------------------------------------------------------------
// Cinepak decoder
//
// A colour word holds red in bits 0-7, green in 8-15, blue in 16-23; in memory
// its bytes are red, green, blue, 0.

constexpr int MAX_STRIPS = 16;

// 256 entries of four colour words c0..c3 forming a 2 x 2 patch: top left,
// top right, bottom left, bottom right.
struct CvidCodebook {
  uint32_t entry[256][4];
};

struct CvidRgb {
  uint8_t r, g, b;
};

// Chroma tables (14 fractional bits), indexed by a chroma byte read as signed.
struct CvidChromaTables {
  int32_t Cr_to_R[256];
  int32_t Cb_to_G[256];
  int32_t Cr_to_G[256];
  int32_t Cb_to_B[256];
};

// Builds the chroma tables unless they exist (static storage: cannot fail).
void cvid_build_tables();
const CvidChromaTables& cvid_chroma_tables();
// Needs the tables built.
CvidRgb yuv_to_rgb(uint8_t Y, uint8_t U, uint8_t V);

// Decodes one Cinepak frame of size bytes into buffer, whose rows are width
// colour words long and which holds rows rows. Codebooks and strip slots
// persist from call to call, and so do the buffer's pixels that a frame does
// not paint. Returns QtError::none, or after its message corrupt_frame (a
// coded length that is not the sample's), unknown_chunk_id (decoding stops
// there) or codebook_v4_alloc / codebook_v1_alloc (a strip slot could not be
// made; nothing is painted and the slot count stays). Nothing is read outside
// data[0, size) nor painted outside the buffer: decoding stops at the first
// field that would lie past the sample, only blocks wholly inside the buffer
// are painted, strips past the sixteenth are not decoded.
QtError cvid_decode(uint32_t* buffer, const uint8_t* data, size_t size, int32_t width,
                    int32_t rows);

// Paint the 4 x 4 block whose top-left pixel is column x, row y (unchecked).
void cvid_draw_v1(uint32_t* buffer, int x, int y, int width, uint8_t index,
                  const CvidCodebook& codebook);
void cvid_draw_v4(uint32_t* buffer, int x, int y, int width, uint8_t i0, uint8_t i1, uint8_t i2,
                  uint8_t i3, const CvidCodebook& codebook);

// Decoder state, for tests and fuzzers: the strip slots the last frame set up
// (at most MAX_STRIPS; a frame of more strips warns only when the count grows).
int cvid_strip_slots();
// Frees every strip slot and sets the slot count to 0.
void cvid_reset();
// Replaces the codebook allocator (default: new (std::nothrow)); it must
// return a codebook made with new, or null to simulate a failed creation.
using CvidCodebookAlloc = CvidCodebook* (*)();
CvidCodebookAlloc cvid_set_codebook_alloc(CvidCodebookAlloc alloc);
