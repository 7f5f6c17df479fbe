// Gives a road file ("temp.osm") the IDs of a large real region, for the node table's figures in
// the scale benchmark: every node ID and node reference becomes ID × 17 + 1.2e10 (real large
// regions have IDs near 1.2e10, about 130 apart between road nodes; the synthetic ones are
// dense and below 2^32). Every other byte stays as it is.
//   real_density_ids IN.osm OUT.osm
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr int64_t kFactor = 17;
constexpr int64_t kBase = 12'000'000'000;

// The line with the first quoted value replaced, when the line holds a node or a node reference.
void WriteLine(std::string_view line, std::FILE* out) {
  const bool has_id = line.find("<node id=\"") != std::string_view::npos ||
                      line.find("<nd ref=\"") != std::string_view::npos;
  const size_t open = line.find('"');
  const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
  int64_t id = 0;
  const auto parsed = close == std::string_view::npos
                          ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                          : std::from_chars(line.data() + open + 1, line.data() + close, id);
  if (!has_id || parsed.ec != std::errc{} || parsed.ptr != line.data() + close) {
    std::fwrite(line.data(), 1, line.size(), out);
    return;
  }
  std::array<char, 24> digits{};
  const auto printed =
      std::to_chars(digits.data(), digits.data() + digits.size(), id * kFactor + kBase);
  std::fwrite(line.data(), 1, open + 1, out);
  std::fwrite(digits.data(), 1, static_cast<size_t>(printed.ptr - digits.data()), out);
  std::fwrite(line.data() + close, 1, line.size() - close, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: real_density_ids IN.osm OUT.osm\n");
    return 2;
  }
  std::ifstream in{argv[1], std::ios::binary};
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!in || out == nullptr) {
    std::fprintf(stderr, "real_density_ids: cannot open %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    line.push_back('\n');
    WriteLine(line, out);
  }
  const bool written = std::fclose(out) == 0 && in.eof();
  if (!written) std::fprintf(stderr, "real_density_ids: reading or writing failed\n");
  return written ? 0 : 1;
}
