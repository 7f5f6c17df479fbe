// The FTP client's reply reader on arbitrary server bytes, taken as they would arrive: all at
// once and one byte at a time. Both must read the same replies (the one-byte reader may stop
// earlier, at a line longer than the limit), and the data address of each reply is parsed as
// a PASV reply's would be.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/ftp.h"

namespace {

struct ReadOutcome {
  std::vector<FtpReply> replies;
  bool failed = false;
  std::string left;  // bytes after the last complete reply
};

// Feeds `bytes` in pieces of `piece` bytes, taking every reply that is complete.
ReadOutcome ReadReplies(std::string_view bytes, std::size_t piece) {
  ReadOutcome outcome;
  FtpReplyReader reader;
  std::string received;
  std::string cause;
  for (std::size_t at = 0; at < bytes.size() && !outcome.failed; at += piece) {
    received.append(bytes.substr(at, piece));
    for (;;) {
      const FtpReplyStatus status = TakeFtpReply(reader, received, cause);
      if (status == FtpReplyStatus::Failed) outcome.failed = true;
      if (status != FtpReplyStatus::Complete) break;
      FuzzCheck(reader.reply.text.size() <= 65536, "a reply text beyond its limit");
      outcome.replies.push_back(std::move(reader.reply));
      reader = {};
    }
  }
  outcome.left = received;
  return outcome;
}

bool SameReply(const FtpReply& a, const FtpReply& b) {
  return a.code == b.code && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = FuzzBytes(data, size);
  const ReadOutcome whole = ReadReplies(bytes, bytes.size() + 1);
  const ReadOutcome bytewise = ReadReplies(bytes, 1);

  FuzzCheck(bytewise.replies.size() <= whole.replies.size(), "more replies byte by byte");
  for (std::size_t i = 0; i < bytewise.replies.size(); ++i) {
    FuzzCheck(SameReply(bytewise.replies[i], whole.replies[i]), "a reply read otherwise");
  }
  if (!bytewise.failed) {
    FuzzCheck(!whole.failed && whole.replies.size() == bytewise.replies.size() &&
                  whole.left == bytewise.left,
              "the reading depends on how the bytes arrive");
  }

  for (const FtpReply& reply : whole.replies) {
    FuzzCheck(reply.code == 0 || (reply.code >= 100 && reply.code <= 999), "a reply code");
    FtpDataAddress address;
    if (ParsePassiveAddress(reply.text, address)) {
      FuzzCheck(reply.text.find_first_of("0123456789") != std::string::npos, "an address");
    }
  }
  return 0;
}
