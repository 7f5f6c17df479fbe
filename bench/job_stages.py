#!/usr/bin/python3
"""Runs the batch front end once and measures each stage of its job from outside.

The batch prints each status text as the job reaches it. At every new text this reads the
process's peak resident memory since the last text (VmHWM of /proc/PID/status), resets that
peak (writing 5 to /proc/PID/clear_refs) and notes the time. The stages are
  filter:  "Convert data ..." and "Filter data ..."
  import:  "Import data ..." and "Import Radar devices ..."
  package: "Create Zipfile ..." up to the final status.
Prints one line: "total_s total_peak_kib filter_s filter_kib import_s import_kib package_s
package_kib".

  job_stages.py BATCH_PROGRAM WORKDIR INPUT
"""

import os
import resource
import subprocess
import sys
import time

STAGE_OF = {
    "Convert data ...": "filter",
    "Filter data ...": "filter",
    "Import data ...": "import",
    "Import Radar devices ...": "import",
    "Create Zipfile ...": "package",
}
STAGES = ("filter", "import", "package")


def peak_kib_and_reset(pid):
    """The peak resident memory since the last reset, in KiB, then a new peak begins; None
    once the process has ended."""
    peak = None
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    with open("/proc/%d/clear_refs" % pid, "w") as clear:
        clear.write("5")
    return peak


def main():
    program, workdir, source = sys.argv[1:4]
    seconds = dict.fromkeys(STAGES, 0.0)
    peaks = dict.fromkeys(STAGES, 0)
    started = time.monotonic()
    job = subprocess.Popen([program, "--workdir", workdir, "--input", source],
                           stdout=subprocess.PIPE, text=True)
    stage, stage_started = None, started
    # Resetting the peak (clear_refs) resets the kernel's own record of it too, so the whole
    # run's peak is the largest of the parts, the start-up before the first status included.
    total_peak = 0
    last_lines = []
    unread = []  # stages whose peak could not be read: the process had ended
    for line in job.stdout:
        text = line.rstrip("\n")
        last_lines = (last_lines + [text])[-12:]
        now = time.monotonic()
        try:
            peak = peak_kib_and_reset(job.pid)
        except OSError:
            peak = None  # it has ended
        if stage is not None:
            seconds[stage] += now - stage_started
            if peak is None:
                unread.append(stage)
            else:
                peaks[stage] = max(peaks[stage], peak)
        total_peak = max(total_peak, peak or 0)
        # A progress line ("  Data loaded ...") stays in its stage; the final status ends the
        # package stage.
        stage = STAGE_OF.get(text, stage if text.startswith("  ") else None)
        stage_started = now
    code = job.wait()
    ended = time.monotonic()
    # The kernel's record covers what came after the last reset.
    last_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    for late in unread:
        peaks[late] = max(peaks[late], last_peak)
    total_peak = max(total_peak, last_peak)
    if code != 0:
        sys.stderr.write("batch exit %d:\n%s\n" % (code, "\n".join(last_lines)))
        return 1
    print("%.2f %d %s" % (ended - started, total_peak,
                          " ".join("%.2f %d" % (seconds[s], peaks[s]) for s in STAGES)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
