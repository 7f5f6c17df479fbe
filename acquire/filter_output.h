// The filter's element stores (the lines of kept elements in a scratch file, copied to an
// output in ID order) and its outputs (XML files written by a thread of their own from the
// buffers handed to it). Private to acquire/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/scratch_file.h"

// An output's buffer is handed over, and an element store's written, once it reaches this.
constexpr std::size_t kFlushSize = 1 << 20;

// ---- element stores ----

struct StoredElement {
  std::int64_t id = 0;
  std::int64_t start = 0;  // offset in the store's file
};

struct ElementStore {
  ScratchFile file;  // opened at the first flush when the store was only prepared
  std::string folder;
  std::string pending;               // written to the file when it reaches kFlushSize
  std::vector<StoredElement> index;  // in the order stored
  bool sorted = true;                // IDs ascending in the order stored
};

bool OpenElementStore(ElementStore& store, const std::string& folder);
// An empty store that opens its file only when its lines outgrow memory.
void PrepareElementStore(ElementStore& store, const std::string& folder);
bool FlushElementStore(ElementStore& store);
// Begins an element: its lines are appended to `pending` by the caller.
void BeginElement(ElementStore& store, std::int64_t id);
bool EndElement(ElementStore& store);
std::int64_t StoreSize(const ElementStore& store);
// Reads stored bytes: from the file, or from memory while the store has no file. Call after
// the last flush: bytes still pending behind a file are not found.
bool ReadStoredBytes(ElementStore& store, std::int64_t at, char* data, std::size_t length);

// ---- outputs ----

// Writes an output's filled buffers on a thread of its own, in order, so that the kernel's
// copying of one buffer overlaps the formatting of the next.
struct OutputThread {
  TextWriter* writer = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> full;    // handed over, not yet written
  std::vector<std::string> spare;  // written, to be filled again
  bool closing = false;
  std::atomic<bool> failed = false;
  std::thread thread;

  OutputThread() = default;
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;
  ~OutputThread();
};

void StartOutputThread(OutputThread& output, TextWriter& writer);
// Returns once everything handed over is written.
void FinishOutputThread(OutputThread& output);

struct XmlOutput {
  std::string path;
  TextWriter writer;
  std::string buffer;
  ElementStore unsorted_nodes;  // kept nodes of an unsorted input, sorted before writing
  OutputThread thread;          // last, so that it ends before the writer goes
};

// How a part of the writing went; a failure's cause is in the file or writer that failed.
enum class Written { Ok, Stopped, Failed };

// The progress of the writing step over all its parts.
struct WriteProgress {
  const StepProgress& report;
  std::int64_t done = 0, total = 0;
  bool Advance(std::int64_t bytes) {
    done += bytes;
    return report(done, total);
  }
};

// Hands the buffer to the output's thread; false once the thread failed to write.
bool FlushOutput(XmlOutput& output);
bool FlushOutputWhenFull(XmlOutput& output);
// Copies a store's elements to the output in ID order.
Written CopyElements(ElementStore& store, XmlOutput& output, WriteProgress& progress);
