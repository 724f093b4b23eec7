// zrxview [-d<ms>] [-m<cols>,<rows>] FILE: the full-screen panorama player.
#include <string>

#include "platform/report.h"
#include "shell/player.h"

int main(int argc, char** argv) {
  // The parser works on one text, as the player has always read its command
  // line: the arguments joined with single blanks. It keeps pointing into it.
  static std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  set_message_box(platform_message_box);
  process_exit(player_main(nullptr, nullptr, command_line.c_str(), 1));
}
