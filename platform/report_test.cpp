/*
 * The tests check error_box's formatting and 255-character cut, its stderr and message-box
 * outputs, and process_exit both with a ReportCapture, where it throws, and without one, where the
 * process really ends.
 */
#include "platform/report.h"

#include <gtest/gtest.h>

#include <string>

TEST(ErrorBox, FormatsAndCutsTo255Characters) {
  ReportCapture capture;
  error_box("ZRXRenderFrame %d", 4);
  std::string long_text(400, 'x');
  error_box("%s", long_text.c_str());
  ASSERT_EQ(capture.messages().size(), 2u);
  EXPECT_EQ(capture.messages()[0], "ZRXRenderFrame 4");
  // A 400-character argument comes back as its first 255 characters, the most the 256-byte buffer
  // holds with its terminator.
  EXPECT_EQ(capture.messages()[1], std::string(255, 'x'));
}

TEST(ProcessExitHook, CaptureTurnsExitIntoException) {
  ReportCapture capture;
  try {
    process_exit(-1);
    FAIL() << "process_exit returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, -1);
  }
}

TEST(ProcessExitHook, RealExitStatusIsSeenByTheShell) {
  // No capture is active here, so std::exit(-1) runs in the death-test child, and the shell sees
  // the status's low 8 bits, 255.
  EXPECT_EXIT(process_exit(-1), testing::ExitedWithCode(255), "");
}

TEST(ErrorBox, WritesToStandardErrorWithoutCapture) {
  testing::internal::CaptureStderr();
  error_box("Could not load file: %s", "a.zrx");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not load file: a.zrx"), std::string::npos);
}

namespace {
std::string shown;
void remember(const char* text) {
  shown = text;
}
}  // namespace

TEST(ErrorBox, PluggedMessageBoxSeesTheText) {
  MessageBoxFn before = set_message_box(remember);
  testing::internal::CaptureStderr();
  error_box("Invalid command line option");
  // The captured stderr is dropped; with no capture active, error_box prints and also calls the
  // plugged box, which is what is checked.
  testing::internal::GetCapturedStderr();
  set_message_box(before);
  EXPECT_EQ(shown, "Invalid command line option");
}
