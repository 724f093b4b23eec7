/*
 * Tests xmp_scan on packets built by xmp_packet in both forms and under other prefixes, on
 * hand-written variants, on values and markup it must ignore, and on its size limits. kAll gives
 * one value for every property, and expect_all checks each field for presence and value.
 */
#include "sources/xmp.h"

#include <gtest/gtest.h>

#include <string>

#include "sources/photo_test_files.h"

namespace {

// The explicit size is passed, so the scan never depends on the string's terminator.
XmpPhotoSphere scan(const std::string& text) {
  return xmp_scan(text.data(), text.size());
}

// The angles 123.5 and -12.25 are exact in binary, so expect_all can compare doubles with
// EXPECT_EQ.
const XmpProperties kAll = {{"ProjectionType", "equirectangular"},
                            {"FullPanoWidthPixels", "8000"},
                            {"FullPanoHeightPixels", "4000"},
                            {"CroppedAreaLeftPixels", "1000"},
                            {"CroppedAreaTopPixels", "500"},
                            {"CroppedAreaImageWidthPixels", "6000"},
                            {"CroppedAreaImageHeightPixels", "3000"},
                            {"InitialViewHeadingDegrees", "123.5"},
                            {"InitialViewPitchDegrees", "-12.25"},
                            {"InitialHorizontalFOVDegrees", "75"},
                            {"PoseHeadingDegrees", "270"}};

void expect_all(const XmpPhotoSphere& x) {
  EXPECT_TRUE(x.equirectangular());
  EXPECT_STREQ(x.projection, "equirectangular");
  // Pairs each field with its expected value so that one loop checks both present and value.
  const std::pair<const XmpValue<int64_t>*, int64_t> pixels[] = {
      {&x.full_width, 8000}, {&x.full_height, 4000}, {&x.crop_left, 1000},
      {&x.crop_top, 500},    {&x.crop_width, 6000},  {&x.crop_height, 3000}};
  for (const auto& [value, expected] : pixels) {
    EXPECT_TRUE(value->present);
    EXPECT_EQ(value->value, expected);
  }
  const std::pair<const XmpValue<double>*, double> degrees[] = {{&x.initial_heading, 123.5},
                                                                {&x.initial_pitch, -12.25},
                                                                {&x.initial_hfov, 75},
                                                                {&x.pose_heading, 270}};
  for (const auto& [value, expected] : degrees) {
    EXPECT_TRUE(value->present);
    EXPECT_EQ(value->value, expected);
  }
}

TEST(XmpScan, ReadsEveryPropertyInBothFormsAndAnyBoundPrefix) {
  struct Case {
    const char* label;
    std::string packet;
  };
  // Under "pano" or "p1", properties are found only through the packet binding that prefix to the
  // panorama namespace; plain GPano: names are not read then.
  const Case cases[] = {
      {"attributes", xmp_packet(kAll, XmpForm::attributes)},
      {"elements", xmp_packet(kAll, XmpForm::elements)},
      {"attributes, own prefix", xmp_packet(kAll, XmpForm::attributes, "pano")},
      {"elements, own prefix", xmp_packet(kAll, XmpForm::elements, "p1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_all(scan(c.packet));
  }
}

TEST(XmpScan, TakesTheWrittenVariants) {
  // Single quotes, blanks around '=', blanks around an element's text, an
  // element with attributes, upper-case projection name.
  const auto x = scan(
      "<rdf:Description GPano:FullPanoWidthPixels = '8000'\n "
      "GPano:ProjectionType=\"EquiRectangular\">"
      "<GPano:FullPanoHeightPixels rdf:datatype=\"xsd:integer\">\n 4000 "
      "\n</GPano:FullPanoHeightPixels>"
      "<GPano:InitialViewPitchDegrees>1e1</GPano:InitialViewPitchDegrees>"
      "<GPano:CroppedAreaLeftPixels>12.6</GPano:CroppedAreaLeftPixels>");
  EXPECT_TRUE(x.equirectangular());
  EXPECT_EQ(x.full_width.value, 8000);
  EXPECT_EQ(x.full_height.value, 4000);
  // The exponent form is accepted: "1e1" parses to 10.
  EXPECT_EQ(x.initial_pitch.value, 10.0);
  EXPECT_EQ(x.crop_left.value, 13);  // whole pixels, rounded
}

TEST(XmpScan, IgnoresWhatIsNotAPlainValueOfOurs) {
  struct Case {
    const char* label;
    std::string text;
  };
  // The reasons in turn: "closing tag only" and "longer prefix" have '/' or 'X' before the prefix
  // rather than '<' or a blank. "empty element" puts '/' right after the name. "prefix bound
  // elsewhere" makes g the only recognised prefix. '&' and ';' are not name characters. The long
  // projection has 47 characters, against a limit of 31. 2e9 is above the 1e9 pixel cap.
  const Case cases[] = {
      {"not a number", "<x GPano:FullPanoWidthPixels=\"wide\"/>"},
      {"infinity", "<x GPano:FullPanoWidthPixels=\"inf\"/>"},
      {"nan", "<x GPano:InitialViewPitchDegrees=\"nan\"/>"},
      {"hexadecimal", "<x GPano:InitialViewPitchDegrees=\"0x10\"/>"},
      {"overflowing", "<x GPano:InitialViewPitchDegrees=\"1e999\"/>"},
      {"beyond a billion pixels", "<x GPano:FullPanoWidthPixels=\"2e9\"/>"},
      {"trailing text", "<x GPano:FullPanoWidthPixels=\"8000px\"/>"},
      {"entity (never expanded)",
       "<GPano:FullPanoWidthPixels>&#56;000</GPano:FullPanoWidthPixels>"},
      {"unterminated value", "<x GPano:FullPanoWidthPixels=\"8000"},
      {"empty element", "<GPano:FullPanoWidthPixels/>8000"},
      {"closing tag only", "</GPano:FullPanoWidthPixels>"},
      {"longer prefix", "<x XGPano:FullPanoWidthPixels=\"8000\"/>"},
      {"longer name", "<x GPano:FullPanoWidthPixelsX=\"8000\"/>"},
      {"another namespace", "<x Other:FullPanoWidthPixels=\"8000\"/>"},
      {"prefix bound elsewhere",
       "<x xmlns:g=\"http://ns.google.com/photos/1.0/panorama/\" "
       "GPano:FullPanoWidthPixels=\"8000\"/>"},
      {"projection with markup", "<x GPano:ProjectionType=\"equi&amp;\"/>"},
      {"projection too long",
       "<x GPano:ProjectionType=\"equirectangular_equirectangular_equirectangular\"/>"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(scan(c.text).any());
  }
}

TEST(XmpScan, FirstWellFormedOccurrenceCounts) {
  const auto x = scan(
      "<x GPano:FullPanoWidthPixels=\"bad\" GPano:FullPanoWidthPixels=\"6000\" "
      "GPano:FullPanoWidthPixels=\"7000\"/>");
  // "bad" fails to parse and stores nothing, so 6000 is the first value stored, and 7000 is
  // skipped.
  EXPECT_EQ(x.full_width.value, 6000);
}

TEST(XmpScan, ReadsNoFurtherThanTheBoundAndStopsAtTheGivenSize) {
  // The "<x " starts at kMaxXmpPacket - 10, so "GPano:" ends one byte before the bound, and the
  // name seen there is just "F", which matches nothing.
  std::string big(kMaxXmpPacket - 10, ' ');
  big += "<x GPano:FullPanoWidthPixels=\"8000\"/>";  // crosses the bound
  EXPECT_FALSE(scan(big).full_width.present);
  std::string text = "<x GPano:FullPanoWidthPixels=\"8000\"/>";
  // The eight bytes removed are the quoted "8000" and "/>", leaving '=' with no quote after it.
  EXPECT_FALSE(xmp_scan(text.data(), text.size() - 8).any());  // value cut by size
  // A null packet yields an empty result, whatever size is given.
  EXPECT_FALSE(xmp_scan(nullptr, 100).any());
  // Many near-misses scan in one pass (no backtracking blow-up).
  std::string near;
  // 200000 copies of " GPano:X", about 1.4 MB, stay within the bound; each has a blank before it
  // but a name that matches nothing.
  for (int i = 0; i < 200000; ++i) near += " GPano:X";
  EXPECT_FALSE(scan(near).any());
}

}  // namespace
