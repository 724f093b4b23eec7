#include "shell/testing/process_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// In the child: the test data folder, the environment, output to out and err.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const Env& env, int out,
                             int err) {
  if (chdir(ZRX_TEST_DATA_DIR) != 0) _exit(126);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

std::string read_all(int fd) {
  std::string text;
  char block[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, block, sizeof block, at)) > 0; at += n)
    text.append(block, size_t(n));
  return text;
}

// Whether another server holds the number: its lock file in our /tmp, or its
// abstract socket, which servers of other file systems on this machine share.
bool display_taken(int number) {
  struct stat st;
  if (stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &st) == 0) return true;
  std::ifstream sockets("/proc/net/unix");
  std::ostringstream text;
  text << sockets.rdbuf();
  return text.str().find("@/tmp/.X11-unix/X" + std::to_string(number) + "\n") != std::string::npos;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t start(const std::vector<std::string>& argv, const Env& env, const std::string& out_path,
            const std::string& err_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  exec_child(argv, env, out, err);
}

int finish(pid_t pid, int seconds) {
  if (pid <= 0) return -1000;  // never started (waitpid would take any child)
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

Outcome run(const std::vector<std::string>& argv, const Env& env, int seconds) {
  // Output in memory files: no scratch names to share between parallel runs.
  const int out = memfd_create("out", MFD_CLOEXEC), err = memfd_create("err", MFD_CLOEXEC);
  Outcome o;
  if (out >= 0 && err >= 0) {
    const pid_t pid = fork();
    if (pid == 0) exec_child(argv, env, out, err);
    o.status = finish(pid, seconds);
    o.out = read_all(out);
    o.err = read_all(err);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  return o;
}

// ---- VirtualDisplay -------------------------------------------------------
//
// A display number of its own, from 100 up, spread by process id, skipping
// numbers that another server holds; the server's lock file guards the rest
// (servers left to pick a free number themselves at the same moment can end up
// sharing one). -noreset: a server that resets when its last client leaves
// drops a client connecting at that moment, which is how the player, started
// while xdotool polls for its window, saw "x11 not available". The -displayfd
// pipe stays open while the server runs, as the server may write to it again
// and ends when nobody can read it. A server counts as started once xdotool
// reaches it; otherwise the next number is tried.
VirtualDisplay::VirtualDisplay(int width, int height) {
  const int spread = int(getpid() % 400);
  int tries = 0;
  for (int i = 0; i < 400 && tries < 8 && name_.empty(); ++i) {
    const int number = 100 + (spread + i * 7) % 400;  // 7 and 400 coprime: every number once
    if (display_taken(number)) continue;
    ++tries;
    if (!start_server(number, width, height)) continue;
    const Outcome probe = run({"/usr/bin/xdotool", "getmouselocation"}, {{"DISPLAY", name_}}, 10);
    if (probe.status == 0 && running()) break;
    stop();
  }
}

VirtualDisplay::~VirtualDisplay() {
  stop();
  if (log_fd_ >= 0) close(log_fd_);
}

bool VirtualDisplay::start_server(int number, int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (log_fd_ >= 0) close(log_fd_);
  log_fd_ = memfd_create("xvfb", MFD_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) {
    const int report = dup(fds[1]);  // the copy is inherited across exec
    if (log_fd_ >= 0) dup2(log_fd_, 2);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(report);
    const std::string display = ":" + std::to_string(number);
    execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
           screen.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  report_fd_ = fds[0];
  if (pid_ < 0) {
    stop();
    return false;
  }
  // The server writes its number once it listens, or ends (closing the pipe)
  // when the number is taken.
  pollfd p{report_fd_, POLLIN, 0};
  char text[16] = {};
  if (poll(&p, 1, 20000) == 1 && read(report_fd_, text, sizeof text - 1) > 0)
    name_ = ":" + trim(text);
  if (name_ == ":") name_.clear();
  if (name_.empty()) stop();
  return !name_.empty();
}

bool VirtualDisplay::running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT: look without reaping, so that stop() still owns the process.
  return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string VirtualDisplay::log() const {
  return log_fd_ >= 0 ? read_all(log_fd_) : "";
}

void VirtualDisplay::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (report_fd_ >= 0) close(report_fd_);
  report_fd_ = -1;
  name_.clear();
}

std::string xdotool(const VirtualDisplay& x, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return trim(run(argv, {{"DISPLAY", x.name()}}, 20).out);
}

std::string wait_for_window(const VirtualDisplay& x, int seconds) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  std::string id, focus;
  while (Clock::now() < limit) {
    id = xdotool(x, {"search", "--name", "ZRX Reruzu Zori Derivu"});
    focus = xdotool(x, {"getwindowfocus"});
    if (!id.empty() && focus == id.substr(0, id.find('\n'))) return focus;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "display " << x.name() << ": window \"" << id << "\", focus on \"" << focus
                << "\"; the server " << (x.running() ? "runs" : "has ended")
                << "; its log: " << x.log();
  return "";
}

Picture read_ppm(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> p.width >> p.height >> max;
  in.get();
  if (magic != "P6" || max != 255 || p.width <= 0 || p.height <= 0 || p.width > 16384 ||
      p.height > 16384)
    return Picture{};
  p.rgb.resize(size_t(p.width) * p.height * 3);
  in.read(p.rgb.data(), std::streamsize(p.rgb.size()));
  return p;
}
