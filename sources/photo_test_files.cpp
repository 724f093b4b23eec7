/*
 * Builds test image files in memory. xmp_packet assembles an XMP text packet, and jpeg_file and
 * png_file encode raw samples with libjpeg and libpng, embedding that packet in an APP1 segment or
 * an iTXt chunk. test_picture supplies RGB samples for either encoder. Each encoder writes to
 * memory and returns the finished bytes. Samples must hold height full rows for the chosen
 * components, colour type and depth.
 */
#include "sources/photo_test_files.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

std::string xmp_packet(const XmpProperties& properties, XmpForm form, const std::string& prefix) {
  std::string attributes, elements;
  for (const auto& [name, value] : properties) {
    // In attribute form each property becomes name="value" on the rdf:Description tag, and in
    // element form a child element inside it; values must already be valid XML text, as they are
    // inserted unchanged.
    if (form == XmpForm::attributes) {
      attributes += "\n    " + prefix + ":" + name + "=\"" + value + "\"";
    } else {
      elements += "   <" + prefix + ":" + name + ">" + value + "</" + prefix + ":" + name + ">\n";
    }
  }
  std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 5.1.0\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:" +
      prefix +
      "=\"http://ns.google.com/photos/1.0/panorama/\"\n"
      "    xmp:CreatorTool=\"Camera 1.0\"" +
      attributes + ">\n" + elements +
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n";
  packet += std::string(200, ' ');  // padding for editing in place
  packet += "\n<?xpacket end=\"w\"?>";
  return packet;
}

std::vector<uint8_t> jpeg_file(const std::vector<uint8_t>& samples, int width, int height,
                               const JpegOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = options.components;
  // Any component count other than 1 or 4 is declared RGB.
  cinfo.in_color_space = options.components == 1   ? JCS_GRAYSCALE
                         : options.components == 4 ? JCS_CMYK
                                                   : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&cinfo);
  // The Adobe marker tells readers the CMYK samples are stored inverted, matching the inversion
  // done in the row loop below.
  if (options.components == 4) cinfo.write_Adobe_marker = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  // Markers must be written after jpeg_start_compress and before the first scanline; writing Exif
  // first keeps it ahead of the XMP segment.
  if (options.exif) {
    static const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
  }
  if (!options.xmp.empty()) {
    std::string segment("http://ns.adobe.com/xap/1.0/");
    segment.push_back('\0');
    segment += options.xmp;
    // A marker's 16-bit length counts its own two bytes, so the payload is capped at 65533; the
    // 29-byte namespace with its NUL leaves 65504 bytes for the packet.
    if (segment.size() > 65533) throw std::length_error("XMP packet too large for one segment");
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(segment.data()),
                      static_cast<unsigned>(segment.size()));
  }
  const size_t row_bytes = size_t(width) * options.components;
  std::vector<uint8_t> inverted(row_bytes);
  while (cinfo.next_scanline < cinfo.image_height) {
    // next_scanline counts rows already written, so row y starts at y * row_bytes; width 640 RGB
    // gives 1920 bytes a row.
    JSAMPROW row = const_cast<uint8_t*>(&samples[cinfo.next_scanline * row_bytes]);
    if (options.components == 4) {  // Adobe's CMYK stores 255 for no ink
      // The inversion goes into one reused scratch row, so the caller's samples stay unchanged.
      for (size_t i = 0; i < row_bytes; ++i) inverted[i] = static_cast<uint8_t>(255 - row[i]);
      row = inverted.data();
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer that jpeg_mem_dest allocated is copied into the vector and released with free.
  std::vector<uint8_t> file(out, out + size);
  std::free(out);
  return file;
}

namespace {

// libpng's write callback appends each block to the vector registered as the io pointer in
// png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Flushing does nothing because the output already sits in memory.
void flush_nothing(png_structp) {}

}  // namespace

std::vector<uint8_t> png_file(const std::vector<uint8_t>& samples, int width, int height,
                              const PngOptions& options) {
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point, where the structs are destroyed and the
  // error becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png_file: libpng refused the picture");
  }
  png_set_write_fn(png, &file, append_bytes, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               options.depth, options.colour_type,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (options.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // Palette bytes are read as RGB triples and a partial triple at the end is dropped; 10 bytes
    // give 3 colours.
    std::vector<png_color> colours(options.palette.size() / 3);
    for (size_t i = 0; i < colours.size(); ++i)
      colours[i] = {options.palette[3 * i], options.palette[3 * i + 1], options.palette[3 * i + 2]};
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    if (!options.alpha.empty())
      png_set_tRNS(png, info, const_cast<png_bytep>(options.alpha.data()),
                   static_cast<int>(options.alpha.size()), nullptr);
  }
  // The chunk's key, text and empty language fields point into these local strings, which stay
  // alive until png_write_end has emitted the chunk.
  png_text text{};
  std::string key = "XML:com.adobe.xmp";
  std::string packet = options.xmp;
  std::string empty;
  text.compression = options.xmp_compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
  text.key = key.data();
  text.text = packet.data();
  text.itxt_length = packet.size();
  text.lang = empty.data();
  text.lang_key = empty.data();
  // Text set on info is written before IDAT; text set on end is written after the image data.
  if (!options.xmp.empty() && !options.xmp_after_image) png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  // Bits per pixel are depth times channels, with grey and palette having one; RGBA at depth 16
  // gives 64.
  int bits_per_pixel = options.depth;
  switch (options.colour_type) {
    case PNG_COLOR_TYPE_RGB:
      bits_per_pixel *= 3;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      bits_per_pixel *= 2;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      bits_per_pixel *= 4;
      break;
    default:
      break;
  }
  // Rows round up to whole bytes: width 5 at 1-bit grey gives (5 + 7) / 8 = 1 byte.
  const size_t row_bytes = (size_t(width) * bits_per_pixel + 7) / 8;
  // With Adam7, libpng takes every full row once per pass (7 passes) and extracts each pass's
  // pixels itself; otherwise there is one pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(&samples[size_t(y) * row_bytes]));
  if (!options.xmp.empty() && options.xmp_after_image) png_set_text(png, end, &text, 1);
  png_write_end(png, end);
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  return file;
}

std::vector<uint8_t> test_picture(int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      // Red ramps across and green down, with the divisor guarded for size 1; at width 5, x = 2
      // gives 2 * 255 / 4 = 127.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      // Blue is 255 in the top-left corner a quarter of each dimension in size, 64 elsewhere.
      p[2] = static_cast<uint8_t>(x < width / 4 && y < height / 4 ? 255 : 64);
    }
  }
  return rgb;
}
