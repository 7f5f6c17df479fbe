#!/usr/bin/python3
"""A job killed at any moment loses nothing of the user's.

Runs a real batch job (an extract address on the HTTP stand-in tests/acquire/extract_server.py,
the download, conversion, filter, import, speed cameras, archive and the upload to pyftpdlib on
loopback) on Liechtenstein x 20, made here with replicate_extract, and sends it SIGKILL at
moments placed after the log's status lines, each time in a fresh copy of one starting working
folder: the settings, pbf.ini and an earlier complete download of the same address with its
record, while the stand-in serves a newer version. Then the same for the window program, driven
by window_jobs, killed during the job that its Go started. After each kill:

  - the earlier download is there whole, or the new one with its record;
  - the window's settings file, saved at Go, is the old one or the new one;
then the next job, undisturbed (the batch):
  - exits 0, and its package holds the same entries with the same bytes as the package of a job
    that was never killed, and so does the device's copy;
  - osm2Glidewarden.ini and pbf.ini are as the kill left them (the batch writes neither);
  - trusts the download record only when it is whole: a record cut short by hand (on every
    other kill that left the new download with its record) makes it download again;
  - leaves nothing in the working folder that the README does not name;
  - leaves the log's lines whole: a line cut short (by hand, on every other kill) stays a line
    of its own, and every line the next run wrote starts with its date and time.

The moments come from a fixed seed, so that a failure can be replayed: the first kill of each
step comes right after its status line, the others fall at random times over the whole length
of the job, measured on an unkilled job. At the end the script tells where the kills landed (the
log's last status line when the kill came).

  kill_test.py --build BUILD_DIR [--batch-moments N] [--window-moments N] [--seed S] [--keep]

BUILD_DIR holds shell/osm2glidewarden-batch, bench/replicate_extract and bench/window_jobs (the
release build). The real extracts are read from $GW_OSM_DIR (default ../shared/osm beside the
repository). Exit code 0 when every check holds, 1 on a failure, 77 when this machine cannot
run the test (1 with GW_REQUIRE_ALL=1).
"""

import argparse
import fnmatch
import hashlib
import io
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON = "/usr/bin/python3"
EXTRACT_NAME = "liechtenstein-latest.osm.pbf"
COPIES = 20

# The moments of a job as its log shows them: each step from the line that opens it to the next
# one. Kills are placed after these lines; a new step of the job (the change-file update, ...)
# is one more row, keyed by its status line as the log writes it.
STEPS = [
    ("start-up", None),  # from the start of the process to its first status line
    ("Download data ...", "status: Download data ..."),
    ("Convert data ...", "status: Convert data ..."),
    ("Filter data ...", "status: Filter data ..."),
    ("Import data ...", "status: Import data ..."),
    ("Import Radar devices ...", "status: Import Radar devices ..."),
    ("Create Zipfile ...", "status: Create Zipfile ..."),
    ("Upload started", "status: Upload started"),
    # to the end of the process: the counters, the intermediate files deleted
    ("Upload successful", "status: Upload successful"),
]

# What the README names in a working folder once a job has ended. A new file of the tool (the
# change-file update's, the coverage report's, ...) is one more row.
NAMED = [
    "pbf.ini",
    "osm2Glidewarden.ini",
    "osm2glidewarden.log",
    "osm2glidewarden.log.1",
    "osm2glidewarden.devices",
    "osm2glidewarden.lock",
    "osm_data",
    "osm_data/*.osm.pbf",
    "osm_data/*.osm.pbf.download",
    "osm_data/*.osm.pbf.part",
    "osm_data/*.osm.pbf.part.download",
    "osm_data/*.osm.pbf.checked",
    "osm_data/*.osm.pbf.changes-*",
    "osm_data/*.osm.pbf.update-*.osc.gz",
    "osm_data/index-v1-nogeom.json",
    "glidewarden_data",
    "glidewarden_data/osm_daten.zip",
    "coverage.html",
]

LOG = "osm2glidewarden.log"
SETTINGS = "osm2Glidewarden.ini"
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} ")
CUT_LINE = "2026-01-01T00:00:00+0000 status: Fil"  # a line as a power cut leaves it
JOB_LIMIT = 120  # seconds for one undisturbed job


class Failure(Exception):
    pass


def skip_or_fail(reason):
    if os.environ.get("GW_REQUIRE_ALL") == "1":
        print("GW_REQUIRE_ALL=1, and this check cannot run: " + reason, file=sys.stderr)
        sys.exit(1)
    print("SKIPPED: " + reason)
    sys.exit(77)


def table_address(name):
    """An address of tests/support/test_addresses.h, the one table of test addresses."""
    with open(os.path.join(SOURCE_DIR, "tests/support/test_addresses.h")) as table:
        match = re.search(r"\b%s\[\] = \"([0-9.]+)\"" % name, table.read())
    return match.group(1)


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def zip_entries(path):
    with zipfile.ZipFile(io.BytesIO(read_bytes(path))) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def record_of(path):
    """The "key value" lines of a download record; None when there is none."""
    if not os.path.exists(path):
        return None
    record = {}
    for line in read_bytes(path).decode(errors="replace").split("\n"):
        key, _, value = line.partition(" ")
        record[key] = value
    return record


# ---- the servers ----

class Servers:
    """The stand-in serving one extract from a folder of its own, and the device (pyftpdlib)
    at an address of the test address table."""

    def __init__(self, scratch, device_address="kKillTestDevice"):
        self.served = os.path.join(scratch, "served")
        self.device_folder = os.path.join(scratch, "device")
        os.makedirs(self.served)
        os.makedirs(self.device_folder)
        self.device_ip = table_address(device_address)
        self.http = subprocess.Popen(
            [PYTHON, os.path.join(SOURCE_DIR, "tests/acquire/extract_server.py"),
             "--root", self.served], stdout=subprocess.PIPE, text=True)
        self.port = int(self.http.stdout.readline().split()[1])
        self.base = "http://127.0.0.1:%d" % self.port
        self.url = self.base + "/files/" + EXTRACT_NAME
        # A strong ETag and a Last-Modified, as the real server sends: a broken transfer is
        # continued by the next job.
        urllib.request.urlopen(self.base + "/_state/files/" + EXTRACT_NAME +
                               "?etag=strong&modified=yes").read()
        self.ftp = subprocess.Popen(
            [PYTHON, os.path.join(SOURCE_DIR, "tests/support/pyftpdlib_server.py"),
             "--address", self.device_ip, "--folder", self.device_folder],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if not self.ftp.stdout.readline().startswith("READY"):
            raise Failure("pyftpdlib did not start on " + self.device_ip)

    def serve(self, extract):
        """The stand-in serves this file from now on: a new version (new ETag)."""
        target = os.path.join(self.served, EXTRACT_NAME)
        shutil.copyfile(extract, target + ".tmp")
        os.replace(target + ".tmp", target)

    def stop(self):
        for process in (self.http, self.ftp):
            process.terminate()
            process.wait()


# ---- the programs, the log and the kill ----

class Programs:
    def __init__(self, build, servers):
        self.batch_program = os.path.join(build, "shell/osm2glidewarden-batch")
        self.window_program = os.path.join(build, "bench/window_jobs")
        self.servers = servers
        self.env = dict(os.environ, OSM2GW_EXTRACT_SERVER=servers.base,
                        QT_QPA_PLATFORM="offscreen")

    def batch(self, work, device=True):
        # The area code of the starting settings, also after a window whose Go saved another.
        argv = [self.batch_program, "--workdir", work, "--area", "LI20"]
        return argv + ["--device", self.servers.device_ip] if device else argv

    def window(self, work):  # noqa: ARG002  the window works in the folder it is started in
        return [self.window_program, "--area", "NEW", "1", "pbf"]

    def run(self, argv, work):
        return subprocess.run(argv, cwd=work, env=self.env, capture_output=True, text=True,
                              timeout=JOB_LIMIT)


def new_log_lines(work, offset):
    path = os.path.join(work, LOG)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as log:
        log.seek(offset)
        return log.read().decode(errors="replace").split("\n")


def log_size(work):
    path = os.path.join(work, LOG)
    return os.path.getsize(path) if os.path.exists(path) else 0


def watch(argv, work, env, kill_at=None):
    """Runs the program in `work` and watches its log. kill_at: (key line or None, seconds after
    it) for a SIGKILL. Returns (times at which each status line appeared, seconds from the
    start, with "end" for the exit; the exit code, or None when killed; the last status line
    when the kill came)."""
    offset = log_size(work)
    seen = {}
    start = time.monotonic()
    process = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    killed = False
    last_status = "start-up"
    while process.poll() is None:
        now = time.monotonic() - start
        for line in new_log_lines(work, offset)[:-1]:
            text = line[25:]
            if text.startswith("status: ") and text not in seen:
                seen[text] = now
                last_status = text[len("status: "):]
        if kill_at is not None:
            key, after = kill_at
            opened = 0.0 if key is None else seen.get(key)
            if opened is not None and now >= opened + after:
                process.send_signal(signal.SIGKILL)
                process.wait()
                killed = True
                break
        if now > JOB_LIMIT:
            process.kill()
            raise Failure("%s ran longer than %d s" % (argv[0], JOB_LIMIT))
        time.sleep(0.0002)
    seen["end"] = time.monotonic() - start
    if killed:
        # What the log shows now: the kill may have come after lines that the loop had not read.
        for line in new_log_lines(work, offset)[:-1]:
            if line[25:].startswith("status: "):
                last_status = line[25 + len("status: "):]
        return seen, None, last_status
    return seen, process.returncode, last_status


def step_lengths(seen):
    """(step name, key line, start, length) for each step the unkilled job went through."""
    opened = [(name, key, 0.0 if key is None else seen[key]) for name, key in STEPS
              if key is None or key in seen]
    steps = []
    for i, (name, key, at) in enumerate(opened):
        ends = opened[i + 1][2] if i + 1 < len(opened) else seen["end"]
        steps.append((name, key, at, max(ends - at, 0.0)))
    return steps


def moments(steps, count, rng, after_each_line):
    """Right after each status line first (when asked), then at random times over the whole
    job."""
    chosen = []
    if after_each_line:
        chosen = [(name, key, 0.0) for name, key, _, _ in steps if key is not None][:count]
    total = sum(length for _, _, _, length in steps)
    while len(chosen) < count:
        at = rng.uniform(0, total)
        for name, key, start, length in steps:
            if at < start + length or name == steps[-1][0]:
                chosen.append((name, key, max(at - start, 0.0)))
                break
    return chosen


# ---- the checks ----

class Start:
    """The starting working folder and what the checks compare with."""

    def __init__(self, scratch, servers, programs, osm_dir, build):
        self.folder = os.path.join(scratch, "start")
        os.makedirs(self.folder)
        earlier = os.path.join(osm_dir, "liechtenstein-2013-08-03.osm.pbf")
        newer = os.path.join(scratch, "li%d.osm.pbf" % COPIES)
        subprocess.run([os.path.join(build, "bench/replicate_extract"), earlier, str(COPIES),
                        newer], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.folder, "pbf.ini"), "w", newline="") as f:
            f.write(servers.url + "\r\n")
        with open(os.path.join(self.folder, SETTINGS), "w", newline="") as f:
            f.write("%s\r\n\r\n%s\r\nLI20\r\n" % (servers.url, servers.device_ip))
        # The earlier download with its record, by a job like any other; then the stand-in
        # serves a newer version.
        servers.serve(earlier)
        done = programs.run(programs.batch(self.folder, device=False), self.folder)
        if done.returncode != 0:
            raise Failure("the earlier download's job failed:\n" + done.stdout + done.stderr)
        servers.serve(newer)
        self.settings = read_bytes(os.path.join(self.folder, SETTINGS))
        self.extract_list = read_bytes(os.path.join(self.folder, "pbf.ini"))
        self.earlier_md5 = md5_of(earlier)
        self.newer_md5 = md5_of(newer)
        self.newer_size = os.path.getsize(newer)


def check_download_after_kill(work, start):
    """The earlier download whole, or the new one with its record. True for the new one."""
    target = os.path.join(work, "osm_data", EXTRACT_NAME)
    if not os.path.exists(target):
        raise Failure("the download is gone")
    md5 = md5_of(target)
    if md5 == start.earlier_md5:
        return False
    if md5 != start.newer_md5:
        raise Failure("the download is neither the earlier one nor the new one whole")
    record = record_of(target + ".download")
    if record is None or record.get("md5") != start.newer_md5 or \
            record.get("file-size") != str(start.newer_size):
        raise Failure("the new download is there without its record: %r" % record)
    return True


def cut_record(work, rng):
    path = os.path.join(work, "osm_data", EXTRACT_NAME + ".download")
    data = read_bytes(path)
    with open(path, "wb") as f:
        f.write(data[:rng.randrange(len(data))])


def cut_log_line(work):
    """Leaves a line without its end at the log's end, as a power cut may."""
    path = os.path.join(work, LOG)
    if read_bytes(path).endswith(b"\n"):
        with open(path, "ab") as log:
            log.write(CUT_LINE.encode())


def check_log(work):
    lines = new_log_lines(work, 0)
    if lines[-1] != "":
        raise Failure("the log does not end with a line end")
    for number, line in enumerate(lines[:-1], 1):
        # The line cut by hand stays a line of its own; every other starts with its time.
        if line != CUT_LINE and not TIMESTAMP.match(line):
            raise Failure("log line %d is not whole: %r" % (number, line))


def check_folder(work):
    for root, folders, files in os.walk(work):
        for name in folders + files:
            relative = os.path.relpath(os.path.join(root, name), work)
            if not any(fnmatch.fnmatchcase(relative, pattern) for pattern in NAMED):
                raise Failure("the working folder holds %s, which the README does not name"
                              % relative)


def check_next_job(work, start, programs, servers, reference, decisions, settings):
    offset = log_size(work)
    done = programs.run(programs.batch(work), work)
    if done.returncode != 0:
        raise Failure("the next job exited %d:\n%s%s" % (done.returncode, done.stdout,
                                                          done.stderr))
    if zip_entries(os.path.join(work, "glidewarden_data/osm_daten.zip")) != reference:
        raise Failure("the package differs from the unkilled job's")
    if zip_entries(os.path.join(servers.device_folder, "osm_daten.zip")) != reference:
        raise Failure("the device's copy differs from the unkilled job's")
    if read_bytes(os.path.join(work, SETTINGS)) != settings:
        raise Failure("the batch changed " + SETTINGS)
    if read_bytes(os.path.join(work, "pbf.ini")) != start.extract_list:
        raise Failure("pbf.ini changed")
    told = [line[25:] for line in new_log_lines(work, offset) if " download: " in line]
    if len(told) != 1 or not any(told[0].startswith("download: " + d) for d in decisions):
        raise Failure("the download told %r, expected one of %r" % (told, decisions))
    check_download_after_kill(work, start)
    check_folder(work)
    check_log(work)


# ---- the run ----

def run_kills(kind, argv_of, steps, count, rng, start, programs, servers, reference, scratch,
              window_settings=None):
    landed = {}
    # The window's moments all fall at random: its Go, where the settings are saved, has no
    # line of its own.
    chosen = moments(steps, count, rng, after_each_line=window_settings is None)
    for number, (name, key, after) in enumerate(chosen, 1):
        work = os.path.join(scratch, "%s-%02d" % (kind, number))
        shutil.copytree(start.folder, work, symlinks=True)
        _, exit_code, last = watch(argv_of(work), work, programs.env, (key, after))
        where = last if exit_code is None else "after the end"
        landed[where] = landed.get(where, 0) + 1
        label = "%s kill %d (%s + %.3f s, landed %s)" % (
            kind, number, name, after, where if exit_code is not None else "in " + where)
        began = time.monotonic()
        try:
            settings = read_bytes(os.path.join(work, SETTINGS))
            allowed = [start.settings] + ([window_settings] if window_settings else [])
            if settings not in allowed:
                raise Failure("the settings file is torn: %r" % settings)
            decisions = ["downloaded", "resumed at "]
            if check_download_after_kill(work, start):
                if rng.random() < 0.5:
                    cut_record(work, rng)
                else:
                    decisions = ["unchanged, not downloaded again"]
            if number % 2 == 0:
                cut_log_line(work)
            check_next_job(work, start, programs, servers, reference, decisions, settings)
        except Failure as failure:
            raise Failure("%s: %s (kept in %s)" % (label, failure, work)) from None
        print("ok   %s, next job %.1f s" % (label, time.monotonic() - began), flush=True)
        shutil.rmtree(work)
    return landed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--batch-moments", type=int, default=10)
    parser.add_argument("--window-moments", type=int, default=2)
    parser.add_argument("--seed", type=int, default=24)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    osm_dir = os.environ.get("GW_OSM_DIR", os.path.join(SOURCE_DIR, "../shared/osm"))
    if not os.path.exists(os.path.join(osm_dir, "liechtenstein-2013-08-03.osm.pbf")):
        skip_or_fail("no Liechtenstein extract in " + osm_dir)
    if subprocess.run([PYTHON, "-c", "import pyftpdlib"]).returncode != 0:
        skip_or_fail("python3-pyftpdlib is missing")
    began = time.monotonic()
    rng = random.Random(args.seed)
    scratch = tempfile.mkdtemp(prefix="kill-test-")
    servers = Servers(scratch)
    try:
        programs = Programs(build, servers)
        start = Start(scratch, servers, programs, osm_dir, build)
        # The unkilled job: the package to compare with, and the length of each step.
        reference_work = os.path.join(scratch, "reference")
        shutil.copytree(start.folder, reference_work)
        seen, exit_code, _ = watch(programs.batch(reference_work), reference_work, programs.env)
        if exit_code != 0:
            raise Failure("the unkilled job exited %s" % exit_code)
        reference = zip_entries(os.path.join(reference_work, "glidewarden_data/osm_daten.zip"))
        batch_steps = step_lengths(seen)
        landed = {"batch": run_kills("batch", programs.batch, batch_steps, args.batch_moments,
                                     rng, start, programs, servers, reference, scratch)}
        if args.window_moments > 0:
            window_work = os.path.join(scratch, "window-reference")
            shutil.copytree(start.folder, window_work)
            seen, exit_code, _ = watch(programs.window(window_work), window_work,
                                       programs.env)
            if exit_code != 0:
                raise Failure("the unkilled window run exited %s" % exit_code)
            new_settings = read_bytes(os.path.join(window_work, SETTINGS))
            landed["window"] = run_kills("window", programs.window, step_lengths(seen),
                                         args.window_moments, rng, start, programs, servers,
                                         reference, scratch, new_settings)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        print("0 passed, 1 failed")
        return 1
    finally:
        servers.stop()
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    for kind, where in landed.items():
        if not where:
            continue
        names = [name for name, _ in STEPS] + ["after the end"]
        print("%s kills landed: %s" % (kind, ", ".join(
            "%s %d" % (name, where[name]) for name in names if name in where)))
    print("%d passed, 0 failed (%.1f s)" % (args.batch_moments + args.window_moments,
                                            time.monotonic() - began))
    return 0


if __name__ == "__main__":
    sys.exit(main())
