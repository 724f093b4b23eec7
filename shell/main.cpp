// zrxview [options] PANORAMA: the panorama player (zrxview --help lists the options).
#include "platform/report.h"
#include "shell/player.h"

int main(int argc, char** argv) {
  set_message_box(platform_message_box);
  // The file name keeps pointing into argv, which lives as long as the process.
  parse_arguments(argc - 1, argv + 1);
  process_exit(player_run(nullptr, 1));
}
