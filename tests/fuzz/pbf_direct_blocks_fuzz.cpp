// An arbitrary data block (a PrimitiveBlock message) that the reader decodes straight from its
// bytes: whenever that decoder takes the block, libosmium's decoder, reading the same block
// stored raw in a ".pbf" file, succeeds and gives the same objects (IDs, coordinates, tags,
// node lists) in the same order. A block the direct decoder refuses goes to libosmium in a
// read, which decides alone; that path is the one of every other read.
#include <cstdint>
#include <protozero/pbf_writer.hpp>

#include "acquire/pbf_fixture.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/osm.h"
#include "platform/pbf_direct_blocks.h"

namespace {

std::string RawBlob(std::string_view content) {
  std::string blob;
  protozero::pbf_writer writer{blob};
  writer.add_bytes(1, content.data(), content.size());
  writer.add_int32(2, static_cast<std::int32_t>(content.size()));
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = FuzzBytes(data, size);
  DirectBlock block;
  if (!DecodeDirectBlock(content, block)) return 0;
  std::string direct;
  for (std::size_t i = 0; i < block.ids.size(); ++i)
    DescribeOsmObject(DirectObject(block, i), direct);

  EnterFuzzFolder();
  const std::string path = WorkingDirectory() + "osm_data/block.osm.pbf";
  WritePbfBlobs(path, {RawBlob(content)});
  std::string plain;
  const OsmReadResult read = ReadPbfFile(
      path, {},
      [&plain](const OsmObject& object) {
        DescribeOsmObject(object, plain);
        return true;
      },
      [](std::int64_t, std::int64_t) { return true; });
  FuzzCheck(read.error.empty(), "libosmium refused a block decoded directly: " + read.error);
  FuzzCheck(plain == direct, "the objects differ:\nlibosmium:\n" + plain + "direct:\n" + direct);
  return 0;
}
