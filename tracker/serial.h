// The byte link to the head tracker: one serial port (POSIX termios), opened
// non-blocking, with reads that return at once with what is waiting and
// bounded waits, so that no call blocks for much longer than one second.
// Used by the tracker protocol only, from one thread at a time. Diagnostics go
// to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens and configures the port: 8 data bits, no parity, one stop bit, raw,
// no flow control, DTR and RTS not driven. `name` is "COM1".."COM4" (mapped to
// /dev/ttyS0..3, or to the device named by ZRX_COM1..ZRX_COM4) or a device
// path; "none" as the mapped device skips the port. `baud` must be 9600 or
// 19200. Returns 1 when open, 0 otherwise: also, at once, for a device that
// cannot hold a tracker (missing, not a terminal, or a built-in serial port
// without a UART, "No UART at <path>"). Pseudo-terminals and USB serial
// adapters are opened.
int serial_open(const char* name, int baud);
void serial_close();
// The device path that a port name stands for (see serial_open).
const char* serial_device_path(const char* name, char* buffer, size_t size);
// Discards whatever waits in the input and output buffers.
void serial_purge();
// Bytes waiting in the input queue; 0 after a line error or when the device
// has gone ("Boom - commerror").
int serial_queued();
// Reads what is waiting, at most `room` bytes; returns the count.
int serial_read_available(uint8_t* buffer, int room);
// The next byte, to be called after serial_queued reported one; -1 when the
// read failed (the device vanished in between), which callers skip.
int serial_readnext();
// Writes the bytes; 1 when all were written within the bounds, 0 otherwise.
int serial_write(const void* bytes, int count);
// Writes the text without its terminating NUL.
int serial_write_string(const char* text);
// 0 when `count` bytes arrived, 3 when `limit` milliseconds passed first.
// Takes only the bytes it still needs; the rest stays queued.
int serial_read_exact(uint8_t* buffer, int count, uint32_t limit);
// Waits until input is waiting or `ms` milliseconds have passed.
void serial_wait_input(uint32_t ms);
