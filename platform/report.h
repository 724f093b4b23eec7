// The reporter and the one way out of the process.
//
// Every subsystem reports failures through error_box and ends the process
// through process_exit. Neither links a display: the player plugs its message
// box in at start-up, and tests and fuzzers plug in hooks to observe both.
#pragma once

#include <string>
#include <vector>

// printf-style. Formats into a 256-byte buffer (text cut to 255 characters),
// writes it to standard error and, when a message box is plugged in, shows it
// there too. Returns when the box is dismissed; the caller decides what follows.
void error_box(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows one formatted message (already cut to 255 characters) to the user.
using MessageBoxFn = void (*)(const char* text);
// Plugs in the message box; returns the one plugged in before (null: none).
MessageBoxFn set_message_box(MessageBoxFn show);

// Ends the process with the given status (the runtime's normal exit, so open
// files are flushed). Status -1 is 255 to the shell.
[[noreturn]] void process_exit(int status);

// A hook that observes process_exit. It must not return (it throws, typically);
// if it does return, the process exits as usual.
using ExitHook = void (*)(int status);
ExitHook set_exit_hook(ExitHook hook);

// Test and fuzz support: while one of these lives, every error_box text is
// recorded (and not printed), and process_exit throws ProcessExit instead of
// ending the process.
struct ProcessExit {
  int status;
};

class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  const std::vector<std::string>& messages() const { return messages_; }
  // The last message, or "" when none was reported.
  std::string last() const { return messages_.empty() ? std::string() : messages_.back(); }
  void clear() { messages_.clear(); }

 private:
  friend void error_box(const char* format, ...);
  std::vector<std::string> messages_;
  ReportCapture* previous_;
  ExitHook previous_exit_hook_;
};
