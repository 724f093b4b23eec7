// Byte input of the container reader, over a byte span or a file read in
// blocks, with the end-of-file behaviour of buffered C file input.
#include <sys/types.h>

#include "qtvr/qtvr.h"

namespace {
// Each fill reads at most this many bytes, starting at the requested position.
constexpr size_t kBlock = 64 * 1024;
}

QtInput::QtInput(const uint8_t* data, size_t size)
    : buf_(data), buf_len_(static_cast<int64_t>(size)), length_(static_cast<int64_t>(size)) {}

// ftello's negative error result is clamped, so a failed size query gives length 0.
QtInput::QtInput(std::FILE* file) : file_(file) {
  if (fseeko(file, 0, SEEK_END) == 0) {
    const off_t end = ftello(file);
    length_ = end > 0 ? end : 0;
  }
}

// Reloads the block so it begins at pos; a short read near the end still succeeds with fewer
// bytes.
bool QtInput::fill(int64_t pos) {
  if (!file_ || pos < 0 || pos >= length_) return false;
  block_.resize(kBlock);
  if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  const size_t got = std::fread(block_.data(), 1, kBlock, file_);
  if (got == 0) return false;
  buf_ = block_.data();
  buf_pos_ = pos;
  buf_len_ = static_cast<int64_t>(got);
  return true;
}

int QtInput::read_byte_slow() {
  // On failure pos_ stays put and the byte reads as 0xFF, so a 32-bit read past the end gives
  // 0xFFFFFFFF.
  if (fill(pos_)) return buf_[pos_++ - buf_pos_];
  eof_ = true;
  return 0xFF;
}

uint32_t QtInput::read_be16() {
  // The first byte is read in its own statement because the two calls' order within one expression
  // is unspecified.
  const uint32_t a = read_byte();
  return a << 8 | read_byte();
}

uint32_t QtInput::read_be32() {
  const uint32_t a = read_be16();
  return a << 16 | read_be16();
}

void QtInput::read_past(uint64_t n) {
  if (n == 0) return;
  const uint64_t avail = static_cast<uint64_t>(left());
  if (n <= avail) {
    pos_ += static_cast<int64_t>(n);
  } else {
    pos_ += static_cast<int64_t>(avail);
    eof_ = true;
  }
}

void QtInput::skip_bytes(uint64_t n) {
  // A count of 1 reads that byte as a length and skips that many more: byte 5 consumes 6 in all.
  if (n == 1) n = static_cast<uint64_t>(read_byte());
  read_past(n);
}

const uint8_t* QtInput::read_block(size_t n, std::vector<uint8_t>* scratch) {
  // If fewer than n bytes are left, this returns null and pos_ is unchanged.
  if (static_cast<uint64_t>(left()) < n) return nullptr;
  const int64_t at = pos_;
  pos_ += static_cast<int64_t>(n);
  static const uint8_t empty[4] = {};
  if (!file_) return n ? buf_ + at : empty;
  scratch->resize(n + 4);  // 4 spare bytes, as every sample buffer has
  if (n == 0) return scratch->data();
  if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 ||
      std::fread(scratch->data(), 1, n, file_) != n) {
    pos_ = at;
    return nullptr;
  }
  return scratch->data();
}
