#!/usr/bin/python3
"""Runs the batch front end once (speed cameras off) and measures the job from outside, for
bench/update.sh: the whole job, and the part of it up to the conversion, where an update by
change files does its work.

The disk the job's files take is sampled as bench/job_scale.py does it (the nameless scratch
files included) until the first status line of the conversion appears on the batch's output;
the peak resident memory (VmHWM) is the process's own, over the whole job. The update's time
runs from the start of the first step that asks the server (the first status line) to the end
of "Update data ...", from the step times of the job's record.
Prints one line:
  "wall_s peak_kib extra_disk_bytes update_s steps=NAME:SECONDS,..."
where extra_disk_bytes is the peak, before the conversion, above what the working folder held
at the start; update_s is 0 when the job updated nothing.

  update_job.py BATCH_PROGRAM WORKDIR INPUT
"""

import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from job_scale import job_disk_bytes  # noqa: E402

SAMPLE_SECONDS = 0.2
CONVERSION = "Convert"  # the first word of the conversion's status line
UPDATE = "Update"       # and of the update's


def sample_disk(folder, pid, converting, peak):
    while not converting.is_set():
        peak[0] = max(peak[0], job_disk_bytes(folder, pid))
        converting.wait(SAMPLE_SECONDS)


def steps_in_order(log_path):
    """[(status text, seconds)] from the record's "step ... took" lines, in order."""
    steps = []
    with open(log_path, encoding="utf-8") as log:
        for line in log:
            found = re.search(r'step "([^"]*)" took ([0-9.]+) s', line)
            if found:
                steps.append((found.group(1), float(found.group(2))))
    return steps


def update_seconds(steps):
    """The steps up to and including the update's, or 0 without one."""
    names = [name.split()[0] for name, _ in steps]
    if UPDATE not in names:
        return 0.0
    return sum(seconds for _, seconds in steps[:names.index(UPDATE) + 1])


def main():
    program, workdir, source = sys.argv[1:4]
    workdir = os.path.realpath(workdir)
    before = job_disk_bytes(workdir, os.getpid())
    started = time.monotonic()
    job = subprocess.Popen([program, "--workdir", workdir, "--input", source, "--no-speedcams"],
                           stdout=subprocess.PIPE, text=True)
    converting, peak = threading.Event(), [before]
    sampler = threading.Thread(target=sample_disk, args=(workdir, job.pid, converting, peak))
    sampler.start()
    output = []
    for line in job.stdout:
        output.append(line)
        if line.lstrip().startswith(CONVERSION):
            converting.set()
    _, status, usage = os.wait4(job.pid, 0)
    ended = time.monotonic()
    converting.set()
    sampler.join()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write("batch exit %d:\n%s\n" % (code, "".join(output)[-2000:]))
        return 1
    steps = steps_in_order(os.path.join(workdir, "osm2glidewarden.log"))
    print("%.2f %d %d %.2f steps=%s" % (
        ended - started, usage.ru_maxrss, peak[0] - before, update_seconds(steps),
        ",".join("%s:%.2f" % (name.split()[0], seconds) for name, seconds in steps)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
