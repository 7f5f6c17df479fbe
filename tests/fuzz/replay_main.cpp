// Runs a fuzz target once on each input named on the command line, as libFuzzer runs a corpus:
// the same LLVMFuzzerTestOneInput, built with the normal compiler and without libFuzzer, so
// that a target's corpus and seeds are an ordinary test of the dev and asan builds. A folder
// stands for the files in it, in name order. A broken property aborts (FuzzCheck), as it stops
// the fuzzer; the input being replayed is named before it runs, so the test's output says which.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files the arguments name: each file, and the regular files of each folder, sorted; all
// absolute, as most targets change the working directory with their first input.
std::vector<fs::path> InputsOf(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path argument = fs::absolute(argv[i]);
    if (!fs::is_directory(argument)) {
      inputs.push_back(argument);
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argument)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t inputs = 0;
  std::size_t bytes_replayed = 0;
  for (const fs::path& input : InputsOf(argc, argv)) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", input.c_str());
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::printf("replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
    bytes_replayed += bytes.size();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("replayed %zu inputs (%zu bytes) in %.2f s\n", inputs, bytes_replayed, took.count());
  return 0;
}
