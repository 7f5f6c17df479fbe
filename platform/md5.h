// MD5 of bytes handed over piece by piece, to compare a download with the checksum its server
// publishes. Not for security: MD5 only tells a damaged transfer from a whole one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct Md5State;  // the hash library's state, private to md5.cpp

struct Md5 {
  std::unique_ptr<Md5State> state;

  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
};

void Md5Add(Md5& md5, std::string_view bytes);
// The digest of everything added so far, as 32 lower-case hexadecimal digits.
std::string Md5Hex(const Md5& md5);
