// The block path's spools: ways and relations decoded once and needed again by a later pass,
// kept compactly. Each object is written as varints (its ID and its node or member references
// as differences from the ones before them in the block), its texts (keys, values, roles) as
// numbers of a dictionary that keeps each distinct text once. The blocks stay in memory up to
// kFlushSize; beyond that they go to a scratch file of the scan's folder. Private to acquire/.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acquire/byte_coding.h"
#include "acquire/filter_output.h"
#include "platform/osm.h"

// Each distinct text once, numbered in the order first seen.
struct TextDictionary {
  std::unordered_map<std::string_view, std::uint32_t> numbers;  // views into `texts`
  std::deque<std::string> texts;                                // never moved once added
};

// Ways or relations, in the order spooled, each with a mark of the caller's (which outputs
// keep it).
struct ObjectSpool {
  OsmType type = OsmType::Way;
  ElementStore store;  // the finished blocks
  ByteBlock block;     // the block being filled, its header first
  std::uint32_t block_objects = 0;
  std::int64_t last_id = 0, last_ref = 0;
  TextDictionary texts;
};

// An empty spool of `type` (a way or relation), for the scan's folder.
void PrepareObjectSpool(ObjectSpool& spool, OsmType type, const std::string& folder);
// Adds an object of the spool's type; false when the scratch file failed.
bool SpoolObject(ObjectSpool& spool, std::uint8_t mark, const OsmObject& object);
// Ends the last block, before the spool is read. False when the scratch file failed.
bool FinishObjectSpool(ObjectSpool& spool);
// The bytes of the finished blocks.
std::int64_t SpoolBytes(const ObjectSpool& spool);

enum class SpoolRead { Ok, Stopped, Failed };
// Hands every object to `handle` with its mark, in the order spooled (views valid during the
// call), and the bytes of each block read to `advance`; either stops the read by returning
// false. Failed when the scratch file could not be read or was damaged.
SpoolRead ReadObjectSpool(ObjectSpool& spool,
                          const std::function<bool(std::uint8_t, const OsmObject&)>& handle,
                          const std::function<bool(std::int64_t)>& advance);
// Empty, its memory and scratch file given back.
void ClearObjectSpool(ObjectSpool& spool);

// ---- one block of the spool at a time, for the threads that format the kept ways ----

// The next block from `offset` on, which it advances; false at the end, or with `failed` set
// when the scratch file could not be read.
bool NextSpoolBlock(ObjectSpool& spool, std::int64_t& offset, std::string& block, bool& failed);
// Hands every object of a block read by NextSpoolBlock to `handle`; reads the spool's
// dictionary only, so blocks of a finished spool may be decoded on several threads at once.
// False when the block is damaged or `handle` returned false.
bool DecodeSpoolBlock(const ObjectSpool& spool, std::string_view block,
                      const std::function<bool(std::uint8_t, const OsmObject&)>& handle);

// ---- a way handed from one thread to another ----

// Appends a way with its mark, its texts as they are (no dictionary).
void AppendHandedWay(std::string& out, std::uint8_t mark, const OsmObject& way);
// A way of a text of handed ways, its views into the text.
struct HandedWay {
  std::uint8_t mark = 0;
  OsmObject way;
  std::vector<std::int64_t> refs;
  std::vector<OsmTag> tags;
};
// The next way from `at`, which it advances; false at the end or on damage.
bool NextHandedWay(const char*& at, const char* end, HandedWay& handed);
