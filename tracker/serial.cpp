// Serial port on POSIX termios. The port is opened non-blocking so that a read
// returns at once with what is waiting; every wait is a poll() with a bound, so
// no call blocks for much longer than a second even when the device is gone.
#include "tracker/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tracker/tracker.h"

namespace {

const auto program_start = std::chrono::steady_clock::now();

constexpr int kPendingWaitMs = 1000;  // a read or write completion
constexpr int kWriteBoundMs = 5000;   // a whole write

struct SerialPort {
  int fd = -1;
  // The device reported a hang-up: reported once, then every query reads 0.
  bool vanished = false;
  // Line-error counters at the last query (real serial ports only).
  bool have_counts = false;
  serial_icounter_struct counts{};
};

SerialPort port;

void sleep_ms(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// True when a line error is pending or the device has gone; reports it.
bool line_error() {
  if (port.fd < 0) return true;
  if (port.vanished) return true;
  pollfd p{port.fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
    port.vanished = true;
    fputs("Boom - commerror\n", stderr);
    return true;
  }
  if (port.have_counts) {
    serial_icounter_struct now{};
    if (ioctl(port.fd, TIOCGICOUNT, &now) == 0) {
      bool changed = now.frame != port.counts.frame || now.overrun != port.counts.overrun ||
                     now.parity != port.counts.parity || now.brk != port.counts.brk ||
                     now.buf_overrun != port.counts.buf_overrun;
      port.counts = now;  // reporting clears the error
      if (changed) {
        fputs("Boom - commerror\n", stderr);
        return true;
      }
    }
  }
  return false;
}

// Input bytes waiting, or -1 when the device cannot say (gone).
int input_count() {
  int n = 0;
  if (ioctl(port.fd, FIONREAD, &n) != 0) {
    port.vanished = true;
    fputs("Boom - commerror\n", stderr);
    return -1;
  }
  return n;
}

// A built-in serial port (major 4, /dev/ttyS*) whose UART the kernel does not
// know: the empty ports most machines list, where nothing can ever answer.
// Other terminals (pseudo-terminals, USB adapters) report no UART type of
// their own and count as ports.
bool empty_builtin_port(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (major(st.st_rdev) != 4 || minor(st.st_rdev) < 64) return false;
  serial_struct info{};
  return ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
}

speed_t speed_of(int baud) {
  return baud == 19200 ? B19200 : B9600;
}

}  // namespace

uint32_t msec_clock() {
  auto elapsed = std::chrono::steady_clock::now() - program_start;
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

const char* serial_device_path(const char* name, char* buffer, size_t size) {
  if (std::strlen(name) == 4 && std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' &&
      name[3] <= '4') {
    char variable[] = "ZRX_COMn";
    variable[7] = name[3];
    const char* mapped = std::getenv(variable);
    if (mapped != nullptr && mapped[0] != '\0') {
      std::snprintf(buffer, size, "%s", mapped);
    } else {
      std::snprintf(buffer, size, "/dev/ttyS%c", name[3] - 1);
    }
    return buffer;
  }
  std::snprintf(buffer, size, "%s", name);
  return buffer;
}

int serial_open(const char* name, int baud) {
  serial_close();
  char path[256];
  serial_device_path(name, path, sizeof path);
  if (std::strcmp(path, "none") == 0) return 0;  // ZRX_COMn=none: this port is not used
  int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fputs("CreateFile failed\n", stderr);
    return 0;
  }
  if (empty_builtin_port(fd)) {
    fprintf(stderr, "No UART at %s\n", path);
    close(fd);
    return 0;
  }
  if (baud != 9600 && baud != 19200) {
    fputs("Boom - unsupported baudrate in serial_open\n", stderr);
    close(fd);
    return 0;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {  // not a terminal: nothing to configure or talk to
    fputs("CreateFile failed\n", stderr);
    close(fd);
    return 0;
  }
  ioctl(fd, TIOCEXCL);  // no sharing while we hold it
  tio.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IGNPAR);
  tio.c_iflag |= INPCK;
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;  // reads return at once with what is waiting
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed_of(baud));
  cfsetospeed(&tio, speed_of(baud));
  tcsetattr(fd, TCSANOW, &tio);
  int lines = TIOCM_DTR | TIOCM_RTS;  // not driven (fails harmlessly on a pseudo-terminal)
  ioctl(fd, TIOCMBIC, &lines);

  port.fd = fd;
  port.vanished = false;
  port.have_counts = ioctl(fd, TIOCGICOUNT, &port.counts) == 0;
  return 1;
}

void serial_close() {
  if (port.fd < 0) return;
  int dtr = TIOCM_DTR;
  ioctl(port.fd, TIOCMBIC, &dtr);
  tcflush(port.fd, TCIOFLUSH);
  ioctl(port.fd, TIOCNXCL);  // the flag outlives us while another holds the device
  close(port.fd);
  port = SerialPort{};
}

void serial_purge() {
  if (port.fd >= 0) tcflush(port.fd, TCIOFLUSH);
}

int serial_queued() {
  if (line_error()) return 0;
  int n = input_count();
  return n < 0 ? 0 : n;
}

int serial_read_available(uint8_t* buffer, int room) {
  if (line_error()) return 0;
  int n = input_count();
  if (n <= 0 || room <= 0) return 0;
  if (n > room) n = room;
  ssize_t got = read(port.fd, buffer, static_cast<size_t>(n));
  if (got >= 0) return static_cast<int>(got);
  if (errno != EAGAIN) return 0;
  // Counted but not yet readable: wait for it as for a pending completion.
  pollfd p{port.fd, POLLIN, 0};
  if (poll(&p, 1, kPendingWaitMs) <= 0 || !(p.revents & POLLIN)) return 0;
  got = read(port.fd, buffer, static_cast<size_t>(n));
  return got > 0 ? static_cast<int>(got) : 0;
}

int serial_readnext() {
  uint8_t byte = 0;
  if (port.fd < 0 || read(port.fd, &byte, 1) != 1) {
    // Callers ask only after serial_queued reported a byte, so this means the
    // device went away in between: skip it rather than end the viewer.
    fputs("Boom, serial_readnext failed\n", stderr);
    return -1;
  }
  return byte;
}

int serial_write(const void* bytes, int count) {
  if (port.fd < 0 || port.vanished) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t start = msec_clock();
  while (count > 0) {
    ssize_t n = write(port.fd, p, static_cast<size_t>(count));
    if (n > 0) {
      p += n;
      count -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
    uint32_t elapsed = msec_clock() - start;
    if (elapsed >= static_cast<uint32_t>(kWriteBoundMs)) return 0;
    int wait = kWriteBoundMs - static_cast<int>(elapsed);
    if (wait > kPendingWaitMs) wait = kPendingWaitMs;
    pollfd q{port.fd, POLLOUT, 0};
    if (poll(&q, 1, wait) <= 0 || (q.revents & (POLLERR | POLLHUP | POLLNVAL))) return 0;
  }
  return 1;
}

int serial_write_string(const char* text) {
  return serial_write(text, static_cast<int>(std::strlen(text)));
}

void serial_wait_input(uint32_t ms) {
  if (ms == 0) return;
  if (port.fd < 0 || port.vanished) {
    sleep_ms(ms);  // nothing will arrive; keep the caller's pace without spinning
    return;
  }
  pollfd p{port.fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(ms)) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
    line_error();  // report the loss now; later waits sleep
  }
}

int serial_read_exact(uint8_t* buffer, int count, uint32_t limit) {
  uint32_t start = msec_clock();
  int got = 0;
  if (count <= 0) return 0;
  for (;;) {
    bool waiting = serial_queued() != 0;
    if (waiting) {
      got += serial_read_available(buffer + got, count - got);
      if (got == count) return 0;
      // About one millisecond per byte at 9600 baud: let the rest arrive.
      sleep_ms(static_cast<uint32_t>(count - got - 1));
    }
    uint32_t elapsed = msec_clock() - start;
    if (elapsed >= limit) return 3;
    if (!waiting) serial_wait_input(limit - elapsed);
  }
}
