// The command-line rules: every '-' starts an option, the file name is what
// follows the last blank, and each refusal has its message and exit status -1.
#include <gtest/gtest.h>

#include <string>

#include "platform/report.h"
#include "shell/player.h"

namespace {

struct Case {
  const char* text;
  const char* message;  // null: accepted
  int cols = 640;
  int rows = 480;
  int delay = 0;
  const char* file = nullptr;
};

TEST(ParseCommandLine, RulesAndMessages) {
  const Case cases[] = {
      {"pano.zrx", nullptr, 640, 480, 0, "pano.zrx"},
      {"", "Must specify ZRX file on command line"},
      {"-d100 ", "Must specify ZRX file on command line"},
      {"-d1200 pano.zrx", nullptr, 640, 480, 1200, "pano.zrx"},
      {"-d1201 pano.zrx", "Specified delay is too large\nIncrease RINGBUFSIZE"},
      {"-d99999999999999999999 pano.zrx", "Specified delay is too large\nIncrease RINGBUFSIZE"},
      {"-d pano.zrx", nullptr, 640, 480, 0, "pano.zrx"},
      {"-d  +250 pano.zrx", nullptr, 640, 480, 250, "pano.zrx"},
      {"-d-5 pano.zrx", "Invalid command line option"},  // the search goes on from the 'd'
      {"-m800,600 pano.zrx", nullptr, 800, 600, 0, "pano.zrx"},
      {"-m800,600 -d40 pano.zrx", nullptr, 800, 600, 40, "pano.zrx"},
      {"-d40 -m1600,1200 pano.zrx", nullptr, 1600, 1200, 40, "pano.zrx"},
      {"-m800 pano.zrx", "Must specify -m<cols>,<rows>"},
      {"-m800 pano,480.zrx", nullptr, 800, 480, 0,
       "pano,480.zrx"},  // the first ',' anywhere after the 'm'
      {"-m1601,1200 pano.zrx",
       "Display size 1601 x 1200 is not supported\nUse -m<cols>,<rows> up to 1600,1200"},
      {"-m1600,1201 pano.zrx",
       "Display size 1600 x 1201 is not supported\nUse -m<cols>,<rows> up to 1600,1200"},
      {"-m0,0 pano.zrx",
       "Display size 0 x 0 is not supported\nUse -m<cols>,<rows> up to 1600,1200"},
      // 66176 would wrap to 640 in 16 bits: refused, not shown at a wrong size.
      {"-m66176,480 pano.zrx",
       "Display size 66176 x 480 is not supported\nUse -m<cols>,<rows> up to 1600,1200"},
      {"-x pano.zrx", "Invalid command line option"},
      {"pano.zrx -", "Invalid command line option"},
      {"my-pano.zrx", "Invalid command line option"},
      {"old-dome.zrx", nullptr, 640, 480, 0, "old-dome.zrx"},  // "-dome" is a delay of 0
      {"-d100", nullptr, 640, 480, 100, "-d100"},              // both the option and the file
      {"-m320,200", nullptr, 320, 200, 0, "-m320,200"},
      {"-d10 my pano.zrx", nullptr, 640, 480, 10, "pano.zrx"},  // cut at the last blank
      {"/pictures/dome.zrj", nullptr, 640, 480, 0, "/pictures/dome.zrj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command line \"") + c.text + "\"");
    reset_player_state();
    ReportCapture capture;
    if (c.message) {
      try {
        parse_command_line(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, -1);
      }
      EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
      continue;
    }
    ASSERT_NO_THROW(parse_command_line(c.text)) << capture.last();
    EXPECT_TRUE(capture.messages().empty()) << capture.last();
    EXPECT_EQ(display_cols, c.cols);
    EXPECT_EQ(display_rows, c.rows);
    EXPECT_EQ(player.delay_ms, c.delay);
    EXPECT_STREQ(player.file_name, c.file);
  }
}

TEST(ParseCommandLine, TheFileNamePointsIntoTheText) {
  reset_player_state();
  const std::string text = "-d5 dome.zrx";
  parse_command_line(text.c_str());
  EXPECT_EQ(player.file_name, text.c_str() + 4);
}

}  // namespace
