// Test helpers: small files made in memory or on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

std::vector<uint8_t> bytes_of(const std::string& text);

// A read-only stream over the bytes (fmemopen), closed when it goes.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
FilePtr memory_file(const std::vector<uint8_t>& bytes);

// Writes bytes to a file named after the running test plus suffix (the suffix
// carries the extension) in the test data folder; returns its path.
std::string write_test_file(const std::string& suffix, const std::vector<uint8_t>& bytes);

// A panorama header: magic line, keyword lines, dimension line (and nothing else).
std::string header_text(const std::string& magic, const std::vector<std::string>& keywords,
                        const std::string& dimensions);

// A ZRX file: header (with value line "255"), palette, length and data.
std::vector<uint8_t> zrx_file(const std::vector<std::string>& keywords,
                              const std::string& dimensions, const std::vector<uint8_t>& palette,
                              int32_t length, const std::vector<uint8_t>& data);

// A baseline JPEG stream of width x height pixels from RGB (or grey) samples.
std::vector<uint8_t> jpeg_stream(const std::vector<uint8_t>& pixels, int width, int height,
                                 int components = 3, int quality = 95);
