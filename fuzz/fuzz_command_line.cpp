// The player's command-line parser on any text (up to the first NUL byte).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/report.h"
#include "shell/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReportCapture capture;
  FuzzNoteLastMessage note(capture);
  reset_player_state();
  const std::string text(reinterpret_cast<const char*>(data), size);  // exact, NUL-terminated
  try {
    parse_command_line(text.c_str());
  } catch (const ProcessExit& e) {
    if (e.status != -1 || capture.messages().empty()) std::abort();
    return 0;
  }
  // Accepted: the settings are within what the renderer and history hold.
  if (player.delay_ms > MAX_DELAY_MS) std::abort();
  if (display_cols < 1 || display_cols > MAX_DISPLAY_COLS || display_rows < 1 ||
      display_rows > MAX_DISPLAY_ROWS)
    std::abort();
  if (!player.file_name || *player.file_name == '\0') std::abort();
  // The file name is one of the text's blank-separated words, whole.
  const std::string name = player.file_name;
  if (name.find(' ') != std::string::npos) std::abort();
  const std::string padded = " " + std::string(text.c_str()) + " ";
  if (padded.find(" " + name + " ") == std::string::npos) std::abort();
  return 0;
}
