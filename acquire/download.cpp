// The download of an extract: a header query for its size, the body into a temporary file
// beside the target with the size, the megabytes received, the bar and a working Cancel, the
// checksum the server publishes, and the rename that makes the file the job's input.
#include <memory>
#include <utility>

#include "acquire/download.h"
#include "acquire/kept_changes.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/md5.h"
#include "platform/window.h"

namespace {

constexpr std::int64_t kMebibyte = 1048576;

constexpr std::int64_t kBarUnit = 1000;  // bytes per step of the progress bar

// value / unit with one decimal, rounded: "9.8".
std::string TenthsText(std::int64_t value, std::int64_t unit) {
  const std::int64_t tenths = (value * 10 + unit / 2) / unit;
  return DecimalText(tenths / 10) + "." + DecimalText(tenths % 10);
}

// Before the body: the header query, the sizes and validators it announces.
StepResult QueryServer(const std::string& url, ServerView& view) {
  std::string header_text;
  const HttpResult head = HttpHead(url, header_text, KeepGoing);
  if (download_active != 1) return Cancellation();
  view.answered = head.end == HttpEnd::Complete;
  // Without an answer there is no size; the body request will tell what is wrong.
  if (!view.answered) header_text.clear();
  view.status = head.status;
  view.retry_after = head.retry_after;
  view.expected = ExpectedSizeFromHeaders(header_text);
  if (head.status >= 200 && head.status <= 299) {
    const std::string_view final_response = FinalResponse(header_text);
    view.announced = ExpectedSizeFromHeaders(final_response);
    view.etag = HeaderValue(final_response, "etag");
    view.last_modified = HeaderValue(final_response, "last-modified");
  }
  return {};
}

// The size announced, in megabytes, beside its caption.
void ShowSize(std::int64_t expected) {
  SetText(kSizeCaption, "Filesize (MB) :");
  SetText(kLoadedCaption, "Data loaded (MB) :");
  SetText(kSizeValue, DecimalText(expected / kMebibyte));
  SetProgressRange(0, expected / kBarUnit);
}

// While the body arrives: the whole-megabyte count when it changes, the bar while the size is not
// passed.
void ShowReceived(BodyTransfer& transfer) {
  const std::int64_t megabytes = transfer.received / kMebibyte;
  if (megabytes != transfer.shown_megabytes) {
    SetText(kLoadedValue, DecimalText(megabytes));
    transfer.shown_megabytes = megabytes;
  }
  if (transfer.received > transfer.expected) return;
  const std::int64_t position = transfer.received / kBarUnit;
  if (position != transfer.bar_position) {
    SetProgressPosition(kProgressBar, position);
    transfer.bar_position = position;
  }
}

// One block of the body: the file, the counts and the bar, then the window breathes. False stops
// the transfer: the file could not take the block, or Cancel was pressed.
bool TakeBlock(BodyTransfer& transfer, std::string_view block) {
  transfer.received += static_cast<std::int64_t>(block.size());
  ShowReceived(transfer);
  if (!WriteDirect(transfer.file, block)) return false;
  Md5Add(*transfer.md5, block);
  return KeepGoing();
}

// The body into the open temporary file, then the bar to 0 and the file closed.
// `keep` tells whether the temporary file may serve a later job after a failure.
StepResult ReceiveBody(BodyTransfer& transfer, bool& keep) {
  HttpGetOptions options;
  if (transfer.resume_from >= 0) {
    options.range_from = transfer.resume_from;
    options.if_range = transfer.validator;
  }
  options.on_response = [&](long status, std::string_view header_text) {
    return TakeResponse(transfer, status, header_text);
  };
  const HttpResult body = HttpGet(
      transfer.url, HttpStatusRule::SuccessOnly,
      [&](std::string_view block) { return TakeBlock(transfer, block); }, KeepGoing, options);
  SetProgressPosition(kProgressBar, 0);
  const bool closed = CloseTextWriter(transfer.file);
  keep = false;
  if (download_active != 1) return Cancellation();
  if (transfer.restart) return {};
  if (body.end == HttpEnd::Stopped || !closed) {
    return Failure(FileErrorText(transfer.file.path, transfer.file.error));
  }
  const bool transport_failure = body.status == 0 || (body.status >= 200 && body.status <= 299);
  keep = transport_failure || IsPassingRefusal(body.status);
  if (body.end == HttpEnd::Failed) return Failure(transfer.url + ": " + body.error);
  // A server that sends no length and closes early ends the body without a transport error.
  if (transfer.received < transfer.announced) {
    return Failure(transfer.url + ": the transfer ended after " + DecimalText(transfer.received) +
                   " of " + DecimalText(transfer.announced) + " bytes");
  }
  keep = false;
  return {};
}

// The published checksum, when the server answers 200 with an md5sum line; empty otherwise
// (no checksum, an error page, a timeout): the download then stands unchecked.
StepResult FetchPublishedMd5(const std::string& url, std::string& published) {
  std::string text;
  const HttpResult answer = HttpGet(
      ChecksumUrl(url), HttpStatusRule::AnyStatus,
      [&](std::string_view block) {
        text.append(block.substr(0, kMd5Digits + 1 - text.size()));
        return text.size() <= kMd5Digits;
      },
      KeepGoing);
  if (download_active != 1) return Cancellation();
  if (answer.status == 200 && answer.end != HttpEnd::Failed) published = LeadingMd5(text);
  return {};
}

StepResult VerifyChecksum(const std::string& published, const BodyTransfer& transfer) {
  if (published.empty() || published == Md5Hex(*transfer.md5)) return {};
  return Failure(transfer.url + ": the data received does not match the MD5 checksum " + published +
                 " published at " + ChecksumUrl(transfer.url));
}

// The transfer of the body: a resume when the kept bytes allow one, and one plain GET when
// the server's answer to it does not fit.
StepResult Transfer(BodyTransfer& transfer, DownloadResult& decision) {
  if (StepResult prepared = PrepareResume(transfer); !IsDone(prepared)) return prepared;
  if (StepResult opened = OpenPartial(transfer); !IsDone(opened)) return opened;
  if (transfer.resume_from > 0) ShowReceived(transfer);
  const std::int64_t resumed_at = transfer.resume_from;
  bool keep = false;
  StepResult result = ReceiveBody(transfer, keep);
  if (IsDone(result) && transfer.restart) {
    transfer.restart = false;
    transfer.resume_from = -1;
    transfer.received = 0;
    transfer.shown_megabytes = 0;
    transfer.bar_position = -1;
    transfer.md5 = std::make_unique<Md5>();
    if (StepResult opened = OpenPartial(transfer); !IsDone(opened)) return opened;
    result = ReceiveBody(transfer, keep);
  }
  // A part is kept only when a later job can ask for the rest of it.
  if (!IsDone(result) && !(keep && !transfer.validator.empty())) RemovePartial(transfer);
  if (IsDone(result) && transfer.resume_from > 0 && transfer.resume_from == resumed_at) {
    decision.decision = DownloadDecision::Resumed;
    decision.resumed_at = resumed_at;
  }
  return result;
}

DownloadResult Download(const std::string& folder, const std::string& name,
                        const std::string& url) {
  DownloadResult outcome;
  const auto finish = [&](StepResult result) {
    outcome.outcome = result.outcome;
    outcome.message = std::move(result.message);
    return outcome;
  };
  const std::string target = folder + name;
  const std::string target_record = target + std::string(kRecordSuffix);

  ServerView view;
  if (StepResult queried = QueryServer(url, view); !IsDone(queried)) return finish(queried);
  if (StepResult refused = RefusalOf(url, view); !IsDone(refused)) {
    outcome.not_found = view.status == 404 || view.status == 410;
    return finish(refused);
  }
  // Asked for before the body, so that both come from the same version of an extract that the
  // server replaces now and then; not asked of a server that did not answer the header query.
  if (view.answered) {
    StepResult fetched = FetchPublishedMd5(url, view.published_md5);
    if (!IsDone(fetched)) return finish(fetched);
  }
  if (IsUnchanged(target, ReadRecord(target_record), url, view)) {
    ShowUnchanged(view, FileSize(target));
    outcome.decision = DownloadDecision::Unchanged;
    return finish({});
  }

  BodyTransfer transfer;
  transfer.url = url;
  transfer.partial = target + std::string(kPartialSuffix);
  transfer.partial_record = transfer.partial + std::string(kRecordSuffix);
  transfer.expected = view.expected;
  transfer.announced = view.announced;
  ShowSize(transfer.expected);
  if (StepResult moved = Transfer(transfer, outcome); !IsDone(moved)) return finish(moved);
  if (StepResult checked = VerifyChecksum(view.published_md5, transfer); !IsDone(checked)) {
    RemovePartial(transfer);
    return finish(checked);
  }
  // The bytes on the disk, then the record of the new file in place of the earlier one's, then
  // the rename: whenever the job stops, the earlier file stands whole (its stamp no longer
  // matches the record) or the new one with its record.
  if (const int error = SyncFile(transfer.partial); error != 0) {
    RemovePartial(transfer);
    return finish(Failure(FileErrorText(transfer.partial, error)));
  }
  WriteDownloadRecord(target_record, transfer.partial, transfer, view);
  if (const int error = RenameFile(transfer.partial, target); error != 0) {
    DeleteFile(target_record);
    RemovePartial(transfer);
    return finish(Failure(FileErrorText(target, error)));
  }
  DeleteFile(transfer.partial_record);
  // The changes kept for the old file do not belong to the new one.
  RemoveKeptChangesBut(target, {});
  return finish({});
}

}  // namespace

void ShowUnchanged(const ServerView& view, std::int64_t file_size) {
  ShowSize(view.expected);
  if (file_size / kMebibyte != 0) SetText(kLoadedValue, DecimalText(file_size / kMebibyte));
  SetProgressPosition(kProgressBar, 0);
}

// Lets the window breathe; false once Cancel has ended the download.
bool KeepGoing() {
  PumpEvents();
  return download_active == 1;
}

DownloadResult DownloadExtract(const std::string& folder, const std::string& name,
                               const std::string& url, const DownloadChoices& choices) {
  DownloadResult result;
  if (!IsUsableFileName(name)) {
    result.outcome = StepOutcome::Failed;
    result.message = url + ": the address names no file to store";
    download_active = 0;
    return result;
  }
  const UpdateAttempt update = UpdateExtract(folder + name, url, choices, result);
  if (update.full_download) {
    result = Download(folder, name, url);
    result.not_updated = update.reason;
  }
  download_active = 0;
  return result;
}

std::string DownloadDecisionText(const DownloadResult& result) {
  std::string text;
  switch (result.decision) {
    case DownloadDecision::Downloaded:
      text = "downloaded";
      break;
    case DownloadDecision::Unchanged:
      text = "unchanged, not downloaded again";
      break;
    case DownloadDecision::Resumed:
      text = "resumed at " + DecimalText(result.resumed_at) + " bytes";
      break;
    case DownloadDecision::Updated:
      return "updated by " + DecimalText(result.change_files) +
             (result.change_files == 1 ? " change file (" : " change files (") +
             TenthsText(result.change_bytes, kMebibyte) + " MB) to " + result.updated_to;
  }
  if (!result.not_updated.empty()) text += " (not updated: " + result.not_updated + ")";
  return text;
}

// ---- the same test without a download, for a run that only asks whether anything is new ----

bool ExtractUnchangedOnServer(const std::string& folder, const std::string& name,
                              const std::string& url) {
  const std::string target = folder + name;
  const Record record = ReadRecord(target + std::string(kRecordSuffix));
  if (record.empty() || RecordValue(record, "address") != url ||
      !RecordDescribesFile(target, record)) {
    return false;  // nothing to compare the server's answer with: no request
  }
  // The published checksum alone settles it in one request; the header query follows only for
  // a server that publishes none.
  download_active = 1;
  ServerView view;
  bool unchanged = false;
  if (IsDone(FetchPublishedMd5(url, view.published_md5))) {
    if (!view.published_md5.empty() || IsDone(QueryServer(url, view))) {
      unchanged = IsUnchanged(target, record, url, view);
    }
  }
  download_active = 0;
  return unchanged;
}
