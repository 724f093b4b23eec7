#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/report.h"
#include "sources/sources.h"
#include "sources/test_files.h"

namespace {

struct Parsed {
  int result;
  PanoramaInfo info;
  std::string rest;  // header_line after the read
};

Parsed parse(const std::string& text) {
  auto bytes = bytes_of(text);
  FilePtr file = memory_file(bytes);
  begin_file_read();
  Parsed p;
  p.info.cylinder = 7;  // must be reset to 0 by the read
  p.result = header_read(file.get(), &p.info.viewdir[0], &p.info.viewdir[1], &p.info.viewdir[2],
                         &p.info.uorigin, &p.info.vorigin, &p.info.radius, &p.info.lensangle,
                         p.info.lensfalloff, p.info.lensfn, &p.info.cylinder);
  p.rest = header_line;
  return p;
}

TEST(HeaderKeywords, DefaultsWhenNoKeywordLines) {
  Parsed p = parse("640 480\n");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.rest, "640 480\n");
  PanoramaInfo d;
  EXPECT_EQ(p.info.uorigin, -1.0f);
  EXPECT_EQ(p.info.vorigin, -1.0f);
  EXPECT_EQ(p.info.radius, -1.0f);
  EXPECT_EQ(p.info.lensangle, 0.5f);
  EXPECT_EQ(p.info.cylinder, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.info.viewdir[i], d.viewdir[i]);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p.info.lensfalloff[i], d.lensfalloff[i]);
    EXPECT_EQ(p.info.lensfn[i], -1.0f);
  }
}

TEST(HeaderKeywords, ExampleHeaderSetsOnlyItsFields) {
  Parsed p = parse(
      "# uorigin 320.5\n# radius 300\n# lensfalloff 0.2 0.3 0.5 0.55 0.8 0.85\n# cylinder\n"
      "640 480\n");
  EXPECT_EQ(p.info.uorigin, 320.5f);
  EXPECT_EQ(p.info.radius, 300.0f);
  const float falloff[6] = {0.2f, 0.3f, 0.5f, 0.55f, 0.8f, 0.85f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.info.lensfalloff[i], falloff[i]);
  EXPECT_EQ(p.info.cylinder, 1);
  EXPECT_EQ(p.info.vorigin, -1.0f);
  EXPECT_EQ(p.info.lensangle, 0.5f);
  EXPECT_EQ(p.rest, "640 480\n");
}

// One keyword line and the radius (or the field named) it leaves.
struct ColumnCase {
  const char* line;
  float radius;
};

class HeaderColumns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(HeaderColumns, RadiusFromColumnRules) {
  Parsed p = parse(std::string(GetParam().line) + "\n1 1\n");
  EXPECT_EQ(p.info.radius, GetParam().radius) << GetParam().line;
  EXPECT_EQ(p.rest, "1 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderColumns,
    ::testing::Values(ColumnCase{"# radius 300", 300.0f},
                      ColumnCase{"#radius 300", -1.0f},       // no separator: a comment
                      ColumnCase{"# radius300", 0.0f},        // '3' is the skipped character
                      ColumnCase{"#xradius 42", 42.0f},       // any separator character
                      ColumnCase{"# radius   7.5e1", 75.0f},  // leading blanks skipped
                      ColumnCase{"# radius 12abc", 12.0f},    // conversion stops at 'a'
                      ColumnCase{"# radius abc", 0.0f},       // no number: 0
                      ColumnCase{"# radius nan", 0.0f},       // only decimal numbers count
                      ColumnCase{"# radius inf", 0.0f}, ColumnCase{"# radius", 0.0f},
                      ColumnCase{"# Radius 5", -1.0f},  // case-sensitive
                      ColumnCase{"#", -1.0f}, ColumnCase{"# radiusX9", 9.0f}));

TEST(HeaderKeywords, KeywordComparedOverItsOwnLength) {
  EXPECT_EQ(parse("# cylinders\n1 1\n").info.cylinder, 1);
  EXPECT_EQ(parse("# Cylinder\n1 1\n").info.cylinder, 0);
  // "lensfn" is tried before "lensfalloff"; each value starts one past its keyword.
  Parsed p = parse("# lensfn 1 2\n# lensangle 0.75\n# viewdir 0 1 0\n# vorigin 12\n1 1\n");
  const float fn[6] = {1, 2, -1, -1, -1, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.info.lensfn[i], fn[i]);
  EXPECT_EQ(p.info.lensangle, 0.75f);
  EXPECT_EQ(p.info.viewdir[0], 0.0f);
  EXPECT_EQ(p.info.viewdir[1], 1.0f);
  EXPECT_EQ(p.info.viewdir[2], 0.0f);
  EXPECT_EQ(p.info.vorigin, 12.0f);
}

TEST(HeaderKeywords, ViewdirKeepsMissingComponents) {
  Parsed p = parse("# viewdir 0.5\n1 1\n");
  EXPECT_EQ(p.info.viewdir[0], 0.5f);
  EXPECT_EQ(p.info.viewdir[1], 0.0f);
  EXPECT_EQ(p.info.viewdir[2], 1.0f);
}

TEST(HeaderKeywords, EmptyLineEndsHeader) {
  Parsed p = parse("# radius 3\n\n# radius 4\n");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.info.radius, 3.0f);
  EXPECT_EQ(p.rest, "\n");
}

TEST(HeaderKeywords, LinkWithPointsConsumesItsLines) {
  Parsed p = parse("# link door 2\n# 10 20\n# 30 40\n# radius 9\n5 6\n");
  ASSERT_EQ(panorama_link_count, 1);
  EXPECT_STREQ(panorama_links[0].name, "door");
  EXPECT_EQ(panorama_links[0].count, 2);
  EXPECT_EQ(panorama_links[0].x[0], 10);
  EXPECT_EQ(panorama_links[0].y[0], 20);
  EXPECT_EQ(panorama_links[0].x[1], 30);
  EXPECT_EQ(panorama_links[0].y[1], 40);
  EXPECT_EQ(p.info.radius, 9.0f);
  EXPECT_EQ(p.rest, "5 6\n");
}

TEST(HeaderKeywords, LinkPointLinesAreNeverKeywords) {
  // Point lines are consumed whatever they hold, even keyword lines.
  Parsed p = parse("# link a 1\n# radius 5\n# radius 6\n1 1\n");
  EXPECT_EQ(p.info.radius, 6.0f);
  // A count of 3 with two point lines takes the dimension line as the third;
  // the next line (the maximum value) becomes the dimension line.
  p = parse("# link a 3\n# 1 2\n# 3 4\n640 480\n255\n");
  EXPECT_EQ(p.rest, "255\n");
  EXPECT_EQ(panorama_links[0].x[2], 0);  // "640 480" does not match "# %d %d"
}

TEST(HeaderKeywords, LinkWithoutCountConsumesNothing) {
  Parsed p = parse("# link lonely\n2 2\n");
  EXPECT_EQ(panorama_link_count, 1);
  EXPECT_EQ(panorama_links[0].count, 0);
  EXPECT_EQ(p.rest, "2 2\n");
  p = parse("# link neg -4\n3 3\n");
  EXPECT_EQ(p.rest, "3 3\n");
}

TEST(HeaderKeywords, LinksAndPointsBeyondTheTableAreReadPast) {
  std::string text;
  for (int i = 0; i < 102; ++i) text += "# link l" + std::to_string(i) + " 1\n# 1 2\n";
  text += "# link big 150\n";
  for (int j = 0; j < 150; ++j) text += "# " + std::to_string(j) + " " + std::to_string(-j) + "\n";
  text += "# radius 8\n7 7\n";
  Parsed p = parse(text);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(panorama_link_count, kMaxLinks);
  EXPECT_STREQ(panorama_links[99].name, "l99");
  EXPECT_EQ(p.info.radius, 8.0f);
  EXPECT_EQ(p.rest, "7 7\n");
  // The same big link inside the table keeps its first 100 points.
  p = parse(text.substr(text.find("# link big")));
  ASSERT_EQ(panorama_link_count, 1);
  EXPECT_EQ(panorama_links[0].count, kMaxLinkPoints);
  EXPECT_EQ(panorama_links[0].x[99], 99);
  EXPECT_EQ(panorama_links[0].y[99], -99);
}

TEST(HeaderKeywords, EndOfFileEndsTheRead) {
  EXPECT_EQ(parse("# radius 5\n").result, 0);
  EXPECT_EQ(parse("").result, 0);
  EXPECT_EQ(parse("# link a 1000000000\n# 1 2\n").result, 0);  // never loops on the last line
}

TEST(HeaderKeywords, SecondReadResetsLinksButNotUncompressed) {
  zrx_uncompressed = 0;
  parse("# uncompressed\n# link x 0\n1 1\n");
  EXPECT_EQ(zrx_uncompressed, 1);
  EXPECT_EQ(panorama_link_count, 1);
  parse("1 1\n");
  EXPECT_EQ(zrx_uncompressed, 1);
  EXPECT_EQ(panorama_link_count, 0);
  zrx_uncompressed = 0;
}

// The projection fields: header_read on a whole PanoramaInfo.
struct ProjectionCase {
  const char* lines;
  uint8_t equirectangular;
  int32_t full_width, full_height, crop_left, crop_top;
};

TEST(HeaderKeywords, EquirectangularAloneOrWithItsPlaceInTheWhole) {
  const ProjectionCase cases[] = {
      {"", 0, 0, 0, 0, 0},
      {"# equirectangular\n", 1, 0, 0, 0, 0},
      {"# equirectangular 8000 4000 120 300\n", 1, 8000, 4000, 120, 300},
      {"# equirectangular  8000\t4000 0 0 77\n", 1, 8000, 4000, 0, 0},  // a fifth number is text
      {"# equirectangular 8000 4000\n", 1, 8000, 4000, 0, 0},           // missing numbers are 0
      {"# equirectangular 8000 x 1 2\n", 1, 8000, 0, 0,
       0},  // reading stops at the first non-number
      {"# equirectangular -5 99999999999 0 0\n", 1, -5, INT32_MAX, 0, 0},  // held in range
      {"# equirectangular 8 4 2 1\n# equirectangular\n", 1, 0, 0, 0, 0},   // the last line counts
      {"# cylinder\n# equirectangular 8 4 2 1\n", 1, 8, 4, 2, 1},
      {"#equirectangular 8 4 2 1\n", 0, 0, 0, 0, 0},  // no separator: a comment
      {"# Equirectangular\n", 0, 0, 0, 0, 0},         // case-sensitive
  };
  for (const ProjectionCase& c : cases) {
    auto bytes = bytes_of(std::string(c.lines) + "1 1\n");
    FilePtr file = memory_file(bytes);
    begin_file_read();
    PanoramaInfo info;
    // An earlier picture's values must not survive the read.
    info.equirectangular = 9;
    info.full_width = info.full_height = info.crop_left = info.crop_top = 9;
    ASSERT_EQ(header_read(file.get(), &info), 1) << c.lines;
    EXPECT_EQ(info.equirectangular, c.equirectangular) << c.lines;
    EXPECT_EQ(info.full_width, c.full_width) << c.lines;
    EXPECT_EQ(info.full_height, c.full_height) << c.lines;
    EXPECT_EQ(info.crop_left, c.crop_left) << c.lines;
    EXPECT_EQ(info.crop_top, c.crop_top) << c.lines;
    EXPECT_STREQ(header_line, "1 1\n") << c.lines;
  }
  // The other keywords are read as by the field-by-field form.
  Parsed p = parse("# equirectangular 8 4 2 1\n# cylinder\n# radius 3\n1 1\n");
  EXPECT_EQ(p.info.cylinder, 1);
  EXPECT_EQ(p.info.radius, 3.0f);
}

TEST(LineRead, KeepsNewlineAndSplitsLongLines) {
  ReportCapture capture;
  std::string line98(98, 'a');
  std::string line99(99, 'b');
  auto bytes = bytes_of(line98 + "\n" + line99 + "\nend");
  FilePtr file = memory_file(bytes);
  begin_file_read();
  char line[kHeaderLineSize];
  EXPECT_EQ(line_read(file.get(), line), 99);
  EXPECT_EQ(std::string(line), line98 + "\n");
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(line_read(file.get(), line), 99);
  EXPECT_EQ(std::string(line), line99);
  EXPECT_EQ(capture.last(), "ppm file line size exceeds 100\n");
  EXPECT_EQ(line_read(file.get(), line), 1);  // the newline comes back as a line of its own
  EXPECT_STREQ(line, "\n");
  EXPECT_EQ(line_read(file.get(), line), 3);
  EXPECT_STREQ(line, "end");
  EXPECT_EQ(line_read(file.get(), line), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(capture.messages().size(), 1u);
}

TEST(LineRead, WarnsOncePerFile) {
  ReportCapture capture;
  std::string text;
  // Each line splits in two; the rest starts with '#' again, so the header goes on.
  for (int i = 0; i < 50; ++i) text += "# " + std::string(97, 'x') + "# rest\n";
  text += "1 1\n";
  EXPECT_EQ(parse(text).rest, "1 1\n");
  EXPECT_EQ(capture.messages().size(), 1u);
}

}  // namespace
