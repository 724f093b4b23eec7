/*
 * Error reports and process exits go through replaceable hooks held in file-scope pointers.
 * error_box either records the formatted text in the active ReportCapture or prints it and hands
 * it to the plugged message box. process_exit runs the exit hook before std::exit. A ReportCapture
 * installs itself and a throwing hook, then restores both on destruction, so captures nest
 * innermost first.
 */
#include "platform/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
MessageBoxFn message_box = nullptr;
ExitHook exit_hook = nullptr;
ReportCapture* capture = nullptr;

[[noreturn]] void throw_process_exit(int status) {
  throw ProcessExit{status};
}
}  // namespace

void error_box(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // vsnprintf keeps at most 255 characters plus the terminator, so longer text is cut and never
  // overruns the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  if (capture) {
    capture->messages_.emplace_back(text);
    return;
  }
  std::fprintf(stderr, "ZRX Error: %s\n", text);
  std::fflush(stderr);
  if (message_box) message_box(text);
}

MessageBoxFn set_message_box(MessageBoxFn show) {
  MessageBoxFn before = message_box;
  message_box = show;
  return before;
}

ExitHook set_exit_hook(ExitHook hook) {
  ExitHook before = exit_hook;
  exit_hook = hook;
  return before;
}

void process_exit(int status) {
  if (exit_hook) exit_hook(status);
  std::exit(status);
}

ReportCapture::ReportCapture() : previous_(capture), previous_exit_hook_(exit_hook) {
  capture = this;
  exit_hook = throw_process_exit;
}

ReportCapture::~ReportCapture() {
  capture = previous_;
  exit_hook = previous_exit_hook_;
}
