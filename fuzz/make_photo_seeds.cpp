// Writes the seed inputs of fuzz_photo_jpeg, fuzz_photo_png and fuzz_xmp
// (small pictures of every layout the readers take, with photo-sphere XMP in
// both forms) into DIR/fuzz_photo_jpeg, DIR/fuzz_photo_png and DIR/fuzz_xmp,
// using the tests' own file writers. The seeds are kept in fuzz/corpus; run
// this again only to remake them:  fuzz_make_photo_seeds fuzz/corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sources/photo_test_files.h"

namespace {

// Writes every byte or nothing counts: a failed open or a short write prints the path with the
// system's reason and ends the program with status 1.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

// Copies the characters only, so a seed holds no terminating null byte.
std::vector<uint8_t> bytes_of(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the corpus folder, is taken; anything else prints the usage and returns
  // 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_photo_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Missing parent folders are created too, and folders that already exist are left as they are,
  // so running again over the kept corpus works.
  for (const char* name : {"fuzz_photo_jpeg", "fuzz_photo_png", "fuzz_xmp"})
    std::filesystem::create_directories(dir + "/" + name);

  // The cropped area fits inside the full panorama: 8 + 32 = 40 of 64 columns and 4 + 16 = 20 of
  // 32 rows.
  const XmpProperties cropped = {{"ProjectionType", "equirectangular"},
                                 {"FullPanoWidthPixels", "64"},
                                 {"FullPanoHeightPixels", "32"},
                                 {"CroppedAreaLeftPixels", "8"},
                                 {"CroppedAreaTopPixels", "4"},
                                 {"CroppedAreaImageWidthPixels", "32"},
                                 {"CroppedAreaImageHeightPixels", "16"},
                                 {"InitialViewHeadingDegrees", "90"},
                                 {"InitialViewPitchDegrees", "-10.5"},
                                 {"InitialHorizontalFOVDegrees", "75"},
                                 {"PoseHeadingDegrees", "30"}};
  // Both packets hold the same properties and are reused below as the XMP of the JPEG and PNG
  // seeds.
  const std::string attributes = xmp_packet(cropped, XmpForm::attributes);
  const std::string elements = xmp_packet(cropped, XmpForm::elements, "pano");
  write(dir + "/fuzz_xmp/attributes", bytes_of(attributes));
  write(dir + "/fuzz_xmp/elements", bytes_of(elements));
  write(dir + "/fuzz_xmp/full",
        bytes_of(xmp_packet({{"ProjectionType", "equirectangular"}}, XmpForm::attributes)));

  const auto rgb = test_picture(32, 16);
  std::vector<uint8_t> grey(32 * 16), cmyk(32 * 16 * 4);
  // The first byte of each 3-byte RGB pixel becomes that pixel's grey value.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[3 * i];
  // The cast keeps only the low 8 bits, so the values wrap past 255.
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<uint8_t>(i * 7);
  const std::string jpeg_dir = dir + "/fuzz_photo_jpeg/";
  write(jpeg_dir + "rgb_xmp_attributes", jpeg_file(rgb, 32, 16, {3, 75, false, attributes}));
  write(jpeg_dir + "rgb_progressive_xmp_elements", jpeg_file(rgb, 32, 16, {3, 75, true, elements}));
  write(jpeg_dir + "grey", jpeg_file(grey, 32, 16, {1, 75, false, "", false}));
  write(jpeg_dir + "cmyk", jpeg_file(cmyk, 32, 16, {4, 75, false, "", false}));

  const std::string png_dir = dir + "/fuzz_photo_png/";
  PngOptions rgb_options;
  rgb_options.xmp = attributes;
  write(png_dir + "rgb_xmp", png_file(rgb, 32, 16, rgb_options));
  PngOptions compressed;
  compressed.xmp = elements;
  compressed.xmp_compressed = true;
  compressed.xmp_after_image = true;
  compressed.interlaced = true;
  write(png_dir + "rgb_interlaced_xmp_compressed_after", png_file(rgb, 32, 16, compressed));
  PngOptions palette;
  palette.colour_type = 3;
  palette.depth = 4;
  for (int i = 0; i < 16; ++i)
    palette.palette.insert(palette.palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), 9});
  // Three alpha values for a 16-entry palette, as a PNG tRNS chunk may list fewer entries than the
  // palette.
  palette.alpha = {0, 128, 255};
  // At depth 4 a 32-pixel row packs into 16 bytes, so 16 rows make 16 × 16 = 256 bytes.
  std::vector<uint8_t> packed(16 * 16);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 37);
  write(png_dir + "palette4_trns", png_file(packed, 32, 16, palette));
  PngOptions grey16;
  grey16.colour_type = 4;
  grey16.depth = 16;
  // Colour type 4 is grey with alpha; at depth 16 each pixel is two 2-byte samples, 32 × 16 × 4
  // bytes in all.
  std::vector<uint8_t> grey_alpha16(32 * 16 * 4);
  for (size_t i = 0; i < grey_alpha16.size(); ++i) grey_alpha16[i] = static_cast<uint8_t>(i * 13);
  write(png_dir + "grey_alpha16", png_file(grey_alpha16, 32, 16, grey16));
  return 0;
}
