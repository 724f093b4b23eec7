// zrxtracksim: a head tracker on a pseudo-terminal, for trying head-tracked
// viewing without the hardware and for testing the viewer end to end.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/report.h"
#include "tools/zrxtracksim/tracksim.h"
#include "zrx_version.h"

namespace {

// Set from the signal handler and handed to sim.run, so an interrupt ends the serving loop; atomic
// so the handler's write is seen by the loop.
std::atomic<bool> stop_requested{false};

// Only sets the flag, leaving the pseudo-terminal and the link for main to tidy once run returns.
void on_signal(int) {
  stop_requested = true;
}

const char kUsage[] =
    "usage: zrxtracksim [options]\n"
    "\n"
    "Opens a pseudo-terminal and answers on it as the head tracker would. The\n"
    "first line of output is the device to use, e.g.\n"
    "  ZRX_COM1=$(zrxtracksim ... | head -1) zrxview pano.zrx   (or use --link)\n"
    "Runs until interrupted, or until the disconnect it was asked for.\n"
    "\n"
    "Motion (degrees; the default is a pan sweep of 60 over 20 s with a nod of 10 over 4 s):\n"
    "  --still H,P,R         hold one pose: heading, pitch, roll\n"
    "  --sweep A,T           heading = A sin(2 pi t / T), T in seconds (T 0: none)\n"
    "  --nod A,T             pitch = A sin(2 pi t / T)\n"
    "  --script FILE         lines \"t_ms heading pitch roll\", interpolated, held after the end\n"
    "\n"
    "Faults (LIST: request numbers counted from 1, e.g. 5,9,20-30):\n"
    "  --setup ok|error|none answer to the set-up command (default ok)\n"
    "  --mute                answer nothing at all\n"
    "  --echo                echo each command before answering it\n"
    "  --junk N              send N junk bytes before each command answer\n"
    "  --bad-checksum LIST   answer these requests with a wrong checksum\n"
    "  --silent LIST         leave these requests unanswered\n"
    "  --disconnect-after N  vanish after N replies (the device disappears), then exit\n"
    "\n"
    "Timing and output:\n"
    "  --reply-delay MS      time from a request to its reply (default 15)\n"
    "  --split MS            send each reply as 5 bytes, a pause of MS, then 7 bytes\n"
    "  --link PATH           also make PATH a symbolic link to the device (removed at exit)\n"
    "  --verbose             log the traffic to standard error\n"
    "  --help                this text\n"
    "  --version             the version\n";

// Exits with status 2, the same status a bad motion script gets, so every command-line mistake
// ends alike.
[[noreturn]] void usage_error(const char* fmt, const char* arg) {
  std::fprintf(stderr, "zrxtracksim: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n(try --help)\n");
  process_exit(2);
}

// Commas become spaces, so "60,20" and "60 20" both parse; exactly count numbers must be read and
// nothing may follow, e.g. "60,20,5" with count 2 fails on the leftover "5".
bool parse_triple(const char* text, double out[3], int count) {
  std::string s(text);
  for (char& c : s)
    if (c == ',') c = ' ';
  std::stringstream in(s);
  for (int i = 0; i < count; ++i)
    if (!(in >> out[i])) return false;
  std::string extra;
  return !(in >> extra);
}

// The whole text must be a decimal number within low..high inclusive: "15ms" fails because end
// stops at 'm', and an empty value fails because end equals text.
int parse_int(const char* text, const char* option, int low, int high) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) usage_error("bad value for %s", option);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  TrackSimOptions options;
  std::string link_path;
  for (int i = 1; i < argc; ++i) {
    const char* opt = argv[i];
    // Advances i past the value it returns, so the loop never reads a value as an option; a final
    // option with no value ends with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error("%s needs a value", opt);
      return argv[++i];
    };
    if (!std::strcmp(opt, "--help") || !std::strcmp(opt, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(opt, "--version")) {
      std::printf("zrxtracksim %s\n", ZRX_VERSION);
      return 0;
    } else if (!std::strcmp(opt, "--still")) {
      double v[3];
      if (!parse_triple(value(), v, 3)) usage_error("%s wants H,P,R", opt);
      options.fixed = true;
      options.fixed_pose = {v[0], v[1], v[2]};
    } else if (!std::strcmp(opt, "--sweep") || !std::strcmp(opt, "--nod")) {
      double v[2];
      // A period of 0 is let through and means no motion on that axis; only negative periods are
      // refused.
      if (!parse_triple(value(), v, 2) || v[1] < 0) usage_error("%s wants A,T", opt);
      // Only the third character tells the two options apart ('s' for --sweep, 'n' for --nod),
      // which holds because this branch matched one of exactly those two strings.
      bool sweep = opt[2] == 's';
      (sweep ? options.sweep_degrees : options.nod_degrees) = v[0];
      (sweep ? options.sweep_period_s : options.nod_period_s) = v[1];
    } else if (!std::strcmp(opt, "--script")) {
      const char* path = value();
      std::ifstream in(path);
      if (!in) usage_error("cannot read %s", path);
      std::stringstream text;
      text << in.rdbuf();
      int bad = 0;
      // bad receives the number of the first unparsable line for the message.
      if (!parse_motion_script(text.str(), &options.script, &bad)) {
        std::fprintf(stderr, "zrxtracksim: %s: bad motion line %d\n", path, bad);
        return 2;
      }
    } else if (!std::strcmp(opt, "--setup")) {
      const char* v = value();
      if (!std::strcmp(v, "ok"))
        options.setup = SetupAnswer::accept;
      else if (!std::strcmp(v, "error"))
        options.setup = SetupAnswer::refuse;
      else if (!std::strcmp(v, "none"))
        options.setup = SetupAnswer::none;
      else
        usage_error("--setup wants ok, error or none, not %s", v);
    } else if (!std::strcmp(opt, "--mute")) {
      options.mute = true;
    } else if (!std::strcmp(opt, "--echo")) {
      options.echo = true;
    } else if (!std::strcmp(opt, "--junk")) {
      options.junk = parse_int(value(), opt, 0, 1000);
    } else if (!std::strcmp(opt, "--bad-checksum") || !std::strcmp(opt, "--silent")) {
      // The third character again picks the target: 'b' for --bad-checksum, 's' for --silent.
      auto& list = opt[2] == 'b' ? options.bad_checksum : options.silent;
      if (!parse_number_list(value(), &list)) usage_error("bad list for %s", opt);
    } else if (!std::strcmp(opt, "--disconnect-after")) {
      // At least one reply is required before the device can vanish.
      options.disconnect_after = parse_int(value(), opt, 1, 100000000);
    } else if (!std::strcmp(opt, "--reply-delay")) {
      options.reply_delay_ms = parse_int(value(), opt, 0, 60000);
    } else if (!std::strcmp(opt, "--split")) {
      options.split_ms = parse_int(value(), opt, 0, 60000);
    } else if (!std::strcmp(opt, "--link")) {
      link_path = value();
    } else if (!std::strcmp(opt, "--verbose")) {
      options.verbose = true;
    } else {
      usage_error("unknown option %s", opt);
    }
  }

  TrackSim sim(options);
  if (!sim.open()) {
    std::perror("zrxtracksim: cannot open a pseudo-terminal");
    return 1;
  }
  if (!link_path.empty()) {
    // symlink fails if the path already exists, so whatever is there is removed first.
    unlink(link_path.c_str());  // a link left by an earlier run
    if (symlink(sim.device_path().c_str(), link_path.c_str()) != 0) {
      std::perror("zrxtracksim: cannot make the link");
      return 1;
    }
  }
  // The device path is the first line of standard output and is flushed at once, because a reader
  // such as head -1 on a pipe must get it before run starts serving.
  std::printf("%s\n", sim.device_path().c_str());
  std::fflush(stdout);

  // Zero-initialised, so no SA_RESTART flag and an empty mask; the handlers go in only after the
  // device is announced.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, a write to a closed pipe returns an error instead of ending the process,
  // e.g. once head -1 has exited.
  signal(SIGPIPE, SIG_IGN);

  sim.run(stop_requested);
  // Removed only after run returns, so the link stays valid while the tracker is served.
  if (!link_path.empty()) unlink(link_path.c_str());
  // The summary goes to standard error, keeping standard output to the single device line; the
  // counters are atomics and are read with load.
  const TrackSimCounters& c = sim.counters();
  std::fprintf(stderr,
               "zrxtracksim: %d handshakes, %d set-up commands, %d requests, %d replies%s\n",
               c.handshakes.load(), c.setups.load(), c.requests.load(), c.replies.load(),
               c.disconnected ? ", disconnected" : "");
  // Status 0 also after a requested disconnect; it is reported only in the summary text.
  return 0;
}
