// Reading .pbf extracts: every object in file order, the bounding box, a prompt stop, and
// clear errors for missing, truncated, damaged and foreign files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <osmium/io/detail/pbf_decoder.hpp>
#include <protozero/pbf_writer.hpp>

#include "acquire/pbf_fixture.h"
#include "platform/osm.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

const auto kGoOn = [](std::int64_t, std::int64_t) { return true; };

struct Counts {
  std::int64_t nodes = 0, ways = 0, relations = 0;
  std::int64_t first_node = 0, last_relation = 0;
};

OsmReadResult CountObjects(const std::string& path, Counts& counts, OsmTypes types = {}) {
  return ReadPbfFile(
      path, types,
      [&counts](const OsmObject& object) {
        switch (object.type) {
          case OsmType::Node:
            if (counts.nodes++ == 0) counts.first_node = object.id;
            break;
          case OsmType::Way:
            ++counts.ways;
            break;
          case OsmType::Relation:
            ++counts.relations;
            counts.last_relation = object.id;
            break;
        }
        return true;
      },
      kGoOn);
}

// The offsets at which the file's blocks begin, the file's end last.
std::vector<std::size_t> BlockStarts(const std::string& bytes) {
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    starts.push_back(at);
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t header_size =
        (std::size_t{byte(at)} << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    // BlobHeader: field 1 the type (length-delimited), field 3 the data size (varint).
    std::size_t i = at + 4;
    std::size_t end = at + 4 + header_size;
    std::size_t data_size = 0;
    while (i < end) {
      const unsigned key = byte(i++);
      if ((key & 7) == 2) {
        i += byte(i) + 1;
      } else {
        std::size_t value = 0;
        for (int shift = 0;; shift += 7) {
          value |= std::size_t{byte(i) & 0x7Fu} << shift;
          if (byte(i++) < 0x80) break;
        }
        if ((key >> 3) == 3) data_size = value;
      }
    }
    at = end + data_size;
  }
  starts.push_back(at);
  return starts;
}

struct PbfReadTest : testing::Test {
  ScratchFolder scratch;
  std::string liechtenstein = RealExtract("liechtenstein-2013-08-03.osm.pbf");
  void SetUp() override {
    if (!std::filesystem::exists(liechtenstein)) SKIP_OR_FAIL() << "missing " << liechtenstein;
  }
};

TEST_F(PbfReadTest, ReadsEveryObjectAndTheBoundingBox) {
  Counts counts;
  const OsmReadResult result = CountObjects(liechtenstein, counts);
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(counts.nodes, 65733);
  EXPECT_EQ(counts.ways, 7121);
  EXPECT_EQ(counts.relations, 113);
  ASSERT_TRUE(result.bounds);
  EXPECT_EQ(result.bounds->min_lat, 470477400);
  EXPECT_EQ(result.bounds->min_lon, 94710780);
  EXPECT_EQ(result.bounds->max_lat, 472712800);
  EXPECT_EQ(result.bounds->max_lon, 96362170);
}

TEST_F(PbfReadTest, DeliversOnlyTheKindsAsked) {
  Counts counts;
  EXPECT_EQ(
      CountObjects(liechtenstein, counts, {.nodes = false, .ways = true, .relations = false}).error,
      "");
  EXPECT_EQ(counts.nodes, 0);
  EXPECT_EQ(counts.ways, 7121);
  EXPECT_EQ(counts.relations, 0);
}

TEST_F(PbfReadTest, ProgressRisesToTheFileSizeAndCanStopTheRead) {
  std::int64_t last = 0;
  std::int64_t size = 0;
  int calls = 0;
  const auto ignore = [](const OsmObject&) { return true; };
  EXPECT_EQ(ReadPbfFile(liechtenstein, {}, ignore,
                        [&](std::int64_t done, std::int64_t total) {
                          EXPECT_GE(done, last);
                          last = done;
                          size = total;
                          ++calls;
                          return true;
                        })
                .error,
            "");
  EXPECT_GT(calls, 1);
  EXPECT_EQ(last, size);
  EXPECT_EQ(size, static_cast<std::int64_t>(std::filesystem::file_size(liechtenstein)));

  const OsmReadResult stopped =
      ReadPbfFile(liechtenstein, {}, ignore, [](std::int64_t, std::int64_t) { return false; });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.error, "");
}

TEST_F(PbfReadTest, StopsWhenTheHandlerSaysSo) {
  int seen = 0;
  const OsmReadResult result = ReadPbfFile(
      liechtenstein, {}, [&seen](const OsmObject&) { return ++seen < 10; }, kGoOn);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(seen, 10);
}

TEST_F(PbfReadTest, ACutInsideABlockIsAnErrorACutBetweenBlocksIsNot) {
  const std::string bytes = ReadFileBytes(liechtenstein);
  const std::vector<std::size_t> starts = BlockStarts(bytes);
  ASSERT_GT(starts.size(), 4U);
  ASSERT_EQ(starts.back(), bytes.size());
  const std::string cut = scratch / "cut.osm.pbf";
  Counts counts;

  for (const std::size_t length : {starts[2] + 2, starts[2] + 20, starts[3] - 1}) {
    WriteFileBytes(cut, std::string_view(bytes).substr(0, length));
    EXPECT_EQ(CountObjects(cut, counts).error,
              cut + ": the file ends inside a block (is it complete?)")
        << length;
  }
  WriteFileBytes(cut, std::string_view(bytes).substr(0, starts[3]));
  EXPECT_EQ(CountObjects(cut, counts).error, "");
}

TEST_F(PbfReadTest, ForeignDamagedEmptyAndMissingFilesAreNamed) {
  Counts counts;
  const std::string text = scratch / "text.pbf";
  WriteFileBytes(text, "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n</osm>\n");
  EXPECT_EQ(CountObjects(text, counts).error, text + ": not a PBF file (no valid block header)");

  const std::string empty = scratch / "empty.pbf";
  WriteFileBytes(empty, "");
  EXPECT_EQ(CountObjects(empty, counts).error, empty + ": the file is empty");

  std::string bytes = ReadFileBytes(liechtenstein);
  const std::vector<std::size_t> starts = BlockStarts(bytes);
  for (std::size_t i = starts[2] + 40; i < starts[2] + 240; ++i) bytes[i] = '\x55';
  const std::string damaged = scratch / "damaged.pbf";
  WriteFileBytes(damaged, bytes);
  const std::string error = CountObjects(damaged, counts).error;
  EXPECT_TRUE(error.starts_with(damaged + ": damaged PBF data (")) << error;

  const std::string missing = scratch / "missing.pbf";
  EXPECT_EQ(CountObjects(missing, counts).error, missing + ": No such file or directory");
  const std::string folder = scratch / "osm_data";
  EXPECT_EQ(CountObjects(folder, counts).error, folder + ": Is a directory");
}

// A string with a NUL byte inside is damaged data: libosmium keeps tags as NUL-terminated
// strings, so the tags after it would run past the object.
TEST(PbfRead, ATagWithANulByteIsAnErrorNamingTheFile) {
  ScratchFolder scratch;
  const std::string path = scratch / "nul.pbf";
  WritePbfFixture(path, {std::string("n1 47.1 9.5 highway=residential ma\0xspeed=30\n", 45)});
  Counts counts;
  EXPECT_EQ(CountObjects(path, counts).error, path + ": damaged PBF data (a tag holds a NUL byte)");
}

// A Blob message: the block's bytes zlib-compressed (when `zlib`, else stored raw), with
// `raw_size` as stated (when not 0), after the compressed bytes have been damaged by `damage`.
std::string Blob(const std::string& block, bool zlib, std::int32_t raw_size,
                 void (*damage)(std::string&) = nullptr) {
  std::string data = block;
  if (zlib) {
    uLongf size = compressBound(block.size());
    data.resize(size);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(data.data()), &size,
                        reinterpret_cast<const Bytef*>(block.data()), block.size(), 9),
              Z_OK);
    data.resize(size);
  }
  if (damage != nullptr) damage(data);
  std::string blob;
  protozero::pbf_writer writer{blob};
  writer.add_bytes(zlib ? 3 : 1, data);
  if (raw_size != 0) writer.add_int32(2, raw_size);
  return blob;
}

// What libosmium's own blob decoder says of a blob: empty when it decodes it.
std::string LibosmiumVerdict(const std::string& blob) {
  try {
    osmium::io::detail::PBFDataBlobDecoder{std::string(blob), osmium::osm_entity_bits::nwr,
                                           osmium::io::read_meta::no}();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// The blocks are inflated by another library than libosmium's zlib: every kind of blob reads as
// libosmium reads it, and every damaged one fails with the message libosmium gives.
TEST(PbfRead, BlobsReadAsLibosmiumReadsThem) {
  const std::string block = PrimitiveBlockBytes(
      "n1 47.1 9.5 highway=traffic_signals\nn2 47.2 9.6\nw3 1,2 highway=primary\n");
  const auto size = static_cast<std::int32_t>(block.size());
  struct Case {
    const char* name;
    std::string blob;
  };
  const Case cases[] = {
      {"stored raw", Blob(block, false, size)},
      {"zlib", Blob(block, true, size)},
      {"zlib, the size stated too small", Blob(block, true, size - 1)},
      {"zlib, the size stated too large", Blob(block, true, size + 1)},
      {"zlib, the size not stated", Blob(block, true, 0)},
      {"zlib, the size negative", Blob(block, true, -5)},
      {"zlib, beyond the largest block", Blob(block, true, 64 << 20)},
      {"zlib, damaged inside",
       Blob(block, true, size, [](std::string& data) { data[data.size() / 2] ^= 0x5A; })},
      {"zlib, its check sum damaged",
       Blob(block, true, size, [](std::string& data) { data.back() ^= 1; })},
      {"zlib, cut short",
       Blob(block, true, size, [](std::string& data) { data.resize(data.size() - 6); })},
      {"zlib, nothing but its header",
       Blob(block, true, size, [](std::string& data) { data.resize(2); })},
      {"lzma",
       [] {
         std::string blob;
         protozero::pbf_writer writer{blob};
         writer.add_int32(2, 10);
         writer.add_bytes(4, "0123456789");
         return blob;
       }()},
  };
  ScratchFolder scratch;
  for (const Case& fixture : cases) {
    SCOPED_TRACE(fixture.name);
    const std::string path = scratch / "blob.pbf";
    WritePbfBlobs(path, {fixture.blob});
    Counts counts;
    const std::string error = CountObjects(path, counts).error;
    const std::string verdict = LibosmiumVerdict(fixture.blob);
    std::string expected;
    if (!verdict.empty())
      expected.append(path).append(": damaged PBF data (").append(verdict) += ')';
    EXPECT_EQ(error, expected);
    if (verdict.empty()) {
      EXPECT_EQ(counts.nodes, 2);
      EXPECT_EQ(counts.ways, 1);
    }
  }
}

}  // namespace

namespace {

// The header's replication fields and its sort order, or none (sequence -1, empty texts).
TEST(ReadPbfReplication, FromTheHeaderOrNone) {
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  ScratchFolder scratch;
  const std::string town = SourceDir() + "/share/sample-town.osm";
  const auto with_header = [&](const std::string& name, const std::string& header) {
    std::string path = scratch / name;
    const std::string option = header.empty() ? "" : " '--output-header=" + header + "'";
    EXPECT_TRUE(RunCommand("osmium cat -O -o '" + path + "'" + option + " '" + town + "'"));
    return path;
  };
  const std::string not_pbf = scratch / "text.osm.pbf";
  WriteFileBytes(not_pbf, "no extract at all");
  const std::string full = with_header(
      "full.osm.pbf",
      "osmosis_replication_sequence_number=77' '--output-header=osmosis_replication_timestamp="
      "2026-12-12T21:21:00Z' '--output-header=osmosis_replication_base_url=http://h:8/e-updates' "
      "'--output-header=sorting=Type_then_ID");
  const PbfReplication read = ReadPbfReplication(full);
  EXPECT_EQ(read.sequence, 77);
  EXPECT_EQ(read.timestamp, "2026-12-12T21:21:00Z");
  EXPECT_EQ(read.base_url, "http://h:8/e-updates");
  EXPECT_TRUE(read.sorted);
  const std::pair<std::string, std::int64_t> cases[] = {
      {with_header("numbered.osm.pbf", "osmosis_replication_sequence_number=4321"), 4321},
      {with_header("zero.osm.pbf", "osmosis_replication_sequence_number=0"), 0},
      {with_header("none.osm.pbf", ""), -1},
      {not_pbf, -1},
      {scratch / "missing.osm.pbf", -1},
  };
  for (const auto& [path, sequence] : cases) {
    const PbfReplication replication = ReadPbfReplication(path);
    EXPECT_EQ(replication.sequence, sequence) << path;
    EXPECT_EQ(replication.base_url, "") << path;
  }
}

}  // namespace
