// Reads PBF extracts: the blocks are framed here and each data block is decoded by libosmium's
// block decoder on a thread pool, in file order. osmium::io::Reader does the same, but its
// parser thread cannot be stopped: after a Cancel it would go on decoding the whole rest of the
// file before the reader could be destroyed, with the window frozen meanwhile.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <osmium/io/detail/pbf_decoder.hpp>
#include <osmium/osm.hpp>
#include <osmium/thread/pool.hpp>
#include <osmium/version.hpp>
#include <protozero/pbf_message.hpp>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/osm.h"
#include "platform/pbf_direct_blocks.h"

// The block decoder and its limits are libosmium's internals (osmium::io::detail), which may
// change with any release: this reader was written against Debian 12's libosmium 2.19.
static_assert(LIBOSMIUM_VERSION_MAJOR == 2 && LIBOSMIUM_VERSION_MINOR == 19,
              "osm_pbf_reader.cpp uses libosmium's internal PBF block decoder and was written for "
              "libosmium 2.19: check osmium/io/detail/pbf_decoder.hpp of this version (the "
              "PBFPrimitiveBlockDecoder, decode_blob, decode_header and the blob size limits) and "
              "update this check");

namespace {

// One decoder per core beside this thread, which handles the objects, but at least two:
// measured on two cores, two decoders took 0.65 of the time of libosmium's default of one,
// and three were slower again.
int DecoderThreads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(2, cores - 1);
}

struct FileHandle {
  int fd;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// A problem of the data itself; the message becomes the cause in "<path>: <cause>".
struct PbfFormatError {
  std::string cause;
};

// Reads exactly `size` bytes; fewer only at the end of the file.
std::size_t ReadUpTo(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category());
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

struct BlockReader {
  int fd = -1;
  std::int64_t offset = 0;
};

// A block's frame: its type and the size of the data after its header.
struct BlobFrame {
  std::string type;
  std::int64_t header_size = 0, data_size = 0;
};

// Reads the next block's length prefix and header. False at the clean end of the file,
// between two blocks.
bool ReadBlobFrame(BlockReader& reader, std::string_view expected_type, BlobFrame& frame) {
  char size_bytes[4];
  const std::size_t got = ReadUpTo(reader.fd, size_bytes, 4);
  if (got == 0) return false;
  if (got < 4) throw PbfFormatError{"the file ends inside a block (is it complete?)"};
  const std::uint32_t header_size =
      (std::uint32_t{static_cast<unsigned char>(size_bytes[0])} << 24) |
      (std::uint32_t{static_cast<unsigned char>(size_bytes[1])} << 16) |
      (std::uint32_t{static_cast<unsigned char>(size_bytes[2])} << 8) |
      std::uint32_t{static_cast<unsigned char>(size_bytes[3])};
  if (header_size == 0 || header_size > osmium::io::detail::max_blob_header_size) {
    throw PbfFormatError{"not a PBF file (no valid block header)"};
  }
  std::string header(header_size, '\0');
  if (ReadUpTo(reader.fd, header.data(), header_size) < header_size) {
    throw PbfFormatError{"the file ends inside a block (is it complete?)"};
  }
  frame.type.clear();
  frame.header_size = header_size;
  frame.data_size = 0;
  protozero::pbf_message<osmium::io::detail::FileFormat::BlobHeader> message{header};
  while (message.next()) {
    switch (message.tag_and_type()) {
      case protozero::tag_and_type(osmium::io::detail::FileFormat::BlobHeader::required_string_type,
                                   protozero::pbf_wire_type::length_delimited): {
        const auto view = message.get_view();
        frame.type.assign(view.data(), view.size());
        break;
      }
      case protozero::tag_and_type(
          osmium::io::detail::FileFormat::BlobHeader::required_int32_datasize,
          protozero::pbf_wire_type::varint):
        frame.data_size = message.get_int32();
        break;
      default:
        message.skip();
    }
  }
  if (frame.type != expected_type || frame.data_size <= 0 ||
      static_cast<std::uint64_t>(frame.data_size) >
          osmium::io::detail::max_uncompressed_blob_size) {
    throw PbfFormatError{"not a PBF file (no valid block header)"};
  }
  return true;
}

std::int64_t FrameSize(const BlobFrame& frame) {
  return 4 + frame.header_size + frame.data_size;
}

// The next block's payload, after checking that its type is `expected_type`. False at the
// clean end of the file, between two blocks.
bool ReadBlock(BlockReader& reader, std::string_view expected_type, std::string& payload) {
  BlobFrame frame;
  if (!ReadBlobFrame(reader, expected_type, frame)) return false;
  payload.resize(static_cast<std::size_t>(frame.data_size));
  if (ReadUpTo(reader.fd, payload.data(), payload.size()) < payload.size()) {
    throw PbfFormatError{"the file ends inside a block (is it complete?)"};
  }
  reader.offset += FrameSize(frame);
  return true;
}

// Reads the block that begins at `block.offset`.
void ReadBlockAt(BlockReader& reader, const PbfBlock& block, std::string& payload) {
  if (::lseek(reader.fd, block.offset, SEEK_SET) < 0) {
    throw std::system_error(errno, std::generic_category());
  }
  reader.offset = block.offset;
  if (!ReadBlock(reader, "OSMData", payload) || reader.offset != block.offset + block.size) {
    throw PbfFormatError{"the file changed while it was read"};
  }
}

std::optional<OsmBounds> HeaderBounds(const osmium::io::Header& header) {
  const osmium::Box box = header.joined_boxes();
  if (!box.valid()) return std::nullopt;
  return OsmBounds{box.bottom_left().y(), box.bottom_left().x(), box.top_right().y(),
                   box.top_right().x()};
}

struct ObjectViews {
  std::vector<OsmTag> tags;
  std::vector<std::int64_t> refs;
  std::vector<OsmMember> members;
};

OsmType MemberType(osmium::item_type type) {
  switch (type) {
    case osmium::item_type::way:
      return OsmType::Way;
    case osmium::item_type::relation:
      return OsmType::Relation;
    default:
      return OsmType::Node;
  }
}

// The tags of a decoded object, read within the bounds of its tag list. libosmium finds the end
// of each key and value by its NUL byte, and a string of the file with a NUL inside (damaged
// data) would lead its own iteration past the list; such a list is an error here.
void CollectTags(const osmium::TagList& list, std::vector<OsmTag>& tags) {
  tags.clear();
  using TagCollection = osmium::memory::Collection<osmium::Tag, osmium::item_type::tag_list>;
  const auto* at = reinterpret_cast<const char*>(list.data() + sizeof(TagCollection));
  const auto* end = reinterpret_cast<const char*>(list.data() + list.byte_size());
  while (at != end) {
    const auto* key_end =
        static_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
    const auto* value_end = key_end == nullptr
                                ? nullptr
                                : static_cast<const char*>(std::memchr(
                                      key_end + 1, 0, static_cast<std::size_t>(end - key_end - 1)));
    if (value_end == nullptr) throw PbfFormatError{"damaged PBF data (a tag holds a NUL byte)"};
    tags.push_back({std::string_view(at, key_end), std::string_view(key_end + 1, value_end)});
    at = value_end + 1;
  }
}

// Hands every object of a decoded block to the handler; false when the handler says stop.
bool DeliverBlock(const osmium::memory::Buffer& buffer, ObjectViews& views,
                  const OsmObjectHandler& handle) {
  for (const osmium::OSMObject& item : buffer.select<osmium::OSMObject>()) {
    OsmObject object;
    object.id = item.id();
    CollectTags(item.tags(), views.tags);
    object.tags = views.tags;
    switch (item.type()) {
      case osmium::item_type::node: {
        const osmium::Location location = static_cast<const osmium::Node&>(item).location();
        if (!location.valid()) {
          throw PbfFormatError{"node " + std::to_string(item.id()) + " has an invalid location"};
        }
        object.type = OsmType::Node;
        object.lat = location.y();
        object.lon = location.x();
        break;
      }
      case osmium::item_type::way: {
        object.type = OsmType::Way;
        views.refs.clear();
        for (const osmium::NodeRef& ref : static_cast<const osmium::Way&>(item).nodes()) {
          views.refs.push_back(ref.ref());
        }
        object.refs = views.refs;
        break;
      }
      case osmium::item_type::relation: {
        object.type = OsmType::Relation;
        views.members.clear();
        for (const osmium::RelationMember& member :
             static_cast<const osmium::Relation&>(item).members()) {
          views.members.push_back({MemberType(member.type()), member.ref(), member.role()});
        }
        object.members = views.members;
        break;
      }
      default:
        continue;
    }
    if (!handle(object)) return false;
  }
  return true;
}

osmium::osm_entity_bits::type EntityBits(OsmTypes types) {
  auto bits = osmium::osm_entity_bits::nothing;
  if (types.nodes) bits |= osmium::osm_entity_bits::node;
  if (types.ways) bits |= osmium::osm_entity_bits::way;
  if (types.relations) bits |= osmium::osm_entity_bits::relation;
  return bits;
}

// This thread's decompressor, made for its first block.
libdeflate_decompressor* Inflater() {
  struct Owner {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    ~Owner() { libdeflate_free_decompressor(inflater); }
  };
  thread_local Owner owner;
  if (owner.inflater == nullptr) throw std::bad_alloc();
  return owner.inflater;
}

// Inflates a zlib stream into `output`, sized `raw_size` as the blob states it, as zlib's
// uncompress does (what the stream does not fill stays zero). A stream that libdeflate cannot
// inflate goes to zlib after all, so that damaged data fails with zlib's own message.
protozero::data_view Inflate(protozero::data_view compressed, std::size_t raw_size,
                             std::string& output) {
  output.assign(raw_size, '\0');
  std::size_t inflated = 0;
  if (libdeflate_zlib_decompress(Inflater(), compressed.data(), compressed.size(), output.data(),
                                 raw_size, &inflated) == LIBDEFLATE_SUCCESS) {
    return {output.data(), output.size()};
  }
  return osmium::io::detail::zlib_uncompress_string(compressed.data(), compressed.size(), raw_size,
                                                    output);
}

// A data block's content, checked as libosmium's decode_blob checks it, with its messages, but
// inflated by libdeflate, about twice as fast as zlib on these blocks.
protozero::data_view BlobContent(const std::string& blob, std::string& output) {
  using osmium::io::detail::max_uncompressed_blob_size;
  using Blob = osmium::io::detail::FileFormat::Blob;
  using protozero::pbf_wire_type;
  std::int32_t raw_size = 0;
  protozero::data_view compressed;
  bool zlib = false;
  protozero::pbf_message<Blob> message{blob};
  while (message.next()) {
    switch (message.tag_and_type()) {
      case protozero::tag_and_type(Blob::optional_bytes_raw, pbf_wire_type::length_delimited): {
        const protozero::data_view raw = message.get_view();
        if (raw.size() > max_uncompressed_blob_size) throw osmium::pbf_error{"illegal blob size"};
        return raw;
      }
      case protozero::tag_and_type(Blob::optional_int32_raw_size, pbf_wire_type::varint):
        raw_size = message.get_int32();
        if (raw_size <= 0 || static_cast<std::uint32_t>(raw_size) > max_uncompressed_blob_size) {
          throw osmium::pbf_error{"illegal blob size"};
        }
        break;
      case protozero::tag_and_type(Blob::optional_bytes_zlib_data, pbf_wire_type::length_delimited):
        zlib = true;
        compressed = message.get_view();
        break;
      case protozero::tag_and_type(Blob::optional_bytes_lzma_data, pbf_wire_type::length_delimited):
        throw osmium::pbf_error{"lzma blobs not supported"};
      case protozero::tag_and_type(Blob::optional_bytes_lz4_data, pbf_wire_type::length_delimited):
        throw osmium::pbf_error{"lz4 blobs not supported"};
      case protozero::tag_and_type(Blob::optional_bytes_zstd_data, pbf_wire_type::length_delimited):
        throw osmium::pbf_error{"zstd blobs not supported"};
      default:
        throw osmium::pbf_error{"unknown compression"};
    }
  }
  if (zlib && !compressed.empty() && raw_size != 0) {
    return Inflate(compressed, static_cast<std::size_t>(raw_size), output);
  }
  throw osmium::pbf_error{"blob contains no data"};
}

// Decodes a data block (its blob, as framed in the file) into libosmium's buffers.
osmium::memory::Buffer DecodeDataBlob(const std::string& blob, osmium::osm_entity_bits::type bits) {
  thread_local std::string content;
  return osmium::io::detail::PBFPrimitiveBlockDecoder{BlobContent(blob, content), bits,
                                                      osmium::io::read_meta::no}();
}

// A decoded data block: its buffers in the order of their objects. The decoder hands a large
// block over as a chain of buffers, the oldest part most deeply nested.
using DecodedBlock = std::vector<osmium::memory::Buffer>;

DecodedBlock InObjectOrder(osmium::memory::Buffer buffer) {
  DecodedBlock parts;
  while (buffer.has_nested_buffers()) parts.push_back(std::move(*buffer.get_last_nested()));
  parts.push_back(std::move(buffer));
  return parts;
}

// Where a read takes its data blocks from: the rest of the file in order, or a list of
// blocks. `begin_block` is told the list position of each block before its objects.
struct BlockSource {
  bool listed = false;
  std::span<const PbfBlock> blocks;
  std::size_t next = 0;
  std::function<void(std::size_t)> begin_block;
  std::string identity;  // of the file, for the blocks that probes decoded
};

// The decodes of every read, counted while the tests or a benchmark ask, and the blocks that
// probes decoded, kept for the read that lists them next.
struct DecodeLedger {
  std::mutex mutex;
  bool counting = false;
  std::map<std::int64_t, int> counts;  // by block offset
  std::string probed_file;             // FileIdentity of the file the probed blocks belong to
  std::map<std::int64_t, DecodedBlock> probed;  // by block offset
};

// A layout search probes about two blocks per doubling of the file's blocks.
constexpr std::size_t kProbedBlocksKept = 64;

// The file as it is now: a file rewritten or replaced under the same path is another one.
std::string FileIdentity(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  return std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
         std::to_string(info.st_size) + ':' + std::to_string(info.st_mtim.tv_sec) + '.' +
         std::to_string(info.st_mtim.tv_nsec);
}

DecodeLedger& Ledger() {
  static DecodeLedger ledger;
  return ledger;
}

void NoteDecode(std::int64_t offset) {
  DecodeLedger& ledger = Ledger();
  const std::lock_guard lock(ledger.mutex);
  if (ledger.counting) ++ledger.counts[offset];
}

void KeepProbedBlock(const std::string& identity, const PbfBlock& block, DecodedBlock decoded) {
  DecodeLedger& ledger = Ledger();
  const std::lock_guard lock(ledger.mutex);
  if (identity.empty()) return;
  if (ledger.probed_file != identity) {
    ledger.probed.clear();
    ledger.probed_file = identity;
  }
  if (ledger.probed.size() < kProbedBlocksKept || ledger.probed.contains(block.offset)) {
    ledger.probed.insert_or_assign(block.offset, std::move(decoded));
  }
}

std::optional<DecodedBlock> TakeProbedBlock(const std::string& identity, const PbfBlock& block) {
  DecodeLedger& ledger = Ledger();
  const std::lock_guard lock(ledger.mutex);
  if (identity.empty() || ledger.probed_file != identity) return std::nullopt;
  const auto found = ledger.probed.find(block.offset);
  if (found == ledger.probed.end()) return std::nullopt;
  std::optional<DecodedBlock> decoded{std::move(found->second)};
  ledger.probed.erase(found);
  return decoded;
}

bool NextPayload(BlockReader& reader, BlockSource& source, std::string& payload) {
  if (!source.listed) {
    const std::int64_t offset = reader.offset;
    if (!ReadBlock(reader, "OSMData", payload)) return false;
    NoteDecode(offset);
    return true;
  }
  if (source.next == source.blocks.size()) return false;
  const PbfBlock& block = source.blocks[source.next++];
  ReadBlockAt(reader, block, payload);
  NoteDecode(block.offset);
  return true;
}

// The next listed block when a probe has decoded it already.
std::optional<DecodedBlock> NextProbedBlock(BlockSource& source) {
  if (!source.listed || source.next == source.blocks.size()) return std::nullopt;
  std::optional<DecodedBlock> decoded =
      TakeProbedBlock(source.identity, source.blocks[source.next]);
  if (decoded) ++source.next;
  return decoded;
}

// A prepared read's callbacks (see ReadPbfBlocksPrepared).
struct Preparation {
  std::size_t outputs = 0;
  std::function<void(const OsmObject&, PbfBlockWork&)> prepare;
  std::function<bool(PbfBlockWork&)> take;
};

// A block as the pool hands it over: decoded, or for a prepared read its work.
struct BlockOutcome {
  DecodedBlock parts;
  PbfBlockWork work;
};

// Notes in `work` what the reader sees of an object of its block, then hands it to `prepare`.
void PrepareObject(const OsmObject& object, const Preparation& preparation, PbfBlockWork& work) {
  if (work.objects == 0) {
    work.first_type = object.type;
    work.first_id = object.id;
  } else if (object.type < work.last_type ||
             (object.type == work.last_type && object.id <= work.last_id)) {
    work.ascending = false;
  }
  work.last_type = object.type;
  work.last_id = object.id;
  ++work.objects;
  work.types.nodes |= object.type == OsmType::Node;
  work.types.ways |= object.type == OsmType::Way;
  work.types.relations |= object.type == OsmType::Relation;
  preparation.prepare(object, work);
}

// Hands a decoded block's objects to `prepare`.
void PrepareBlock(const DecodedBlock& parts, const Preparation& preparation, PbfBlockWork& work) {
  thread_local ObjectViews views;
  const OsmObjectHandler note = [&preparation, &work](const OsmObject& object) {
    PrepareObject(object, preparation, work);
    return true;
  };
  for (const osmium::memory::Buffer& part : parts) DeliverBlock(part, views, note);
}

BlockOutcome StartWork(std::size_t position, const Preparation& preparation) {
  BlockOutcome outcome;
  outcome.work.position = position;
  outcome.work.texts.assign(preparation.outputs, {});
  outcome.work.counts.assign(preparation.outputs, 0);
  return outcome;
}

// A block decoded by a probe, as the pool hands blocks over.
BlockOutcome Outcome(DecodedBlock parts, std::size_t position, const Preparation* preparation) {
  if (preparation == nullptr) return {std::move(parts), {}};
  BlockOutcome outcome = StartWork(position, *preparation);
  PrepareBlock(parts, *preparation, outcome.work);
  return outcome;
}

// Decodes a block (its blob, as framed in the file) on the pool. For a prepared read a block of
// dense nodes or of ways goes straight to `prepare`; any other block goes through libosmium's
// decoder.
BlockOutcome DecodeOnPool(const std::string& blob, osmium::osm_entity_bits::type bits,
                          std::size_t position, const Preparation* preparation) {
  if (preparation == nullptr) return {InObjectOrder(DecodeDataBlob(blob, bits)), {}};
  thread_local std::string content;
  thread_local DirectBlock direct;
  const protozero::data_view data = BlobContent(blob, content);
  BlockOutcome outcome = StartWork(position, *preparation);
  if (DecodeDirectBlock(std::string_view(data.data(), data.size()), direct)) {
    for (std::size_t i = 0; i < direct.ids.size(); ++i) {
      PrepareObject(DirectObject(direct, i), *preparation, outcome.work);
    }
    return outcome;
  }
  PrepareBlock(InObjectOrder(osmium::io::detail::PBFPrimitiveBlockDecoder{
                   data, bits, osmium::io::read_meta::no}()),
               *preparation, outcome.work);
  return outcome;
}

// Decodes the data blocks on the pool, at most a few ahead of the one being handled, and
// hands their objects over in source order; for a prepared read, the pool hands each block's
// objects to `prepare` and the blocks' work goes to `take` in source order. Progress counts the
// bytes of the file read so far, or of the listed blocks handled so far.
void ReadDataBlocks(BlockReader& reader, BlockSource& source, std::int64_t total, OsmTypes types,
                    const OsmObjectHandler& handle, const OsmReadProgress& progress,
                    OsmReadResult& result, const Preparation* preparation = nullptr) {
  const int threads = DecoderThreads();
  osmium::thread::Pool pool{threads, static_cast<std::size_t>(threads) * 4};
  // Declared after the pool, so destroyed first: an early end abandons the few blocks in flight
  // and the pool's destructor lets its workers finish them.
  std::deque<std::future<BlockOutcome>> in_flight;
  const std::size_t ahead = static_cast<std::size_t>(threads) * 2 + 1;
  const auto bits = EntityBits(types);
  ObjectViews views;
  bool more = true;
  std::string payload;
  std::size_t delivered = 0;
  std::int64_t listed_done = 0;
  for (;;) {
    while (more && in_flight.size() < ahead) {
      const std::size_t position = source.next;
      if (std::optional<DecodedBlock> probed = NextProbedBlock(source)) {
        std::promise<BlockOutcome> decoded;
        decoded.set_value(Outcome(std::move(*probed), position, preparation));
        in_flight.push_back(decoded.get_future());
        continue;
      }
      more = NextPayload(reader, source, payload);
      if (more) {
        in_flight.push_back(pool.submit([blob = std::move(payload), bits, position, preparation] {
          return DecodeOnPool(blob, bits, position, preparation);
        }));
        payload = std::string();
      }
    }
    if (in_flight.empty()) return;
    BlockOutcome block = in_flight.front().get();
    in_flight.pop_front();
    if (source.begin_block) source.begin_block(delivered);
    bool go_on = preparation == nullptr || preparation->take(block.work);
    for (std::size_t part = 0; go_on && part < block.parts.size(); ++part) {
      go_on = DeliverBlock(block.parts[part], views, handle);
    }
    if (source.listed) listed_done += source.blocks[delivered].size;
    ++delivered;
    const std::int64_t done = source.listed ? listed_done : reader.offset;
    if (!go_on || !progress(done, total)) {
      result.stopped = true;
      return;
    }
  }
}

// Runs `read`, turning what it throws into the result's error "<path>: <cause>".
template <typename Read>
void CatchReadErrors(const std::string& path, std::string& error, Read read) {
  try {
    read();
  } catch (const PbfFormatError& format_error) {
    error = path + ": " + format_error.cause;
  } catch (const std::system_error& system_error) {
    error = FileErrorText(path, system_error.code().value());
  } catch (const std::bad_alloc&) {
    error = path + ": not enough memory";
  } catch (const std::exception& other) {
    error = path + ": damaged PBF data (" + other.what() + ")";
  }
}

// Opens a file for reading; its size in `size`. False with `error` set.
bool OpenPbf(const std::string& path, FileHandle& file, std::int64_t& size, std::string& error) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
    error = FileErrorText(path, errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = FileErrorText(path, EISDIR);
    return false;
  }
  size = info.st_size;
  return true;
}

// Opens the file and runs `read` with a reader at its start and the file's size; a file that
// cannot be opened, and what `read` throws, become `error`.
template <typename Read>
void ReadOpenedPbf(const std::string& path, std::string& error, Read read) {
  FileHandle file{-1};
  std::int64_t size = 0;
  if (!OpenPbf(path, file, size, error)) return;
  BlockReader reader{file.fd, 0};
  CatchReadErrors(path, error, [&] { read(reader, size); });
}

std::optional<OsmBounds> ReadHeaderBlock(BlockReader& reader) {
  std::string header_block;
  if (!ReadBlock(reader, "OSMHeader", header_block)) throw PbfFormatError{"the file is empty"};
  return HeaderBounds(osmium::io::detail::decode_header(header_block));
}

}  // namespace

OsmReadResult ReadPbfFile(const std::string& path, OsmTypes types, const OsmObjectHandler& handle,
                          const OsmReadProgress& progress) {
  OsmReadResult result;
  BlockSource source;
  ReadOpenedPbf(path, result.error, [&](BlockReader& reader, std::int64_t size) {
    result.bounds = ReadHeaderBlock(reader);
    ReadDataBlocks(reader, source, size, types, handle, progress, result);
  });
  if (!result.error.empty()) result.stopped = false;
  return result;
}

PbfIndex IndexPbfFile(const std::string& path) {
  PbfIndex index;
  ReadOpenedPbf(path, index.error, [&](BlockReader& reader, std::int64_t size) {
    index.bounds = ReadHeaderBlock(reader);
    BlobFrame frame;
    while (ReadBlobFrame(reader, "OSMData", frame)) {
      const PbfBlock block{reader.offset, FrameSize(frame)};
      if (block.offset + block.size > size) {
        throw PbfFormatError{"the file ends inside a block (is it complete?)"};
      }
      index.blocks.push_back(block);
      reader.offset += block.size;
      if (::lseek(reader.fd, reader.offset, SEEK_SET) < 0) {
        throw std::system_error(errno, std::generic_category());
      }
    }
  });
  if (!index.error.empty()) index.blocks.clear();
  return index;
}

PbfBlockTypes ProbePbfBlock(const std::string& path, const PbfBlock& block) {
  PbfBlockTypes found;
  ReadOpenedPbf(path, found.error, [&](BlockReader& reader, std::int64_t /*size*/) {
    std::string payload;
    ReadBlockAt(reader, block, payload);
    NoteDecode(block.offset);
    DecodedBlock decoded = InObjectOrder(DecodeDataBlob(payload, osmium::osm_entity_bits::nwr));
    for (const osmium::memory::Buffer& part : decoded) {
      for (const osmium::OSMObject& item : part.select<osmium::OSMObject>()) {
        found.nodes |= item.type() == osmium::item_type::node;
        found.ways |= item.type() == osmium::item_type::way;
        found.relations |= item.type() == osmium::item_type::relation;
      }
    }
    KeepProbedBlock(FileIdentity(reader.fd), block, std::move(decoded));
  });
  return found;
}

OsmReadResult ReadPbfBlocks(const std::string& path, std::span<const PbfBlock> blocks,
                            const std::function<void(std::size_t)>& begin_block,
                            const OsmObjectHandler& handle, const OsmReadProgress& progress) {
  OsmReadResult result;
  BlockSource source{true, blocks, 0, begin_block, {}};
  std::int64_t total = 0;
  for (const PbfBlock& block : blocks) total += block.size;
  ReadOpenedPbf(path, result.error, [&](BlockReader& reader, std::int64_t /*size*/) {
    source.identity = FileIdentity(reader.fd);
    ReadDataBlocks(reader, source, total, {}, handle, progress, result);
  });
  if (!result.error.empty()) result.stopped = false;
  return result;
}

OsmReadResult ReadPbfBlocksPrepared(
    const std::string& path, std::span<const PbfBlock> blocks, std::size_t outputs,
    const std::function<void(const OsmObject&, PbfBlockWork&)>& prepare,
    const std::function<bool(PbfBlockWork&)>& take, const OsmReadProgress& progress) {
  OsmReadResult result;
  BlockSource source{true, blocks, 0, {}, {}};
  const Preparation preparation{outputs, prepare, take};
  std::int64_t total = 0;
  for (const PbfBlock& block : blocks) total += block.size;
  ReadOpenedPbf(path, result.error, [&](BlockReader& reader, std::int64_t /*size*/) {
    source.identity = FileIdentity(reader.fd);
    ReadDataBlocks(reader, source, total, {}, {}, progress, result, &preparation);
  });
  if (!result.error.empty()) result.stopped = false;
  return result;
}

std::string PbfDataTimestamp(const std::string& path) {
  FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return {};
  BlockReader reader{file.fd, 0};
  try {
    std::string header_block;
    if (!ReadBlock(reader, "OSMHeader", header_block)) return {};
    const osmium::io::Header header = osmium::io::detail::decode_header(header_block);
    std::string timestamp = header.get("osmosis_replication_timestamp");
    // The decoder lists the optional features as "pbf_optional_feature_0", "_1", ...
    for (int i = 0; timestamp.empty(); ++i) {
      const std::string feature = header.get("pbf_optional_feature_" + std::to_string(i));
      if (feature.empty()) break;
      if (feature.starts_with("timestamp=")) timestamp = feature.substr(10);
    }
    return timestamp;
  } catch (...) {  // damaged or no PBF data: it states no date
    return {};
  }
}

PbfReplication ReadPbfReplication(const std::string& path) {
  PbfReplication replication;
  FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return replication;
  BlockReader reader{file.fd, 0};
  try {
    std::string header_block;
    if (!ReadBlock(reader, "OSMHeader", header_block)) return replication;
    const osmium::io::Header header = osmium::io::detail::decode_header(header_block);
    const std::string text = header.get("osmosis_replication_sequence_number");
    std::int64_t sequence = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sequence);
    if (error == std::errc() && end == text.data() + text.size() && sequence >= 0) {
      replication.sequence = sequence;
    }
    replication.timestamp = header.get("osmosis_replication_timestamp");
    replication.base_url = header.get("osmosis_replication_base_url");
    replication.sorted = header.get("sorting") == "Type_then_ID";
  } catch (...) {  // damaged or no PBF data: it states nothing
    return PbfReplication{};
  }
  return replication;
}

void CountPbfDecodes(bool on) {
  DecodeLedger& ledger = Ledger();
  const std::lock_guard lock(ledger.mutex);
  ledger.counting = on;
  ledger.counts.clear();
}

std::map<std::int64_t, int> PbfDecodeCounts() {
  DecodeLedger& ledger = Ledger();
  const std::lock_guard lock(ledger.mutex);
  return ledger.counts;
}

void ForgetProbedPbfBlocks() {
  DecodeLedger& ledger = Ledger();
  const std::lock_guard lock(ledger.mutex);
  ledger.probed.clear();
  ledger.probed_file.clear();
}
