#!/usr/bin/python3
"""A window that stays open: one window process (bench/window_jobs, driven through Qt's widgets)
runs 300 jobs on the sample town and then 20 on Liechtenstein x 20 (an extract address on the
stand-in server), the speed cameras on and off in turn, with the device (pyftpdlib) online from
the start-up, so that every job uploads. The log starts at 1 MiB, so that the run rotates it
once, before its first line, and not again.

Reports, after each kind of job: the resident memory, open file descriptors and threads after
its first, its early and its last job, and checks
  - resident memory after job 300 at most 5 % above what it was after job 20, after the 20th
    Liechtenstein job at most 5 % above the 5th (the two kinds are not compared with each
    other; less is no leak: what the allocator gives back varies from job to job);
  - descriptors and threads after each job at most what they were after the first of its kind
    (without the threads of Qt's global pool, which Qt starts when it needs them and ends after
    30 s idle, and their event descriptors);
  - every job ended with "Upload successful" and the device holds the last package;
  - nothing left behind: the working folder holds only what the README names, the process's
    temporary folder is empty;
  - the log rotated once (the 1 MiB log whole in osm2glidewarden.log.1) and one whole record
    per job in the new one.

  bench/soak.py [--build build/release] [--town-jobs 300] [--extract-jobs 20] [--keep]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/shell"))
import kill_test  # noqa: E402  the stand-in, the device and the README's names

JOB_LINE = re.compile(r"^job (\d+) (osm|pbf) cameras (on|off): (.*) rss_kib (\d+) fds (\d+) "
                      r"threads (\d+) pooled (\d+)$")
LOG_LIMIT = 1048576
SOAK_LIMIT = 3600  # seconds for the whole window run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(kill_test.SOURCE_DIR, "build/release"))
    parser.add_argument("--town-jobs", type=int, default=300)
    parser.add_argument("--extract-jobs", type=int, default=20)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    osm_dir = os.environ.get("GW_OSM_DIR", os.path.join(kill_test.SOURCE_DIR, "../shared/osm"))
    scratch = tempfile.mkdtemp(prefix="soak-")
    servers = kill_test.Servers(scratch, "kSoakDevice")
    failures = []
    try:
        extract = os.path.join(scratch, "li%d.osm.pbf" % kill_test.COPIES)
        subprocess.run([os.path.join(build, "bench/replicate_extract"),
                        os.path.join(osm_dir, "liechtenstein-2013-08-03.osm.pbf"),
                        str(kill_test.COPIES), extract], check=True, stdout=subprocess.DEVNULL)
        servers.serve(extract)
        work = os.path.join(scratch, "work")
        temporary = os.path.join(scratch, "tmp")
        os.makedirs(work)
        os.makedirs(temporary)
        town = os.path.join(kill_test.SOURCE_DIR, "share/sample-town.osm")
        with open(os.path.join(work, "pbf.ini"), "w", newline="") as f:
            f.write(servers.url + "\r\n")
        with open(os.path.join(work, kill_test.SETTINGS), "w", newline="") as f:
            f.write("%s\r\n%s\r\n%s\r\nSOAK\r\n" % (servers.url, town, servers.device_ip))
        line = "2026-01-01T00:00:00+0000 status: Filter data ...\n"
        earlier_log = line * (LOG_LIMIT // len(line) + 1)
        with open(os.path.join(work, kill_test.LOG), "w") as f:
            f.write(earlier_log)

        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, OSM2GW_EXTRACT_SERVER=servers.base, QT_QPA_PLATFORM="offscreen",
                   TMPDIR=temporary, XDG_RUNTIME_DIR=runtime)
        argv = [os.path.join(build, "bench/window_jobs"), str(args.town_jobs), "osm",
                str(args.extract_jobs), "pbf"]
        began = time.monotonic()
        done = subprocess.run(argv, cwd=work, env=env, capture_output=True, text=True,
                              timeout=SOAK_LIMIT)
        took = time.monotonic() - began
        jobs = [JOB_LINE.match(line) for line in done.stdout.splitlines()]
        jobs = [job.groups() for job in jobs if job]
        if done.returncode != 0 or len(jobs) != args.town_jobs + args.extract_jobs:
            failures.append("the window ran %d jobs and exited %d:\n%s%s" % (
                len(jobs), done.returncode, done.stdout[-2000:], done.stderr[-2000:]))
        # Qt's pool threads come and go on their own (each with an event descriptor): the
        # descriptors and threads are compared without them.
        figures = {int(n): (kind, status, int(rss), int(fds) - int(pooled),
                            int(threads) - int(pooled))
                   for n, kind, _, status, rss, fds, threads, pooled in jobs}
        report(figures, args, took, failures)
        check_leftovers(work, temporary, servers, failures)
        check_log(work, earlier_log, len(figures), failures)
    finally:
        servers.stop()
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        print("kept in " + scratch)
        return 1
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    print("soak: every check held")
    return 0


def report(figures, args, took, failures):
    print("%d jobs in %.0f s" % (len(figures), took))
    first_extract = args.town_jobs + 1
    groups = [("sample town", 1, min(20, args.town_jobs), args.town_jobs),
              ("Liechtenstein x %d" % kill_test.COPIES, first_extract,
               first_extract + 4, args.town_jobs + args.extract_jobs)]
    print("| jobs | after job | resident memory (KiB) | descriptors | threads |")
    print("(descriptors and threads without Qt's pool threads and their event descriptors)")
    print("|---|---|---|---|---|")
    for name, first, early, last in groups:
        if last not in figures or first not in figures or early not in figures:
            continue
        for n in (first, early, last):
            _, _, rss, fds, threads = figures[n]
            print("| %s | %d | %d | %d | %d |" % (name, n - first + 1, rss, fds, threads))
        growth = figures[last][2] / figures[early][2] - 1
        print("| %s | memory %d → %d | %+.1f %% | | |" % (name, early - first + 1,
                                                       last - first + 1, 100 * growth))
        later = sorted(figures[n][2] for n in range(early, last + 1))
        print("| %s | jobs %d to %d: least, median, most | %d, %d, %d | | |" % (
            name, early - first + 1, last - first + 1, later[0], later[len(later) // 2],
            later[-1]))
        # What the allocator gives back to the system varies from job to job: a leak shows as
        # growth.
        if growth > 0.05:
            failures.append("%s: resident memory grew %.1f %% from job %d to job %d"
                            % (name, 100 * growth, early, last))
        _, _, _, first_fds, first_threads = figures[first]
        for n in range(first, last + 1):
            kind, status, _, fds, threads = figures[n]
            if status != "Upload successful":
                failures.append("job %d ended with %r" % (n, status))
            if fds > first_fds or threads > first_threads:
                failures.append("job %d: %d descriptors and %d threads, after the first %d and %d"
                                % (n, fds, threads, first_fds, first_threads))


def check_leftovers(work, temporary, servers, failures):
    try:
        kill_test.check_folder(work)
    except kill_test.Failure as failure:
        failures.append(str(failure))
    for name in ("temp.osm", "blitz.osm", "dach.html"):
        if os.path.exists(os.path.join(work, name)):
            failures.append(name + " left behind")
    if os.listdir(temporary):
        failures.append("left in the temporary folder: %s" % os.listdir(temporary))
    if kill_test.zip_entries(os.path.join(servers.device_folder, "osm_daten.zip")) != \
            kill_test.zip_entries(os.path.join(work, "glidewarden_data/osm_daten.zip")):
        failures.append("the device's copy is not the last package")


def check_log(work, earlier_log, jobs, failures):
    if kill_test.read_bytes(os.path.join(work, kill_test.LOG + ".1")).decode() != earlier_log:
        failures.append("the log of 1 MiB was not rotated whole")
    try:
        kill_test.check_log(work)
    except kill_test.Failure as failure:
        failures.append(str(failure))
    entries = [line[25:] for line in kill_test.new_log_lines(work, 0)[:-1]]
    starts = [i for i, entry in enumerate(entries) if entry.startswith("job started: ")]
    ends = [i for i, entry in enumerate(entries) if entry.startswith("job ended: ")]
    if len(starts) != jobs or len(ends) != jobs or \
            any(not start < end for start, end in zip(starts, ends)) or \
            any(end > next_start for end, next_start in zip(ends, starts[1:])):
        failures.append("the log holds %d job starts and %d ends for %d jobs"
                        % (len(starts), len(ends), jobs))
    size = os.path.getsize(os.path.join(work, kill_test.LOG))
    print("log: %d bytes for %d jobs, rotated once at the start" % (size, jobs))


if __name__ == "__main__":
    sys.exit(main())
