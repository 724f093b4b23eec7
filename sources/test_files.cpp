/*
 * Builds test inputs in memory or on disk: byte vectors from text, read-only streams over those
 * bytes, files named after the running test, panorama headers, ZRX files and bare JPEG streams.
 * zrx_file builds on header_text and bytes_of, and jpeg_stream hands its work to jpeg_file.
 * memory_file reads the caller's vector in place through fmemopen, so the vector must outlive the
 * returned FilePtr.
 */
#include "sources/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "sources/photo_test_files.h"

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

FilePtr memory_file(const std::vector<uint8_t>& bytes) {
  // fmemopen needs a non-empty buffer; an empty file is one byte opened at its end.
  static const uint8_t empty[1] = {0};
  if (bytes.empty()) {
    FILE* f = fmemopen(const_cast<uint8_t*>(empty), 1, "rb");
    // Reading the one byte leaves the stream at its end, so the first read the caller makes sees
    // end of file; the byte is static, so the stream stays valid after the call returns.
    std::fgetc(f);
    return FilePtr(f);
  }
  return FilePtr(fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb"));
}

std::string write_test_file(const std::string& suffix, const std::vector<uint8_t>& bytes) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised test names contain '/', which is replaced so that the name stays a single file
  // name inside the data folder.
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string path = std::string(ZRX_TEST_DATA_DIR) + "/" + name + suffix;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    // The test is marked failed, but the path is still returned so the caller can carry on.
    ADD_FAILURE() << "cannot write " << path;
    return path;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

std::string header_text(const std::string& magic, const std::vector<std::string>& keywords,
                        const std::string& dimensions) {
  std::string text = magic + "\n";
  for (const auto& k : keywords) text += k + "\n";
  // With magic "ZRX", keywords {"# radius 3.5"} and dimensions "4 2", the text is "ZRX\n# radius
  // 3.5\n4 2\n".
  return text + dimensions + "\n";
}

std::vector<uint8_t> zrx_file(const std::vector<std::string>& keywords,
                              const std::string& dimensions, const std::vector<uint8_t>& palette,
                              int32_t length, const std::vector<uint8_t>& data) {
  // The header, then the "255" value line, then the palette as given, then the length, then the
  // data.
  std::vector<uint8_t> file = bytes_of(header_text("ZRX", keywords, dimensions) + "255\n");
  file.insert(file.end(), palette.begin(), palette.end());
  uint32_t l = static_cast<uint32_t>(length);
  // The length is written low byte first: 4 becomes 04 00 00 00, and a negative length keeps its
  // two's complement bits, so -1 becomes FF FF FF FF.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(l >> (8 * i)));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::vector<uint8_t> jpeg_stream(const std::vector<uint8_t>& pixels, int width, int height,
                                 int components, int quality) {
  JpegOptions options;
  options.components = components;
  options.quality = quality;
  options.exif = false;  // the bare stream, as a ZRJ file carries it
  return jpeg_file(pixels, width, height, options);
}
