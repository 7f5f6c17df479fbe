// The resume of a broken transfer: the kept part checked and hashed, the request for the rest,
// and the server's answer to it.
#include "acquire/download.h"
#include "platform/http.h"
#include "platform/text.h"

namespace {

// The answer to a request for the rest: a 206 for exactly the bytes asked appends, a 200 is
// the whole (perhaps new) file from its start; anything else is answered by one plain GET.
bool TakeResumeAnswer(BodyTransfer& transfer, long status, std::string_view header_text) {
  if (status == 206) {
    const std::string expected_range = "bytes " + DecimalText(transfer.resume_from) + "-" +
                                       DecimalText(transfer.announced - 1) + "/" +
                                       DecimalText(transfer.announced);
    if (HeaderValue(header_text, "content-range") == expected_range) return true;
    transfer.restart = true;
    return false;
  }
  if (status == 200) {
    CloseTextWriter(transfer.file);
    if (!CreateTextFile(transfer.file, transfer.partial)) return false;
    transfer.md5 = std::make_unique<Md5>();
    transfer.received = 0;
    transfer.shown_megabytes = 0;
    transfer.resume_from = -1;
    transfer.validator = ValidatorOf(header_text);
    WritePartialRecord(transfer);
    return true;
  }
  if (status == 416) {
    transfer.restart = true;
    return false;
  }
  return true;  // an error status: the status rule fails the request
}

}  // namespace

std::string ResumeValidator(const Record& record, const std::string& url, std::int64_t kept,
                            std::int64_t announced) {
  if (RecordValue(record, "address") != url || kept <= 0 || announced <= kept) return {};
  std::string validator = RecordValue(record, "validator");
  // It goes back to the server in If-Range: a control character (a damaged record) would break
  // the request.
  if (HasControlCharacter(validator)) return {};
  return validator;
}

// The bytes a broken transfer of the same address left, when they can be continued: their
// validator, and a size below the whole. Hashed here, so that the checksum covers the whole
// file; the window breathes between blocks.
StepResult PrepareResume(BodyTransfer& transfer) {
  const std::int64_t kept = FileSize(transfer.partial);
  std::string validator =
      ResumeValidator(ReadRecord(transfer.partial_record), transfer.url, kept, transfer.announced);
  if (validator.empty()) return {};
  const bool hashed = ReadFileBlocks(transfer.partial, [&](std::string_view block) {
    Md5Add(*transfer.md5, block);
    return KeepGoing();
  });
  if (download_active != 1) return Cancellation();
  if (!hashed) {
    transfer.md5 = std::make_unique<Md5>();
    return {};
  }
  transfer.resume_from = kept;
  transfer.received = kept;
  transfer.validator = std::move(validator);
  return {};
}

// Opens the temporary file: for appending when a resume is asked for, else empty.
StepResult OpenPartial(BodyTransfer& transfer) {
  const bool opened = transfer.resume_from >= 0 ? OpenAppendFile(transfer.file, transfer.partial)
                                                : CreateTextFile(transfer.file, transfer.partial);
  if (!opened) return Failure(FileErrorText(transfer.partial, transfer.file.error));
  return {};
}

bool TakeResponse(BodyTransfer& transfer, long status, std::string_view header_text) {
  if (transfer.resume_from >= 0) return TakeResumeAnswer(transfer, status, header_text);
  if (status >= 200 && status <= 299) {
    transfer.validator = ValidatorOf(header_text);
    WritePartialRecord(transfer);
  }
  return true;
}
