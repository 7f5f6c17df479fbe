// The filter's element stores and output threads.
#include "acquire/filter_output.h"

#include <algorithm>
#include <cstring>

namespace {

// At most this many filled buffers wait for the writer thread. HandOver blocks the formatting side
// while this many are queued, which bounds the memory held in queued buffers.
constexpr std::size_t kBuffersQueued = 4;

// Runs on the output's own thread. It takes buffers from the front of `full` in hand-over order
// and writes each with the lock released, so the formatting side can queue more meanwhile. It then
// returns the cleared buffer, with its capacity, to `spare`. It returns only when closing is set
// and the queue is empty, so everything handed over is written before the join in
// FinishOutputThread returns. A failed write sets `failed` but later buffers are still written.
void WriteHandedBuffers(OutputThread& output) {
  std::unique_lock lock(output.mutex);
  for (;;) {
    output.changed.wait(lock, [&output] { return output.closing || !output.full.empty(); });
    if (output.full.empty()) return;
    std::string buffer = std::move(output.full.front());
    output.full.pop_front();
    lock.unlock();
    if (!WriteDirect(*output.writer, buffer)) output.failed = true;
    buffer.clear();
    lock.lock();
    output.spare.push_back(std::move(buffer));
    // Wakes a HandOver that is waiting for room in the queue.
    output.changed.notify_all();
  }
}

// Hands the buffer over, waiting while enough are queued, and gives back an empty one.
void HandOver(OutputThread& output, std::string& buffer) {
  std::unique_lock lock(output.mutex);
  output.changed.wait(lock, [&output] { return output.full.size() < kBuffersQueued; });
  output.full.push_back(std::move(buffer));
  // Clearing puts the moved-from string into a known empty state, which the caller keeps when no
  // spare exists.
  buffer.clear();
  if (!output.spare.empty()) {
    buffer = std::move(output.spare.back());
    output.spare.pop_back();
  }
  // Wakes the writer thread, which waits on the same condition variable for a non-empty queue.
  output.changed.notify_all();
}

// A sorted store's bytes are already in ID order, so they are copied in chunks of at most
// kFlushSize, each handed over as the whole buffer; 2.5 MiB goes as 1, 1 and 0.5 MiB. Resize and
// read start at the buffer's first byte, so this relies on CopyElements having flushed the buffer
// first.
Written CopySortedElements(ElementStore& store, XmlOutput& output, WriteProgress& progress) {
  const std::int64_t size = StoreSize(store);
  for (std::int64_t at = 0; at < size;) {
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(kFlushSize, size - at));
    output.buffer.resize(length);
    if (!ReadStoredBytes(store, at, output.buffer.data(), length)) return Written::Failed;
    if (!FlushOutput(output)) return Written::Failed;
    at += static_cast<std::int64_t>(length);
    if (!progress.Advance(static_cast<std::int64_t>(length))) return Written::Stopped;
  }
  return Written::Ok;
}

// Sorted stably, so that an ID given twice keeps its order.
Written CopyUnsortedElements(ElementStore& store, XmlOutput& output, WriteProgress& progress) {
  // A piece runs from its element's start to the next element's start, or to the store's end for
  // the last one; starts 0, 40 and 95 in a 120-byte store give lengths 40, 55 and 25.
  struct Piece {
    std::int64_t id, start, length;
  };
  std::vector<Piece> pieces;
  pieces.reserve(store.index.size());
  for (std::size_t i = 0; i < store.index.size(); ++i) {
    const std::int64_t end =
        i + 1 < store.index.size() ? store.index[i + 1].start : StoreSize(store);
    pieces.push_back({store.index[i].id, store.index[i].start, end - store.index[i].start});
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.id < b.id; });
  // Pieces are read from scattered offsets and appended; the buffer is handed over once it reaches
  // kFlushSize, so it can exceed that by up to one piece.
  for (const Piece& piece : pieces) {
    const std::size_t at = output.buffer.size();
    output.buffer.resize(at + static_cast<std::size_t>(piece.length));
    if (!ReadStoredBytes(store, piece.start, output.buffer.data() + at,
                         static_cast<std::size_t>(piece.length)) ||
        !FlushOutputWhenFull(output)) {
      return Written::Failed;
    }
    if (!progress.Advance(piece.length)) return Written::Stopped;
  }
  return FlushOutput(output) ? Written::Ok : Written::Failed;
}

}  // namespace

// With a file, reads go only to the scratch file, so bytes still pending are not seen. Without a
// file, the whole store is in `pending`, and a range past its end fails.
bool ReadStoredBytes(ElementStore& store, std::int64_t at, char* data, std::size_t length) {
  if (store.file.fd >= 0) return ReadScratch(store.file, at, data, length);
  if (at + static_cast<std::int64_t>(length) > static_cast<std::int64_t>(store.pending.size())) {
    return false;
  }
  std::memcpy(data, store.pending.data() + at, length);
  return true;
}

// Resets the store to empty without opening a file. The size and error are zeroed so that offsets
// restart at 0 and an earlier failure does not carry over.
void PrepareElementStore(ElementStore& store, const std::string& folder) {
  CloseScratchFile(store.file);
  store.file.size = 0;
  store.file.error = 0;
  store.folder = folder;
  store.pending.clear();
  store.index.clear();
  store.sorted = true;
}

bool OpenElementStore(ElementStore& store, const std::string& folder) {
  PrepareElementStore(store, folder);
  return OpenScratchFile(store.file, folder);
}

bool FlushElementStore(ElementStore& store) {
  // With nothing pending, this succeeds unless the file has already failed.
  if (store.pending.empty()) return store.file.error == 0;
  // A store that was only prepared opens its file at the first flush that has bytes.
  if (store.file.fd < 0 && store.file.error == 0 && !OpenScratchFile(store.file, store.folder)) {
    return false;
  }
  const bool ok = AppendScratch(store.file, store.pending);
  // Pending is cleared even when the append failed.
  store.pending.clear();
  return ok;
}

void BeginElement(ElementStore& store, std::int64_t id) {
  // Only an ID lower than the previous one marks the store unsorted; an equal ID keeps it sorted.
  if (!store.index.empty() && id < store.index.back().id) store.sorted = false;
  // The start counts bytes in the file plus those pending, so it stays valid after later flushes;
  // a file of 1,048,600 bytes with 300 pending gives 1,048,900.
  store.index.push_back({id, store.file.size + static_cast<std::int64_t>(store.pending.size())});
}

bool EndElement(ElementStore& store) {
  return store.pending.size() < kFlushSize || FlushElementStore(store);
}

std::int64_t StoreSize(const ElementStore& store) {
  return store.file.size + static_cast<std::int64_t>(store.pending.size());
}

void StartOutputThread(OutputThread& output, TextWriter& writer) {
  output.writer = &writer;
  output.thread = std::thread(WriteHandedBuffers, std::ref(output));
}

void FinishOutputThread(OutputThread& output) {
  // If the thread was never started or is already joined, nothing happens, so the destructor can
  // follow an explicit finish.
  if (!output.thread.joinable()) return;
  {
    const std::lock_guard lock(output.mutex);
    // Closing is set under the mutex so that the writer's wait predicate cannot miss it.
    output.closing = true;
  }
  output.changed.notify_all();
  output.thread.join();
}

OutputThread::~OutputThread() {
  FinishOutputThread(*this);
}

bool FlushOutput(XmlOutput& output) {
  if (!output.buffer.empty()) HandOver(output.thread, output.buffer);
  // Reports any write failure so far, which may belong to an earlier buffer.
  return !output.thread.failed;
}

bool FlushOutputWhenFull(XmlOutput& output) {
  return output.buffer.size() < kFlushSize || FlushOutput(output);
}

Written CopyElements(ElementStore& store, XmlOutput& output, WriteProgress& progress) {
  // A file-backed store flushes its pending tail so that ReadStoredBytes finds it, while an
  // in-memory store is read from `pending` directly. The output's buffer is handed over first so
  // the copied elements follow what was already formatted.
  if ((store.file.fd >= 0 && !FlushElementStore(store)) || !FlushOutput(output)) {
    return Written::Failed;
  }
  return store.sorted ? CopySortedElements(store, output, progress)
                      : CopyUnsortedElements(store, output, progress);
}
