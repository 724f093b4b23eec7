// The serial layer over a real pseudo-terminal.
#include "tracker/serial.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tracker/test_pty.h"
#include "tracker/tracker.h"

namespace {

using ::testing::HasSubstr;

// Each test gets a fresh pseudo-terminal, and TearDown closes the port so that no test inherits an
// open descriptor or the exclusive flag from the one before.
class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }
  void TearDown() override { serial_close(); }
  TestPty pty;
};

TEST_F(SerialPort, OpensAtTheTwoTrackerRatesRawEightNoneOne) {
  const struct {
    int baud;
    speed_t speed;
  } rates[] = {{9600, B9600}, {19200, B19200}};
  for (const auto& rate : rates) {
    ASSERT_EQ(serial_open(pty.path().c_str(), rate.baud), 1);
    termios tio{};
    // Reading through the master shows what serial_open actually applied to the slave, not a copy
    // kept by the serial layer.
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);  // the pair shares one setting
    EXPECT_EQ(cfgetospeed(&tio), rate.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    serial_close();
  }
}

TEST_F(SerialPort, RefusesOtherRatesWithItsMessage) {
  // The rate is checked only after the device was opened and judged usable, so each refusal also
  // closes the descriptor again; 0 is refused like any rate other than 9600 and 19200.
  for (int baud : {4800, 38400, 0}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(serial_open(pty.path().c_str(), baud), 0) << baud;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Boom - unsupported baudrate in serial_open\n");
  }
  // Nothing was left open: the next open at a good rate works.
  EXPECT_EQ(serial_open(pty.path().c_str(), 9600), 1);
}

TEST_F(SerialPort, MissingOrNonTerminalDeviceIsNotOpened) {
  // The two paths fail at different steps, open itself and then tcgetattr, yet both print the same
  // message.
  for (const char* path : {"/nonexistent/tty", "/dev/null"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(serial_open(path, 9600), 0) << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateFile failed\n") << path;
  }
}

// No fixture or pseudo-terminal is needed: "none" is caught before open, so nothing is printed.
// EXPECT rather than ASSERT keeps the unsetenv running when a check fails.
TEST(SerialPortSkipping, NoneSkipsThePortAtOnceAndQuietly) {
  setenv("ZRX_COM2", "none", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(serial_open("COM2", 9600), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("ZRX_COM2");
}

// The empty built-in ports most machines list: refused at once, without the
// handshake's wait. Only where the machine has such a port.
TEST(SerialPortSkipping, BuiltInPortsWithoutAUartAreRefusedAtOnce) {
  // Counts the ports actually tried, so that a machine without any such port skips the test
  // instead of passing it silently.
  int tried = 0;
  for (int n = 0; n < 32; ++n) {
    const std::string path = "/dev/ttyS" + std::to_string(n);
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    serial_struct info{};
    const bool empty = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    close(fd);
    if (!empty) continue;
    ++tried;
    testing::internal::CaptureStderr();
    const uint32_t start = msec_clock();
    EXPECT_EQ(serial_open(path.c_str(), 9600), 0) << path;
    // 50 ms is far below the one-second waits used elsewhere, so passing shows that the refusal
    // happens before any exchange with the device.
    EXPECT_LT(msec_clock() - start, 50u) << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No UART at " + path + "\n");
  }
  if (tried == 0) GTEST_SKIP() << "no built-in serial port without a UART here";
}

TEST(SerialPortNames, ComNamesMapToTtySUnlessTheEnvironmentNamesADevice) {
  unsetenv("ZRX_COM3");
  setenv("ZRX_COM2", "/dev/ttyUSB0", 1);
  // An empty value falls back to /dev/ttyS<n-1>, the same as an unset one. "COM5" and "COM" fail
  // the four-character, digit 1..4 test and pass through unchanged.
  setenv("ZRX_COM4", "", 1);  // empty: no mapping
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM2", "/dev/ttyUSB0"}, {"COM3", "/dev/ttyS2"},           {"COM4", "/dev/ttyS3"},
      {"COM5", "COM5"},         {"/dev/ttyACM0", "/dev/ttyACM0"}, {"COM", "COM"},
  };
  char buffer[256];
  for (const auto& c : cases) {
    EXPECT_STREQ(serial_device_path(c.name, buffer, sizeof buffer), c.path) << c.name;
  }
  unsetenv("ZRX_COM1");
  EXPECT_STREQ(serial_device_path("COM1", buffer, sizeof buffer), "/dev/ttyS0");
  unsetenv("ZRX_COM2");
  unsetenv("ZRX_COM4");
}

TEST_F(SerialPort, OpensAComNameThroughThePortMap) {
  // The variable is read only while opening, so removing it at once does not affect the open port.
  setenv("ZRX_COM3", pty.path().c_str(), 1);
  ASSERT_EQ(serial_open("COM3", 9600), 1);
  unsetenv("ZRX_COM3");
  EXPECT_EQ(serial_write_string("!\r"), 1);
  EXPECT_EQ(pty.received(), "!\r");
  pty.send({'O', 'K'});
  // Gives the bytes time to cross the pseudo-terminal before the queue is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(serial_queued(), 2);
  EXPECT_EQ(serial_readnext(), 'O');
  EXPECT_EQ(serial_readnext(), 'K');
  EXPECT_EQ(serial_queued(), 0);
}

TEST_F(SerialPort, ExactReadAssemblesARecordThatArrivesInTwoParts) {
  ASSERT_EQ(serial_open(pty.path().c_str(), 9600), 1);
  std::vector<uint8_t> record = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The first five bytes arrive alone; serial_read_exact takes them, sleeps 12 - 5 - 1 = 6 ms,
  // then waits for input until the remaining seven arrive, well inside the 1000 ms limit.
  std::thread device([&] {
    pty.send({record.begin(), record.begin() + 5});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.send({record.begin() + 5, record.end()});
  });
  uint8_t buffer[12] = {};
  EXPECT_EQ(serial_read_exact(buffer, 12, 1000), 0);
  device.join();
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 12), record);
}

TEST_F(SerialPort, ExactReadTakesOnlyWhatItNeeds) {
  ASSERT_EQ(serial_open(pty.path().c_str(), 9600), 1);
  std::vector<uint8_t> bytes;
  for (uint8_t i = 0; i < 20; ++i) bytes.push_back(i);
  pty.send(bytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint8_t buffer[12] = {};
  // serial_read_exact asks for only count - got = 12 bytes of the 20 queued, so bytes 12..19 stay
  // waiting, which the next two checks confirm.
  EXPECT_EQ(serial_read_exact(buffer, 12, 1000), 0);
  EXPECT_EQ(buffer[11], 11);
  EXPECT_EQ(serial_queued(), 8);
  EXPECT_EQ(serial_readnext(), 12);
}

TEST_F(SerialPort, ExactReadGivesUpWithCode3AfterTheLimit) {
  ASSERT_EQ(serial_open(pty.path().c_str(), 9600), 1);
  pty.send({1, 2, 3});  // too few
  uint8_t buffer[12];
  uint32_t start = msec_clock();
  // After taking the three bytes it sleeps 12 - 3 - 1 = 8 ms, then waits on the empty queue until
  // 60 ms have passed since the start, and returns 3.
  EXPECT_EQ(serial_read_exact(buffer, 12, 60), 3);
  EXPECT_GE(msec_clock() - start, 60u);
}

TEST_F(SerialPort, PurgeDiscardsWaitingInput) {
  ASSERT_EQ(serial_open(pty.path().c_str(), 9600), 1);
  pty.send({1, 2, 3, 4});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(serial_queued(), 4);
  serial_purge();
  EXPECT_EQ(serial_queued(), 0);
}

TEST_F(SerialPort, AVanishedDeviceIsACommErrorReportedOnceAndNeverBlocks) {
  ASSERT_EQ(serial_open(pty.path().c_str(), 9600), 1);
  pty.send({1, 2, 3});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The hang-up comes while three bytes still wait, so the checks below show that the error takes
  // precedence over pending data.
  pty.hang_up();
  testing::internal::CaptureStderr();
  EXPECT_EQ(serial_queued(), 0);
  uint8_t buffer[12];
  EXPECT_EQ(serial_read_available(buffer, 12), 0);
  EXPECT_EQ(serial_read_exact(buffer, 12, 50), 3);
  EXPECT_EQ(serial_readnext(), -1);  // skipped by callers, never ends the process
  EXPECT_EQ(serial_write_string("S"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Boom - commerror\n"));
  // find equal to rfind means the comm-error message was printed only once: after the first report
  // the vanished flag ends every later query silently.
  EXPECT_EQ(err.find("Boom - commerror"), err.rfind("Boom - commerror")) << err;
}

}  // namespace
