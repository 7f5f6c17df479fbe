#!/usr/bin/python3
"""Runs the batch front end once (speed cameras off) and measures the job from outside.

Every half second it adds up the disk the job's files take: the files under the working folder
and the files of the working folder the process holds open, the nameless scratch files
included (they are on no listing, so `du` misses them), each file once, by its allocated
blocks. The peak resident memory (VmHWM) is the process's own, from its resource usage at
the end; the step times are those of the job's record, "osm2glidewarden.log".
Prints one line:
  "wall_s peak_kib peak_disk_bytes road_nodes outside_s cpu_s STEP=SECONDS ... read_GB=R
   written_GB=W"
where outside_s is the wall time not taken by any step (start-up, the end, the exit), cpu_s the
processor time (user and system) of the process, and the steps are named by their first word
("Convert", "Filter", "Import", "Create"). R and W are what the process read from storage (what
the page cache did not hold) and wrote to it (its last sample, up to half a second before the
end). Wall time well above cpu_s is time spent waiting: for the disk, or for a processor on a
busy machine.

  job_scale.py BATCH_PROGRAM WORKDIR INPUT
"""

import os
import re
import stat
import subprocess
import sys
import threading
import time

SAMPLE_SECONDS = 0.5


def job_disk_bytes(folder, pid):
    """The allocated bytes of the files under `folder` and of those the process holds open
    there, each file counted once."""
    blocks = {}
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                st = os.lstat(os.path.join(root, name))
            except OSError:
                continue  # removed meanwhile
            blocks[(st.st_dev, st.st_ino)] = st.st_blocks * 512
    fd_folder = "/proc/%d/fd" % pid
    try:
        fds = os.listdir(fd_folder)
    except OSError:
        fds = []
    for fd in fds:
        try:
            target = os.readlink(os.path.join(fd_folder, fd))
            st = os.stat(os.path.join(fd_folder, fd))
        except OSError:
            continue
        if target.startswith(folder) and stat.S_ISREG(st.st_mode):
            blocks[(st.st_dev, st.st_ino)] = st.st_blocks * 512
    return sum(blocks.values())


def storage_bytes(pid, io):
    """Notes in `io` the process's reads from storage (what the page cache did not hold) and
    its writes that reached storage or are due to (a file removed first cancels them)."""
    try:
        with open("/proc/%d/io" % pid) as counters:
            fields = dict(line.split(": ") for line in counters.read().splitlines())
    except OSError:
        return  # it has ended: the last sample stands
    io["read"] = int(fields["read_bytes"])
    io["written"] = int(fields["write_bytes"]) - int(fields["cancelled_write_bytes"])


def sample_disk(folder, pid, done, peak, io):
    while not done.is_set():
        peak[0] = max(peak[0], job_disk_bytes(folder, pid))
        storage_bytes(pid, io)
        done.wait(SAMPLE_SECONDS)


def step_seconds(log_path):
    """{first word of the status: seconds} from the record's "step ... took" lines."""
    steps = {}
    with open(log_path, encoding="utf-8") as log:
        for line in log:
            found = re.search(r'step "(\w+)[^"]*" took ([0-9.]+) s', line)
            if found:
                steps[found.group(1)] = steps.get(found.group(1), 0.0) + float(found.group(2))
    return steps


def main():
    program, workdir, source = sys.argv[1:4]
    workdir = os.path.realpath(workdir)
    before = job_disk_bytes(workdir, os.getpid())
    started = time.monotonic()
    job = subprocess.Popen([program, "--workdir", workdir, "--input", source, "--no-speedcams"],
                           stdout=subprocess.PIPE, text=True)
    done, peak, io = threading.Event(), [before], {"read": 0, "written": 0}
    sampler = threading.Thread(target=sample_disk, args=(workdir, job.pid, done, peak, io))
    sampler.start()
    output = job.stdout.read()
    _, status, usage = os.wait4(job.pid, 0)
    ended = time.monotonic()
    done.set()
    sampler.join()
    code = job.returncode = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write("batch exit %d:\n%s\n" % (code, output[-2000:]))
        return 1
    found = re.search(r"^Nodes read : ([0-9,]+)$", output, re.MULTILINE)
    road_nodes = int(found.group(1).replace(",", "")) + 1 if found else 0  # it shows nodes - 1
    steps = step_seconds(os.path.join(workdir, "osm2glidewarden.log"))
    wall = ended - started
    print("%.2f %d %d %d %.2f %.2f %s %s" % (wall, usage.ru_maxrss, peak[0] - before, road_nodes,
                                          wall - sum(steps.values()),
                                          usage.ru_utime + usage.ru_stime,
                                          " ".join("%s=%.2f" % item for item in steps.items()),
                                          "read_GB=%.2f written_GB=%.2f" % (io["read"] / 1e9,
                                                                            io["written"] / 1e9)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
