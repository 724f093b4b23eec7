/*
 * Finds photo-sphere properties in an XMP packet's text in one bounded scan. xmp_scan first asks
 * namespace_prefix for the prefix the packet binds to the panorama namespace, falling back to
 * "GPano". It then visits each "prefix:" that starts a name, matches the name against kProperties
 * and has value_at pull out the attribute or element value. store checks and converts that value
 * into the field the table entry points at, and present makes sure that only the first stored
 * occurrence counts. All text work uses string_views and fixed stack buffers, bounded by
 * kMaxPrefix, kMaxValue and kMaxStartTag.
 */
#include "sources/xmp.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kPanoramaNamespace = "http://ns.google.com/photos/1.0/panorama/";
// The prefix buffer in xmp_scan holds kMaxPrefix characters plus the ':' and a terminator.
constexpr size_t kMaxPrefix = 31;
constexpr size_t kMaxValue = 64;      // longer values are not numbers or projection names
constexpr size_t kMaxStartTag = 256;  // an element's start tag, attributes included

enum class Kind { projection, pixels, degrees };

// pixels is set only for Kind::pixels entries and degrees only for Kind::degrees entries; the
// projection has its own fields, so both pointers are null for it.
struct Property {
  std::string_view name;
  Kind kind;
  XmpValue<int64_t> XmpPhotoSphere::*pixels;
  XmpValue<double> XmpPhotoSphere::*degrees;
};

// Names are compared whole, so "FullPanoWidthPixelsX" matches no entry.
constexpr Property kProperties[] = {
    {"ProjectionType", Kind::projection, nullptr, nullptr},
    {"FullPanoWidthPixels", Kind::pixels, &XmpPhotoSphere::full_width, nullptr},
    {"FullPanoHeightPixels", Kind::pixels, &XmpPhotoSphere::full_height, nullptr},
    {"CroppedAreaLeftPixels", Kind::pixels, &XmpPhotoSphere::crop_left, nullptr},
    {"CroppedAreaTopPixels", Kind::pixels, &XmpPhotoSphere::crop_top, nullptr},
    {"CroppedAreaImageWidthPixels", Kind::pixels, &XmpPhotoSphere::crop_width, nullptr},
    {"CroppedAreaImageHeightPixels", Kind::pixels, &XmpPhotoSphere::crop_height, nullptr},
    {"InitialViewHeadingDegrees", Kind::degrees, nullptr, &XmpPhotoSphere::initial_heading},
    {"InitialViewPitchDegrees", Kind::degrees, nullptr, &XmpPhotoSphere::initial_pitch},
    {"InitialHorizontalFOVDegrees", Kind::degrees, nullptr, &XmpPhotoSphere::initial_hfov},
    {"PoseHeadingDegrees", Kind::degrees, nullptr, &XmpPhotoSphere::pose_heading},
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The prefix bound to the panorama namespace by an xmlns:PREFIX="..."
// declaration, written into prefix (terminated); false when there is none.
bool namespace_prefix(std::string_view text, char* prefix) {
  // Each occurrence of the namespace is tried until one is preceded by xmlns:PREFIX= and a quote;
  // for example, xmlns:pano = "…" yields "pano". Resuming the search at at + 1 skips occurrences
  // that appear in other text.
  for (size_t at = text.find(kPanoramaNamespace); at != std::string_view::npos;
       at = text.find(kPanoramaNamespace, at + 1)) {
    // Walk back over: quote, blanks, '=', blanks, the prefix, "xmlns:".
    size_t i = at;
    if (i == 0 || (text[i - 1] != '"' && text[i - 1] != '\'')) continue;
    --i;
    while (i > 0 && is_blank(text[i - 1])) --i;
    if (i == 0 || text[i - 1] != '=') continue;
    --i;
    while (i > 0 && is_blank(text[i - 1])) --i;
    const size_t end = i;
    while (i > 0 && end - i <= kMaxPrefix && is_name_char(text[i - 1])) --i;
    const size_t length = end - i;
    // Checking i < 6 first keeps substr from starting before the text.
    if (length == 0 || length > kMaxPrefix || i < 6 || text.substr(i - 6, 6) != "xmlns:") continue;
    std::memcpy(prefix, text.data() + i, length);
    prefix[length] = '\0';
    return true;
  }
  return false;
}

// A plain decimal number making up the whole of value (no "inf", "nan", hex).
bool parse_decimal(std::string_view value, double* out) {
  // Capping the size here guarantees that the number buffer below, with its terminator, can always
  // hold the value.
  if (value.empty() || value.size() > kMaxValue) return false;
  size_t n = 0, digits = 0;
  if (value[n] == '+' || value[n] == '-') ++n;
  while (n < value.size() && std::isdigit(static_cast<unsigned char>(value[n]))) ++n, ++digits;
  if (n < value.size() && value[n] == '.') {
    ++n;
    while (n < value.size() && std::isdigit(static_cast<unsigned char>(value[n]))) ++n, ++digits;
  }
  // digits counts both sides of the point, so "5." and ".5" pass while "." or a lone "-" fail.
  if (digits == 0) return false;
  if (n < value.size() && (value[n] == 'e' || value[n] == 'E')) {
    ++n;
    if (n < value.size() && (value[n] == '+' || value[n] == '-')) ++n;
    size_t exponent_digits = 0;
    while (n < value.size() && std::isdigit(static_cast<unsigned char>(value[n])))
      ++n, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Any character left over rejects the whole value: "8000px" stops at 'p', and "0x10" stops at
  // 'x'.
  if (n != value.size()) return false;
  char number[kMaxValue + 1];
  std::memcpy(number, value.data(), n);
  number[n] = '\0';
  // strtod needs a terminated string, and the view is not terminated, hence the copy.
  const double v = std::strtod(number, nullptr);
  // An overflowing value such as "1e999" parses to infinity and is refused.
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

void store(const Property& property, std::string_view value, XmpPhotoSphere* result) {
  value = trim(value);
  switch (property.kind) {
    case Kind::projection: {
      // Leaves room for the terminator: at most 31 characters go into the 32-byte array.
      if (value.empty() || value.size() >= sizeof(result->projection)) return;
      for (char c : value)
        if (!is_name_char(c)) return;
      std::memcpy(result->projection, value.data(), value.size());
      result->projection[value.size()] = '\0';
      result->projection_present = true;
      return;
    }
    case Kind::pixels: {
      double v;
      // Values are rounded to whole pixels, so "12.6" becomes 13; the 1e9 cap also keeps llround
      // within int64_t.
      if (!parse_decimal(value, &v) || std::fabs(v) > 1e9) return;
      (result->*property.pixels) = {true, std::llround(v)};
      return;
    }
    case Kind::degrees: {
      double v;
      if (!parse_decimal(value, &v)) return;
      (result->*property.degrees) = {true, v};
      return;
    }
  }
}

bool present(const Property& property, const XmpPhotoSphere& result) {
  switch (property.kind) {
    case Kind::projection:
      return result.projection_present;
    case Kind::pixels:
      return (result.*property.pixels).present;
    case Kind::degrees:
      return (result.*property.degrees).present;
  }
  return false;
}

// The value of the property whose name ends just before text[at]: in a start
// tag, text[at] begins its attribute value (blanks, '=', blanks, quoted value);
// after '<' it begins the rest of an element's start tag. Empty when the form
// is not one of these.
std::string_view value_at(std::string_view text, size_t at, bool element) {
  if (element) {
    // The character after the name must be a blank or '>'; in "<GPano:X/>" it is '/', so an empty
    // element yields nothing here.
    if (at >= text.size() || !(is_blank(text[at]) || text[at] == '>')) return {};
    // The end of the start tag, attributes included, is looked for only within kMaxStartTag bytes.
    const size_t close = text.substr(at, kMaxStartTag).find('>');
    if (close == std::string_view::npos) return {};
    const size_t start = at + close + 1;
    if (text[start - 2] == '/') return {};  // <GPano:X/>: empty element
    // The text must reach '<' within kMaxValue + 1 bytes, so a returned value is at most kMaxValue
    // characters long; entities such as "&#56;" come back unexpanded and fail later parsing.
    const size_t end = text.substr(start, kMaxValue + 1).find('<');
    if (end == std::string_view::npos) return {};
    return text.substr(start, end);
  }
  size_t i = at;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') return {};
  ++i;
  while (i < text.size() && is_blank(text[i])) ++i;
  // After optional blanks, '=' and more blanks, the value must open with a single or double quote,
  // and the same quote must close it within kMaxValue + 1 bytes.
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return {};
  const char quote = text[i++];
  const size_t end = text.substr(i, kMaxValue + 1).find(quote);
  if (end == std::string_view::npos) return {};
  return text.substr(i, end);
}

}  // namespace

bool XmpPhotoSphere::equirectangular() const {
  constexpr char kName[] = "equirectangular";
  // The length check makes "equirectangularX" fail; only the stored characters are lower-cased,
  // because kName is already lower case.
  if (!projection_present || std::strlen(projection) != sizeof(kName) - 1) return false;
  for (size_t i = 0; i < sizeof(kName) - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(projection[i])) != kName[i]) return false;
  return true;
}

bool XmpPhotoSphere::any() const {
  return projection_present || full_width.present || full_height.present || crop_left.present ||
         crop_top.present || crop_width.present || crop_height.present || initial_heading.present ||
         initial_pitch.present || initial_hfov.present || pose_heading.present;
}

XmpPhotoSphere xmp_scan(const char* packet, size_t size) {
  XmpPhotoSphere result;
  if (!packet) return result;
  // The view carries an explicit size, so zero bytes inside the packet do not end the scan.
  const std::string_view text(packet, size < kMaxXmpPacket ? size : kMaxXmpPacket);
  char prefix[kMaxPrefix + 2] = "GPano";
  // namespace_prefix writes only when it finds a binding, so otherwise prefix keeps "GPano".
  namespace_prefix(text, prefix);
  const size_t prefix_length = std::strlen(prefix);
  // The terminator is overwritten with ':', making the search text "GPano:", for example; the
  // extra byte in prefix leaves room for it.
  prefix[prefix_length] = ':';
  const std::string_view qualifier(prefix, prefix_length + 1);

  for (size_t at = text.find(qualifier); at != std::string_view::npos;
       at = text.find(qualifier, at + 1)) {
    // The qualified name must start a name: after '<' (element form) or a
    // blank (attribute form); "</" closes an element and "xGPano:" is another name.
    if (at == 0) continue;
    const char before = text[at - 1];
    const bool element = before == '<';
    if (!element && !is_blank(before)) continue;
    const size_t name_start = at + qualifier.size();
    size_t name_end = name_start;
    // The scan stops after kMaxValue + 1 characters, so a very long name matches no property.
    while (name_end < text.size() && name_end - name_start <= kMaxValue &&
           is_name_char(text[name_end]))
      ++name_end;
    const std::string_view name = text.substr(name_start, name_end - name_start);
    for (const Property& property : kProperties) {
      if (property.name != name) continue;
      // A malformed occurrence stores nothing, so a later well-formed one still counts; once a
      // value is stored, further occurrences are skipped.
      if (!present(property, result)) {
        const std::string_view value = value_at(text, name_end, element);
        if (!value.empty()) store(property, value, &result);
      }
      // The table holds each name once, so the search stops at the first match, whether or not a
      // value was stored.
      break;
    }
  }
  return result;
}
