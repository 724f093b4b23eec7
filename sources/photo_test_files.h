// Test helpers: JPEG and PNG files made by libjpeg's and libpng's writers,
// with an XMP packet placed where cameras and editors place it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// (property, value) pairs of the photo-sphere namespace, without prefix.
using XmpProperties = std::vector<std::pair<std::string, std::string>>;

enum class XmpForm { attributes, elements };

// A complete packet (xpacket wrapper, x:xmpmeta, rdf:RDF, one rdf:Description
// with other namespaces' properties around ours, padding), the photo-sphere
// namespace bound to prefix.
std::string xmp_packet(const XmpProperties& properties, XmpForm form,
                       const std::string& prefix = "GPano");

struct JpegOptions {
  int components = 3;  // 1 grey, 3 RGB, 4 CMYK (ink, written inverted as Adobe's)
  int quality = 90;
  bool progressive = false;
  std::string xmp;   // the packet for the XMP APP1 segment (none when empty)
  bool exif = true;  // an Exif APP1 segment first, as cameras write it
};
// samples: components bytes a pixel, rows from the top.
std::vector<uint8_t> jpeg_file(const std::vector<uint8_t>& samples, int width, int height,
                               const JpegOptions& options = {});

struct PngOptions {
  int colour_type = 2;  // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int depth = 8;        // bits a sample: 1, 2, 4, 8, 16 as the colour type allows
  bool interlaced = false;
  std::vector<uint8_t> palette;  // RGB triples for colour type 3
  std::vector<uint8_t> alpha;    // tRNS entries for colour type 3
  std::string xmp;               // the packet for the iTXt "XML:com.adobe.xmp" chunk
  bool xmp_compressed = false;
  bool xmp_after_image = false;  // in the chunks after IDAT
};
// samples: packed the way libpng writes rows of the colour type and depth
// (16-bit samples big-endian, sub-byte samples packed from the high bits).
std::vector<uint8_t> png_file(const std::vector<uint8_t>& samples, int width, int height,
                              const PngOptions& options = {});

// A test picture: a smooth gradient with a blue mark, RGB.
std::vector<uint8_t> test_picture(int width, int height);
