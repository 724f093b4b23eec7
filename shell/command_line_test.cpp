// The command-line rules: an option only at the start of an argument, "--"
// ends the options, one panorama before or after the options; each refusal
// has its message (naming the argument where one is at fault) and exit
// status -1; --help and --version end with 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/report.h"
#include "shell/player.h"

namespace {

// The largest accepted size, in the same "<cols>,<rows>" form that -m takes, built from the limits
// the parser checks, so the case at the limit and the refusal text both follow those constants.
const std::string kMax = std::to_string(MAX_DISPLAY_COLS) + "," + std::to_string(MAX_DISPLAY_ROWS);

// The two-line refusal for a size out of range, with the size written "<cols> x <rows>"; for
// example, "-m0,0" must give "Display size 0 x 0 is not supported" followed by the -m hint.
std::string too_large(const std::string& size) {
  return "Display size " + size + " is not supported\nUse -m<cols>,<rows> up to " + kMax;
}

// One command line and what it must lead to; cols, rows, delay and file are checked only when
// message is empty, and their defaults are what a line without -m or -d leaves after
// reset_player_state.
struct Case {
  std::vector<std::string> args;
  std::string message;  // empty: accepted
  int cols = 640;
  int rows = 480;
  int delay = 0;
  const char* file = nullptr;
};

// accepted is true only when parse_arguments returned; otherwise status holds the ProcessExit
// status; messages holds every report made during the call, in either case.
struct Outcome {
  bool accepted = false;
  int status = 0;
  std::vector<std::string> messages;
};

// The arguments go in as they are, with no program name in front, so {"pano.zrx"} is argc 1; argv
// points into args, which must outlive any check of player.file_name.
Outcome parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // parse_arguments writes the global player and display state, so each case starts from the reset
  // values; otherwise one case's -m or -d would leak into the next.
  reset_player_state();
  // Created before the try, so the report made just before a refusal's ProcessExit is still
  // collected.
  ReportCapture capture;
  Outcome o;
  // A refusal, --help or --version ends in a thrown ProcessExit; catching it keeps the test
  // running and keeps its status.
  try {
    parse_arguments(int(argv.size()), argv.data());
    o.accepted = true;
  } catch (const ProcessExit& e) {
    o.status = e.status;
  }
  o.messages = capture.messages();
  return o;
}

// A refusal must not be accepted, must end with status -1, and must report exactly one message
// equal to the expected text, never more.
void expect_case(const Case& c, const Outcome& o) {
  if (!c.message.empty()) {
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.messages, std::vector<std::string>{c.message});
    return;
  }
  // Stops this case with the last report shown, since the state checks below mean nothing after an
  // unexpected refusal.
  ASSERT_TRUE(o.accepted) << (o.messages.empty() ? "" : o.messages.back());
  EXPECT_TRUE(o.messages.empty());
  EXPECT_EQ(display_cols, c.cols);
  EXPECT_EQ(display_rows, c.rows);
  EXPECT_EQ(player.delay_ms, c.delay);
  EXPECT_STREQ(player.file_name, c.file);
}

// Brackets each argument so blanks and empty arguments show in the trace; for example, {"my
// pano.zrx"} shows as "[my pano.zrx] ".
std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "] ";
  return text;
}

TEST(ParseArguments, RulesAndMessages) {
  // Each row is run through parse and expect_case; rows with only a message take the Case defaults
  // for the fields they leave out.
  const Case cases[] = {
      // Command lines that have always worked.
      {{"pano.zrx"}, "", 640, 480, 0, "pano.zrx"},
      {{"-d1200", "pano.zrx"}, "", 640, 480, 1200, "pano.zrx"},
      {{"-d", "pano.zrx"}, "", 640, 480, 0, "pano.zrx"},
      {{"-d", "+250", "pano.zrx"}, "", 640, 480, 250, "pano.zrx"},
      {{"-m800,600", "pano.zrx"}, "", 800, 600, 0, "pano.zrx"},
      {{"-m", "800,600", "pano.zrx"}, "", 800, 600, 0, "pano.zrx"},
      {{"-m800,600", "-d40", "pano.zrx"}, "", 800, 600, 40, "pano.zrx"},
      {{"-d40", "-m" + kMax, "pano.zrx"}, "", MAX_DISPLAY_COLS, MAX_DISPLAY_ROWS, 40, "pano.zrx"},
      {{"old-dome.zrx"}, "", 640, 480, 0, "old-dome.zrx"},
      {{"/pictures/dome.zrj"}, "", 640, 480, 0, "/pictures/dome.zrj"},
      // A '-' inside an argument is part of it; "--" ends the options; the
      // panorama may come before the options.
      {{"my-pano.zrx"}, "", 640, 480, 0, "my-pano.zrx"},
      {{"old-stuff/fish.zrj"}, "", 640, 480, 0, "old-stuff/fish.zrj"},
      {{"--", "-my-pano.zrj"}, "", 640, 480, 0, "-my-pano.zrj"},
      {{"-d5", "--", "--"}, "", 640, 480, 5, "--"},
      {{"fish.zrj", "-m800,600"}, "", 800, 600, 0, "fish.zrj"},
      {{"fish.zrj", "-d", "30"}, "", 640, 480, 30, "fish.zrj"},
      {{"my pano.zrx"}, "", 640, 480, 0, "my pano.zrx"},
      {{"-w", "-n", "-e", "-t", "pano.zrx"}, "", 640, 480, 0, "pano.zrx"},
      // Refusals that have always been there.
      {{}, "Must specify ZRX file on command line"},
      {{"-d100"}, "Must specify ZRX file on command line"},
      {{"-d1201", "pano.zrx"}, "Specified delay is too large\nIncrease RINGBUFSIZE"},
      {{"-d99999999999999999999", "pano.zrx"},
       "Specified delay is too large\nIncrease RINGBUFSIZE"},
      {{"-m800", "pano.zrx"}, "Must specify -m<cols>,<rows>: -m800"},
      {{"-m"}, "Must specify -m<cols>,<rows>: -m"},
      {{"-m0,0", "pano.zrx"}, too_large("0 x 0")},
      {{"-m-5,480", "pano.zrx"}, too_large("-5 x 480")},
      {{"-m" + std::to_string(MAX_DISPLAY_COLS + 1) + "," + std::to_string(MAX_DISPLAY_ROWS),
        "pano.zrx"},
       too_large(std::to_string(MAX_DISPLAY_COLS + 1) + " x " + std::to_string(MAX_DISPLAY_ROWS))},
      {{"-m" + std::to_string(MAX_DISPLAY_COLS) + "," + std::to_string(MAX_DISPLAY_ROWS + 1),
        "pano.zrx"},
       too_large(std::to_string(MAX_DISPLAY_COLS) + " x " + std::to_string(MAX_DISPLAY_ROWS + 1))},
      // 66176 would wrap to 640 in 16 bits: refused, not shown at a wrong size.
      {{"-m66176,480", "pano.zrx"}, too_large("66176 x 480")},
      // Bad options and numbers name the argument; a second file names both.
      {{"-x", "pano.zrx"}, "Invalid command line option: -x"},
      {{"pano.zrx", "-"}, "Invalid command line option: -"},
      {{"-dabc", "pano.zrx"}, "Invalid command line option: -dabc"},
      {{"-d12x", "pano.zrx"}, "Invalid command line option: -d12x"},
      {{"-d-5", "pano.zrx"}, "Invalid command line option: -d-5"},
      {{"-wn", "pano.zrx"}, "Invalid command line option: -wn"},
      {{"-help", "pano.zrx"}, "Invalid command line option: -help"},
      {{"-m800,abc", "pano.zrx"}, "Must specify -m<cols>,<rows>: -m800,abc"},
      {{"-m800x600", "pano.zrx"}, "Must specify -m<cols>,<rows>: -m800x600"},
      {{"a.zrx", "b.zrx"}, "Only one panorama can be shown: a.zrx or b.zrx"},
      {{"-d", "5x", "pano.zrx"}, "Only one panorama can be shown: 5x or pano.zrx"},
      {{"--", "a.zrx", "-d5"}, "Only one panorama can be shown: a.zrx or -d5"},
  };
  for (const Case& c : cases) {
    // Prefixes any failure with the command line, so the failing row can be found in this long
    // table.
    SCOPED_TRACE("zrxview " + shown(c.args));
    expect_case(c, parse(c.args));
  }
}

// Every flag is off by default with an 8-bit depth; -t alone raises the depth to 32, and an option
// after the file still counts; size_given follows -m only.
TEST(ParseArguments, FlagsAndTrueColour) {
  EXPECT_TRUE(parse({"pano.zrx"}).accepted);
  EXPECT_FALSE(player.windowed || player.native_size || player.exact_start || player.true_colour);
  EXPECT_EQ(display_depth, 8);

  ASSERT_TRUE(parse({"-t", "pano.zrx", "-w"}).accepted);
  EXPECT_TRUE(player.true_colour);
  EXPECT_TRUE(player.windowed);
  EXPECT_EQ(display_depth, 32);
  EXPECT_FALSE(player.size_given);

  ASSERT_TRUE(parse({"-e", "-n", "-m320,200", "pano.zrx"}).accepted);
  EXPECT_TRUE(player.exact_start);
  EXPECT_TRUE(player.native_size);
  EXPECT_TRUE(player.size_given);
}

// Help and version print to stdout and end through ProcessExit with status 0, with no report; -h
// still wins after a file name.
TEST(ParseArguments, HelpAndVersionPrintAndEndWithZero) {
  const struct {
    std::vector<std::string> args;
    const char* starts;
  } cases[] = {
      {{"--help"}, "usage: zrxview [options] PANORAMA\n"},
      {{"-h"}, "usage: zrxview [options] PANORAMA\n"},
      {{"pano.zrx", "-h"}, "usage: zrxview [options] PANORAMA\n"},
      {{"--version"}, "zrxview " ZRX_TEST_VERSION "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    // Capturing has to start before the parse, because the text is printed before the exit is
    // thrown.
    testing::internal::CaptureStdout();
    const Outcome o = parse(c.args);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.messages.empty());
    // rfind with position 0 finds the text only at the start, so this checks that the output
    // begins with it.
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out;
  }
  // After "--" they are file names.
  const std::vector<std::string> args{"--", "--help"};  // the file name points into it
  // The "--" rule reaches help as well: "--help" is taken as the panorama and the line is
  // accepted.
  const Outcome o = parse(args);
  EXPECT_TRUE(o.accepted);
  EXPECT_STREQ(player.file_name, "--help");
}

TEST(ParseArguments, TheFileNamePointsIntoTheArguments) {
  const char* args[] = {"-d5", "dome.zrx", "-m320,200"};
  reset_player_state();
  // With no catch here, a refusal would end the test with the exception.
  parse_arguments(3, args);
  // This compares pointers rather than text: file_name is the argument itself, not a copy of it,
  // so the caller's arguments must stay alive while it is used.
  EXPECT_EQ(player.file_name, args[1]);
}

// The one-text form splits at blanks and follows the same rules.
TEST(ParseCommandLine, WordsSeparatedByBlanks) {
  // Each row holds the whole command line as its one string.
  const Case cases[] = {
      {{"pano.zrx"}, "", 640, 480, 0, "pano.zrx"},
      {{"-d  +250 pano.zrx"}, "", 640, 480, 250, "pano.zrx"},
      {{"  -m800,600   my-pano.zrx  "}, "", 800, 600, 0, "my-pano.zrx"},
      {{"pano.zrx -m 320,200"}, "", 320, 200, 0, "pano.zrx"},
      {{""}, "Must specify ZRX file on command line"},
      {{"-d100 "}, "Must specify ZRX file on command line"},
      {{"-d10 my pano.zrx"}, "Only one panorama can be shown: my or pano.zrx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command line \"" + c.args[0] + "\"");
    reset_player_state();
    ReportCapture capture;
    Outcome o;
    try {
      // The same ProcessExit handling as parse, but the parser is given the whole text to split
      // itself.
      parse_command_line(c.args[0].c_str());
      o.accepted = true;
    } catch (const ProcessExit& e) {
      o.status = e.status;
    }
    o.messages = capture.messages();
    expect_case(c, o);
  }
}

TEST(WindowTitle, NamesTheFilesBaseName) {
  // Only the part after the last '/' is used; with no name, the title is shown alone.
  EXPECT_EQ(player_window_title("/pictures/old-dome.zrx"), "old-dome.zrx - ZRX Reruzu Zori Derivu");
  EXPECT_EQ(player_window_title("fish.zrj"), "fish.zrj - ZRX Reruzu Zori Derivu");
  EXPECT_EQ(player_window_title(nullptr), "ZRX Reruzu Zori Derivu");
}

}  // namespace
