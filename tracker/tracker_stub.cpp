// Placeholder so the tree links while the tracker is being written; removed by it.
#include "tracker/tracker.h"
int tracker_open(int) { return 0; }
void tracker_close() {}
int tracker_read_matrix(float*) { return 1; }
bool history_start() { return false; }
void history_stop() {}
void history_view_matrix(uint32_t, int32_t, float*) {}
