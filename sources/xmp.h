// The photo-sphere properties of an XMP packet (the GPano namespace that
// phones and 360 cameras write into JPEG and PNG files).
//
// The scan is one bounded pass over the packet's text: no XML parser, no
// entity expansion, no recursion and no allocation. Properties are found in
// both forms cameras write:
//   attribute form   <rdf:Description GPano:FullPanoWidthPixels="8000" .../>
//   element form     <GPano:FullPanoWidthPixels>8000</GPano:FullPanoWidthPixels>
// The prefix is the one the packet binds to the panorama namespace
// (http://ns.google.com/photos/1.0/panorama/), "GPano" when it binds none.
// The first well-formed occurrence of a property counts; a value that is not
// a finite decimal number (or, for the projection, a plain word) is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of a packet the scan reads; anything beyond is not looked at. (A JPEG's
// main packet holds at most 64 kB; a PNG's iTXt chunk is read up to this size.)
constexpr size_t kMaxXmpPacket = size_t{4} << 20;

template <class T>
struct XmpValue {
  bool present = false;
  T value{};
};

struct XmpPhotoSphere {
  // GPano:ProjectionType, at most 31 characters ("equirectangular", ...).
  bool projection_present = false;
  char projection[32] = {};
  bool equirectangular() const;  // the projection is "equirectangular" (case ignored)

  // Pixel counts, as written (whole numbers; values beyond +-1e9 are ignored).
  XmpValue<int64_t> full_width;   // FullPanoWidthPixels
  XmpValue<int64_t> full_height;  // FullPanoHeightPixels
  XmpValue<int64_t> crop_left;    // CroppedAreaLeftPixels
  XmpValue<int64_t> crop_top;     // CroppedAreaTopPixels
  XmpValue<int64_t> crop_width;   // CroppedAreaImageWidthPixels
  XmpValue<int64_t> crop_height;  // CroppedAreaImageHeightPixels

  // Angles in degrees, as written.
  XmpValue<double> initial_heading;  // InitialViewHeadingDegrees
  XmpValue<double> initial_pitch;    // InitialViewPitchDegrees
  XmpValue<double> initial_hfov;     // InitialHorizontalFOVDegrees
  XmpValue<double> pose_heading;     // PoseHeadingDegrees

  bool any() const;  // at least one property was found
};

// Scans the first kMaxXmpPacket bytes of the packet (text, not necessarily
// terminated; may contain zero bytes).
XmpPhotoSphere xmp_scan(const char* packet, size_t size);
