// The result of a step of a job, and the progress callback of a long one: the one convention by
// which every part of the tool says how a piece of work ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Done, cancelled by the user, or failed with a message that names the file or address and the
// cause.
enum class StepOutcome { Done, Cancelled, Failed };
struct StepResult {
  StepOutcome outcome = StepOutcome::Done;
  std::string message;
};

inline bool IsDone(const StepResult& result) {
  return result.outcome == StepOutcome::Done;
}
inline StepResult Failure(std::string message) {
  return {StepOutcome::Failed, std::move(message)};
}
inline StepResult Cancellation() {
  return {StepOutcome::Cancelled, {}};
}

// A step's progress (done of total, in the step's own unit); false stops the step.
using StepProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
