// Blocks of dense nodes or of ways decoded straight from their bytes where the decoder threads
// do the caller's work: every object, and every failure, as libosmium's decoder gives them in a
// plain read of the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <protozero/pbf_writer.hpp>

#include "acquire/pbf_fixture.h"
#include "platform/osm.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

const auto kGoOn = [](std::int64_t, std::int64_t) { return true; };

struct Read {
  std::string objects;
  std::string error;
  bool operator==(const Read&) const = default;
};

Read PlainRead(const std::string& path) {
  Read read;
  read.error = ReadPbfFile(
                   path, {},
                   [&read](const OsmObject& object) {
                     DescribeOsmObject(object, read.objects);
                     return true;
                   },
                   kGoOn)
                   .error;
  return read;
}

Read PreparedRead(const std::string& path) {
  Read read;
  const PbfIndex index = IndexPbfFile(path);
  read.error = ReadPbfBlocksPrepared(
                   path, index.blocks, 1,
                   [](const OsmObject& object, PbfBlockWork& work) {
                     DescribeOsmObject(object, work.texts[0]);
                   },
                   [&read](PbfBlockWork& work) {
                     read.objects += work.texts[0];
                     return true;
                   },
                   kGoOn)
                   .error;
  return read;
}

void ExpectSameRead(const std::string& path) {
  const Read plain = PlainRead(path);
  const Read prepared = PreparedRead(path);
  EXPECT_EQ(prepared.error, plain.error);
  if (plain.error.empty()) {
    EXPECT_EQ(prepared.objects, plain.objects);
  }
}

TEST(DirectBlocksTest, RealExtractsReadTheSame) {
  for (const char* name : {"liechtenstein-2013-08-03.osm.pbf", "monaco-2016-03-05.osm.pbf"}) {
    SCOPED_TRACE(name);
    const std::string path = RealExtract(name);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing " << path;
    const Read plain = PlainRead(path);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(PreparedRead(path), plain);
  }
}

// A dense block: ids, lats, lons as given (already delta-coded), keys_vals, and the block's
// string table and grid.
struct Dense {
  std::vector<std::int64_t> ids, lats, lons;
  std::vector<std::int32_t> keys_vals;
  std::vector<std::string> strings = {"", "highway", "traffic_signals", "name", "Haupt"};
  std::int32_t granularity = 100;
  std::int64_t lat_offset = 0, lon_offset = 0;
  bool way_group_too = false;
};

// A block of ways, one group each: ID, node IDs (delta-coded), keys and values as string
// indexes, and whether it carries locations too.
struct Way {
  std::int64_t id = 0;
  std::vector<std::int64_t> refs;
  std::vector<std::uint32_t> keys, values;
  bool locations = false;
};

std::string Blob(const std::string& block) {
  std::string blob;
  protozero::pbf_writer writer{blob};
  writer.add_bytes(1, block);
  writer.add_int32(2, static_cast<std::int32_t>(block.size()));
  return blob;
}

std::string WayBlob(const std::vector<Way>& ways, const std::vector<std::string>& strings = {
                                                      "", "highway", "primary", "name", "Haupt"}) {
  std::string block;
  {
    protozero::pbf_writer writer{block};
    {
      protozero::pbf_writer table{writer, 1};
      for (const std::string& text : strings) table.add_bytes(1, text);
    }
    for (const Way& way : ways) {
      protozero::pbf_writer group{writer, 2};
      protozero::pbf_writer message{group, 3};
      message.add_int64(1, way.id);
      message.add_packed_uint32(2, way.keys.begin(), way.keys.end());
      message.add_packed_uint32(3, way.values.begin(), way.values.end());
      message.add_packed_sint64(8, way.refs.begin(), way.refs.end());
      if (way.locations) {
        message.add_packed_sint64(9, way.refs.begin(), way.refs.end());
        message.add_packed_sint64(10, way.refs.begin(), way.refs.end());
      }
    }
  }
  return Blob(block);
}

std::string DenseBlob(const Dense& dense) {
  std::string block;
  {
    protozero::pbf_writer writer{block};
    {
      protozero::pbf_writer table{writer, 1};
      for (const std::string& text : dense.strings) table.add_bytes(1, text);
    }
    {
      protozero::pbf_writer group{writer, 2};
      protozero::pbf_writer nodes{group, 2};
      nodes.add_packed_sint64(1, dense.ids.begin(), dense.ids.end());
      nodes.add_packed_sint64(8, dense.lats.begin(), dense.lats.end());
      nodes.add_packed_sint64(9, dense.lons.begin(), dense.lons.end());
      if (!dense.keys_vals.empty()) {
        nodes.add_packed_int32(10, dense.keys_vals.begin(), dense.keys_vals.end());
      }
    }
    if (dense.way_group_too) {
      protozero::pbf_writer group{writer, 2};
      protozero::pbf_writer way{group, 3};
      way.add_int64(1, 7);
      const std::int64_t refs[] = {1, 1};
      way.add_packed_sint64(8, std::begin(refs), std::end(refs));
    }
    if (dense.granularity != 100) writer.add_int32(17, dense.granularity);
    if (dense.lat_offset != 0) writer.add_int64(19, dense.lat_offset);
    if (dense.lon_offset != 0) writer.add_int64(20, dense.lon_offset);
  }
  return Blob(block);
}

TEST(DirectBlocksTest, EveryKindOfBlockReadsAsLibosmiumReadsIt) {
  const std::vector<std::int64_t> three = {5, 1, 1};
  const std::vector<std::int64_t> coordinates = {471000000, 100, -200};
  struct Case {
    const char* name;
    Dense dense;
  };
  const Case cases[] = {
      {"plain, with tags", {three, coordinates, coordinates, {1, 2, 0, 0, 3, 4, 0}}},
      {"no tags at all", {three, coordinates, coordinates, {}}},
      {"the last node's tags without their 0", {three, coordinates, coordinates, {0, 0, 1, 2}}},
      {"granularity and offsets",
       {three, {-123456, 7, 8}, {98765, -3, 4}, {}, {"", "a"}, 1000, 5000000, -70000000}},
      {"negative IDs and coordinates", {{-9, -1, -1}, {-5, -5, -5}, {-7, -7, -7}, {}}},
      {"a key without its value", {three, coordinates, coordinates, {1}}},
      {"a string index out of range", {three, coordinates, coordinates, {1, 9, 0}}},
      {"a negative string index", {three, coordinates, coordinates, {-3, 2, 0}}},
      {"a NUL byte in a value",
       {three, coordinates, coordinates, {1, 2, 0}, {"", "highway", std::string("a\0b", 3)}}},
      {"two NUL bytes in a key",
       {three, coordinates, coordinates, {1, 2, 0}, {"", std::string("a\0b\0c", 5), "d"}}},
      {"a location out of range", {three, {900000001, 0, 0}, coordinates, {}}},
      {"fewer latitudes than IDs", {three, {1, 2}, coordinates, {}}},
      {"an overlong string",
       {three, coordinates, coordinates, {1, 2, 0}, {"", std::string(1100, 'k'), "v"}}},
      {"dense nodes and a way in one block",
       {three, coordinates, coordinates, {}, {"", "highway"}, 100, 0, 0, true}},
  };
  ScratchFolder scratch;
  for (const Case& fixture : cases) {
    SCOPED_TRACE(fixture.name);
    const std::string path = scratch / "dense.pbf";
    WritePbfBlobs(path, {DenseBlob(fixture.dense)});
    ExpectSameRead(path);
  }
}

TEST(DirectBlocksTest, EveryKindOfWayBlockReadsAsLibosmiumReadsIt) {
  struct Case {
    const char* name;
    std::string blob;
  };
  const Case cases[] = {
      {"ways with nodes and tags",
       WayBlob({{7, {5, 1, 1, -2}, {1, 3}, {2, 4}}, {9, {12}, {}, {}}, {11, {}, {1}, {2}}})},
      {"more keys than values", WayBlob({{7, {5, 1}, {1, 3}, {2}}})},
      {"values but no keys", WayBlob({{7, {5, 1}, {}, {2}}})},
      {"a key index out of range", WayBlob({{7, {5, 1}, {1, 8}, {2, 4}}})},
      {"a NUL byte in a key", WayBlob({{7, {5}, {1}, {2}}}, {"", std::string("hi\0gh", 5), "x"})},
      {"negative IDs", WayBlob({{-7, {-5, -1}, {1}, {2}}})},
      {"a way with locations", WayBlob({{7, {5, 1}, {1}, {2}, true}})},
  };
  ScratchFolder scratch;
  for (const Case& fixture : cases) {
    SCOPED_TRACE(fixture.name);
    const std::string path = scratch / "ways.pbf";
    WritePbfBlobs(path, {fixture.blob});
    ExpectSameRead(path);
  }
}

}  // namespace
