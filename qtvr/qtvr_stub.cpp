// Placeholder so the tree links while the QuickTime import is being written; removed by it.
#include "platform/report.h"
#include "qtvr/qtvr.h"
int qt_read(const char*, int32_t*, int32_t*, std::vector<uint8_t>*) {
  error_box("QuickTime movies are not supported yet");
  return 0;
}
