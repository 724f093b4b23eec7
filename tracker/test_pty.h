// Test support: a bare pseudo-terminal pair whose master side plays the
// device byte by byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

class TestPty {
 public:
  TestPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) == 0) path_ = name;
  }
  ~TestPty() { hang_up(); }
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& path() const { return path_; }
  int master() const { return master_; }

  void send(const std::vector<uint8_t>& bytes) const {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::abort();
  }
  // What the host has written, collected for up to `ms` milliseconds.
  std::string received(int ms = 50) const {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // The device vanishes.
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// A 12-byte reply with bytes 1..10 given and bytes 0 and 11 made to match.
inline std::vector<uint8_t> reply_bytes(uint8_t first, const std::vector<uint8_t>& values) {
  std::vector<uint8_t> r(12, 0);
  r[0] = first;
  for (size_t i = 0; i < values.size() && i < 10; ++i) r[1 + i] = values[i];
  uint8_t sum = 0;
  for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(sum + r[i]);
  r[11] = sum;
  return r;
}
