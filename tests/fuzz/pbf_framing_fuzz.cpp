// The framing of an arbitrary ".pbf" file, read before libosmium decodes a data block: the
// index of its data blocks (length prefixes and block headers, the header block decoded), the
// data date its header block states and the date as the log and the batch show it. An index
// tiles the file after the header block with frames whose length prefix fits inside them, or
// fails naming the file; the date shown is always one line of text.
#include <cstdint>

#include "acquire/acquire.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/osm.h"
#include "platform/text.h"

namespace {

std::uint32_t BigEndianAt(std::string_view bytes, std::int64_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset + i)]);
  }
  return value;
}

void CheckIndex(const std::string& path, std::string_view bytes) {
  const PbfIndex index = IndexPbfFile(path);
  if (!index.error.empty()) {
    FuzzCheck(index.blocks.empty(), "an index with an error has blocks");
    FuzzCheck(index.error.starts_with(path + ": "), "the error does not name the file");
    return;
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  FuzzCheck(size > 0, "an empty file was indexed");
  std::int64_t at = index.blocks.empty() ? size : index.blocks.front().offset;
  FuzzCheck(at >= 4 && at <= size, "the header block's frame");
  for (const PbfBlock& block : index.blocks) {
    FuzzCheck(block.offset == at, "the blocks do not follow each other");
    FuzzCheck(block.size > 4 && block.offset + block.size <= size, "a block beyond the file");
    FuzzCheck(BigEndianAt(bytes, block.offset) < block.size - 4,
              "a block header longer than its frame");
    at += block.size;
  }
  FuzzCheck(at == size, "the blocks do not end where the file does");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  const std::string_view bytes = FuzzBytes(data, size);
  const std::string path = WorkingDirectory() + "osm_data/extract.osm.pbf";
  WriteFuzzFile("osm_data/extract.osm.pbf", bytes);

  CheckIndex(path, bytes);
  const std::string stamp = PbfDataTimestamp(path);
  const std::string date = ExtractDataDate(path);
  FuzzCheck(!date.empty() && (!stamp.empty() || date == "unknown"), "a date without a stamp");
  FuzzCheck(!HasControlCharacter(date), "the data date is no single line of text: " + date);
  return 0;
}
