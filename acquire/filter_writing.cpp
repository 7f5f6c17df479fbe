// The filter's outputs as both paths write them: each opened with its header, its nodes, its
// ways and relations and its footer, and removed again after a failure or a stop.
#include "acquire/osm_filter.h"
#include "platform/files.h"
#include "platform/scratch_file.h"
#include "shell/job.h"

bool KeepsNode(const Selection& selection, std::int64_t id, std::span<const OsmTag> tags) {
  return ContainsId(selection.nodes, id) || SelectsByTags(selection, OsmType::Node, tags);
}

void WriteNode(Selection& selection, XmlOutput& output, std::int64_t id, std::int32_t lat,
               std::int32_t lon, std::span<const OsmTag> tags) {
  if (!KeepsNode(selection, id, tags)) return;
  if (!selection.cameras) ++road_nodes_written;
  if (scan.nodes.sorted) {
    AppendNodeXml(output.buffer, id, lat, lon, tags);
    return;
  }
  BeginElement(output.unsorted_nodes, id);
  AppendNodeXml(output.unsorted_nodes.pending, id, lat, lon, tags);
  if (!EndElement(output.unsorted_nodes)) NoteFailure(output.unsorted_nodes.file);
}

// The rest of one output after the nodes: its unsorted nodes, ways, relations and footer.
Written FinishOutput(Selection& selection, XmlOutput& output, WriteProgress& progress) {
  std::vector<ElementStore*> stores;
  if (!scan.nodes.sorted) stores.push_back(&output.unsorted_nodes);
  stores.push_back(&selection.ways);
  stores.push_back(&selection.relations);
  for (ElementStore* store : stores) {
    const Written written = CopyElements(*store, output, progress);
    if (written == Written::Failed && store->file.error != 0) NoteFailure(store->file);
    if (written != Written::Ok) return written;
  }
  AppendOsmXmlFooter(output.buffer);
  const bool flushed = FlushOutput(output);
  FinishOutputThread(output.thread);
  return flushed && !output.thread.failed && CloseTextWriter(output.writer) ? Written::Ok
                                                                            : Written::Failed;
}

void RemoveOutputs(std::vector<XmlOutput>& outputs) {
  for (XmlOutput& output : outputs) {
    FinishOutputThread(output.thread);
    CloseTextWriter(output.writer);
    DeleteFile(output.path);
  }
}

// Why the writing failed: a scratch file, else the first output that could not be written.
std::string WriteFailure(const std::vector<XmlOutput>& outputs) {
  if (!scan.error.empty()) return scan.error;
  for (const XmlOutput& output : outputs) {
    if (output.writer.error != 0) return FileErrorText(output.path, output.writer.error);
  }
  return "The filtered data could not be written.";
}

bool OpenOutput(Selection& selection, XmlOutput& output) {
  output.path = scan.folder + (selection.cameras ? kCameraFile : kRoadFile);
  if (!CreateTextFile(output.writer, output.path)) return false;
  DropBehind(output.writer, kCachedScratchBytes);
  StartOutputThread(output.thread, output.writer);
  if (!scan.nodes.sorted && !OpenElementStore(output.unsorted_nodes, scan.folder)) {
    NoteFailure(output.unsorted_nodes.file);
    return false;
  }
  AppendOsmXmlHeader(output.buffer, scan.bounds);
  return true;
}

// The step's result; after a failure or stop no output is left behind.
StepResult EndWriting(Written written, std::vector<XmlOutput>& outputs) {
  if (written == Written::Ok) return {};
  road_nodes_written = 0;
  StepResult result{StepOutcome::Cancelled, {}};
  for (XmlOutput& output : outputs) FinishOutputThread(output.thread);
  if (written == Written::Failed) result = {StepOutcome::Failed, WriteFailure(outputs)};
  RemoveOutputs(outputs);
  return result;
}
