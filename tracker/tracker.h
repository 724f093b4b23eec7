// Head tracker: serial port, byte protocol and filters, orientation history.
//
// (Skeleton of the contract: the tracker's owner completes this header. Before writing code, read
// /work/TEAM_RULES.md, the rules of this shared checkout, and delete this note.)
#pragma once

#include <cstdint>

// One decoded tracker reply.
struct TrackerRecord;

// Probes and sets up the tracker on the first (port 1) or second (any other
// value) serial port. Returns 1 when present and initialised, 0 otherwise.
int tracker_open(int port);
void tracker_close();
// Reads the next orientation as nine floats (a view matrix, row by row); returns 1.
int tracker_read_matrix(float matrix[9]);

// The delayed-replay history thread: started after start-up when a tracker is
// present and a delay is given; stopped at shutdown before the port is closed.
// history_start returns false when the thread could not be created.
bool history_start();
void history_stop();
// The view matrix of the history entry whose stamp lies closest to
// now_ms - delay_ms.
void history_view_matrix(uint32_t now_ms, int32_t delay_ms, float matrix[9]);
