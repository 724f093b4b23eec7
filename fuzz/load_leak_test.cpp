// Loading leaves nothing behind: after a load in any format, successful or
// failed, the heap holds only the installed picture (which the next load
// replaces), the decoder's bounded strip slots and what the first load set up
// once. Measured by the allocator's own count of bytes in use, and under
// LeakSanitizer by a leak check at the end.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/report.h"
#include "qtvr/qtvr.h"
#include "render/render.h"
#include "sources/sources.h"
#include "tools/zrxpack/pack.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZRX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRX_ASAN 1
#endif
#endif
#ifdef ZRX_ASAN
#include <sanitizer/lsan_interface.h>
// The sanitizer runtime's count of bytes in use (not every compiler ships
// its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

size_t heap_in_use() {
#ifdef ZRX_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The test's depths run as parallel processes: each writes and reads files of its own.
std::string data_path(const std::string& name) {
  return std::string(ZRX_TEST_DATA_DIR) + "/load_leak_" + std::to_string(getpid()) + "_" + name;
}

struct Sample {
  std::string good;  // loads
  std::string bad;   // fails part-way (the file cut short)
};

// One good and one cut-short file per format: the three panorama files as
// zrxpack writes them, a compressed and an uncompressed ZRX, and movies in
// the flattened, the modern and the resource-fork layout (the fuzz seeds).
std::vector<Sample> samples() {
  static std::vector<Sample> made;
  if (!made.empty()) return made;
  PackPicture fisheye, cylinder;
  synthetic_panorama(SyntheticKind::FISHEYE, 160, 160, &fisheye);
  synthetic_panorama(SyntheticKind::CYLINDER, 256, 96, &cylinder);
  struct Written {
    std::string name;
    int ok;
  } written[] = {
      {"fisheye.ppm", write_ppm(data_path("fisheye.ppm").c_str(), fisheye)},
      {"cylinder.ppm", write_ppm(data_path("cylinder.ppm").c_str(), cylinder)},
      {"fisheye.zrx", write_zrx(data_path("fisheye.zrx").c_str(), fisheye, false)},
      {"plain.zrx", write_zrx(data_path("plain.zrx").c_str(), cylinder, true)},
      {"fisheye.zrj", write_zrj(data_path("fisheye.zrj").c_str(), fisheye, 80)},
      {"cylinder.zrj", write_zrj(data_path("cylinder.zrj").c_str(), cylinder, 80)},
  };
  std::vector<std::string> names;
  for (const Written& w : written) {
    EXPECT_EQ(w.ok, 1) << w.name;
    names.push_back(w.name);
  }
  for (const char* movie : {"flat", "modern_moov_first", "resource_fork", "key_then_inter"}) {
    const std::string name = std::string(movie) + ".mov";
    write_bytes(data_path(name),
                read_bytes(std::string(ZRX_FUZZ_CORPUS_DIR) + "/fuzz_qt/" + movie));
    names.push_back(name);
  }
  for (const std::string& name : names) {
    std::vector<uint8_t> bytes = read_bytes(data_path(name));
    EXPECT_GT(bytes.size(), 200u) << name;
    // Cut inside the picture data: the header reads, the data ends early.
    bytes.resize(bytes.size() * 3 / 4);
    write_bytes(data_path("cut_" + name), bytes);
    made.push_back({data_path(name), data_path("cut_" + name)});
  }
  return made;
}

class LoadLeaks : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    settings_.display_depth = GetParam();
    zrx_uncompressed = 0;
    ASSERT_EQ(ZRXInitialize(240, 320, 0), 0);
  }

  // Loads path (expecting success or failure) and checks that the movie
  // reader's tables are gone whichever way it ended.
  void load(const std::string& path, bool ok) {
    ReportCapture capture;
    zrx_uncompressed = 0;  // the keyword is sticky by design; each load here starts clean
    int r = 0;
    try {
      StartView start;
      r = load_panorama(path.c_str(), settings_, palette_, &start);
    } catch (const ProcessExit& e) {
      r = e.status;
    }
    EXPECT_EQ(r == 0, ok) << path << ": " << capture.last();
    EXPECT_EQ(qt_tables.sample_sizes.capacity(), 0u) << path;
    EXPECT_EQ(qt_tables.chunk_offsets.capacity(), 0u) << path;
    EXPECT_EQ(qt_tables.runs.capacity(), 0u) << path;
    EXPECT_EQ(qt_tables.descriptions.capacity(), 0u) << path;
    EXPECT_LE(cvid_strip_slots(), MAX_STRIPS);
  }

  LoadSettings settings_;
  uint8_t palette_[768] = {};
};

TEST_P(LoadLeaks, RepeatedLoadsInEveryFormatKeepTheHeapLevel) {
  const std::vector<Sample> all = samples();
  for (const Sample& s : all) {
    SCOPED_TRACE(s.good);
    // The first rounds set up what lives for the whole run (decoder tables
    // and strip slots, the installed picture of this size, the allocator's
    // own bookkeeping).
    for (int round = 0; round < 2; ++round) {
      load(s.good, true);
      load(s.bad, false);
    }
    load(s.good, true);
    const size_t level = heap_in_use();
    for (int round = 0; round < 3; ++round) {
      load(s.bad, false);
      load(s.good, true);
    }
    // A leak of even the smallest table of these files would show: each
    // round loads the same file again and must end at the same level.
    EXPECT_LE(heap_in_use(), level + 64) << "bytes in use grew over three loads";
  }
#ifdef ZRX_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see above)";
#endif
}

INSTANTIATE_TEST_SUITE_P(DisplayDepth, LoadLeaks, ::testing::Values(8, 16, 32),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "depth" + std::to_string(param_info.param);
                         });

}  // namespace
