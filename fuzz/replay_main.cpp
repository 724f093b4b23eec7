// Replays fuzz inputs without libFuzzer: every file named on the command line,
// or every file inside a named folder, goes through the target once. The test
// command runs the saved corpus and the crashers this way under the sanitizers.
//
// A crasher may carry the message it must now fail with in a file beside it,
// named like it plus ".message" (the text, without a final newline needed):
// the input's last reported message must equal it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kMessageSuffix = ".message";

bool is_message_file(const std::filesystem::path& path) {
  return path.extension() == kMessageSuffix;
}

int replay_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  fuzz_last_message.clear();
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());

  std::filesystem::path expected_path = path;
  expected_path += kMessageSuffix;
  std::ifstream expected_in(expected_path, std::ios::binary);
  if (!expected_in) return 0;
  std::string expected((std::istreambuf_iterator<char>(expected_in)),
                       std::istreambuf_iterator<char>());
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  std::string got = fuzz_last_message;
  while (!got.empty() && got.back() == '\n') got.pop_back();
  if (got != expected) {
    std::fprintf(stderr, "replay: %s: message \"%s\", expected \"%s\"\n", path.c_str(), got.c_str(),
                 expected.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0, inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file() && !is_message_file(entry.path()))
          files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& f : files) failures += replay_file(f), ++inputs;
  }
  std::fprintf(stderr, "replay: %d inputs ran, %d failed\n", inputs, failures);
  return failures ? 1 : 0;
}
