// Small PBF files written block by block for the tests, so that a test decides which objects
// share a block: mixed blocks, empty blocks, any order. Objects are given one a line:
//   n<id> <lat> <lon> [key=value ...]
//   w<id> <node id>,<node id>,... [key=value ...]
//   r<id> <type><id>@<role>,... [key=value ...]     (type n, w or r; "-" for no members)
// Coordinates in degrees with up to seven decimals; no spaces inside a value.
#pragma once

#include <string>
#include <vector>

#include "platform/osm.h"

// Writes the blocks (each a text of object lines; "" for an empty block) uncompressed, after
// a header block that claims the file is sorted when `claim_sorted`.
void WritePbfFixture(const std::string& path, const std::vector<std::string>& blocks,
                     bool claim_sorted = true);

// The PrimitiveBlock message of a block text, as WritePbfFixture stores it in a blob.
std::string PrimitiveBlockBytes(const std::string& text);
// Writes a header block and then data blocks whose Blob messages are given whole, so that a
// test decides how each is compressed or damaged.
void WritePbfBlobs(const std::string& path, const std::vector<std::string>& blobs);

// Appends one line for the object, as tests compare the objects of two reads: its type, ID,
// coordinates, tags, nodes and members.
void DescribeOsmObject(const OsmObject& object, std::string& out);
