// Test support for tests that start the real programs as processes and drive
// them on a virtual X display: process start/wait/run with captured output,
// an Xvfb of the test's own, xdotool, and the PPM pictures the programs write.
// Processes start in the test data folder, as the viewer takes bare file names.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Extra environment for a started process.
using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int status = -1000;  // exit status, or -signal
  std::string out;     // standard output
  std::string err;     // standard error
};

std::string read_file(const std::string& path);
// Without trailing newlines and spaces.
std::string trim(std::string s);
// Whether the shell finds the program.
bool have(const char* program);

// Starts argv (argv[0] a path) with extra environment in the test data folder;
// standard output and error go to the files.
pid_t start(const std::vector<std::string>& argv, const Env& env, const std::string& out_path,
            const std::string& err_path);
// Waits for the process; kills it after the time limit (status then -SIGKILL).
int finish(pid_t pid, int seconds);
// start + finish, with the output captured.
Outcome run(const std::vector<std::string>& argv, const Env& env, int seconds = 30);

// An Xvfb of width x height, stopped when it goes; name() is "" when no server
// could be started. See process_harness.cpp for how it keeps its number.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }
  // Whether the server still runs, and what it said on standard error.
  bool running() const;
  std::string log() const;

 private:
  bool start_server(int number, int width, int height);
  void stop();

  pid_t pid_ = -1;
  int report_fd_ = -1;  // -displayfd pipe, read end: open while the server runs
  int log_fd_ = -1;     // the server's standard error
  std::string name_;
};

// xdotool on the virtual display; its standard output, trimmed.
std::string xdotool(const VirtualDisplay& x, const std::vector<std::string>& args);

// Waits until the player's window exists and has the input focus; its id, or
// "" (with a test failure naming what was seen) when it never does.
std::string wait_for_window(const VirtualDisplay& x, int seconds);

struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};
// A binary PPM of 8-bit samples; an empty picture when it is anything else.
Picture read_ppm(const std::string& path);
