#!/usr/bin/python3
"""Fails when the release build used a file that the packages run.sh installs do not bring.

run.sh installs BUILD_PACKAGES (scripts/packages.sh) and builds the release preset; a machine
with the test packages installed would never notice a release build that needs one of them.
This maps everything the release build used to the Debian package that owns it, with
`dpkg -S`:
  - every absolute path in CMakeCache.txt (compilers, tools, the found libraries and headers),
  - every library the link lines in build.ninja name,
  - every header `ninja -t deps` lists for the build's objects,
  - every shared library the built programs load (ldd),
and fails on a package outside the closure of BUILD_PACKAGES and the Essential packages
(`apt-cache depends --recurse --installed`), and on a path that no package owns. Paths in the
source and build trees are skipped. On a merged-/usr system dpkg knows many files only under
/lib or /bin, so each path is also tried resolved (symbolic links followed) and without /usr.

  check_release_deps.py SOURCE_DIR BUILD_DIR
  check_release_deps.py --self-test     the decision logic on a made-up owner table
"""

import os
import re
import subprocess
import sys

DEPENDS_OPTIONS = ["--recurse", "--installed", "--no-recommends", "--no-suggests",
                   "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"]


def run(command, check=True):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        sys.exit("check_release_deps: %s failed:\n%s" % (" ".join(command), result.stderr))
    return result.stdout


def build_packages(source_dir):
    script = 'source "$1/scripts/packages.sh" && printf "%s\\n" "${BUILD_PACKAGES[@]}"'
    return run(["bash", "-c", script, "bash", source_dir]).split()


def essential_packages():
    listing = run(["dpkg-query", "-W", "-f=${Package} ${Essential}\\n"])
    return [line.split()[0] for line in listing.splitlines() if line.endswith(" yes")]


def closure(packages):
    """The packages and everything they depend on, as installed here, without arch suffixes."""
    listing = run(["apt-cache", "depends"] + DEPENDS_OPTIONS + packages)
    names = {line.strip() for line in listing.splitlines() if line and not line[0].isspace()}
    return {name.split(":")[0] for name in names if not name.startswith("<")}


LIBRARY = re.compile(r"/[^;\s\"\[\]$]*/lib[^/;\s\"\[\]$]*\.(?:so[.\d]*|a)(?![\w.])")


def link_paths(build_dir):
    """The libraries the build's link lines name."""
    with open(os.path.join(build_dir, "build.ninja"), encoding="utf-8") as rules:
        return set(LIBRARY.findall(rules.read()))


def cache_paths(build_dir, linked):
    """Every absolute path in the cache's values, except the install destination and the
    libraries that a find module probed but no link line uses (FindOpenGL looks for libEGL and
    libGLU although Qt links neither)."""
    paths = set()
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(("#", "//")) or "=" not in line:
                continue
            key, value = line.rstrip("\n").split("=", 1)
            if "INSTALL_PREFIX" in key:
                continue
            if key.endswith(":FILEPATH") and LIBRARY.fullmatch(value) and value not in linked:
                continue
            # Lists (;), flags (-I/usr/include) and find_package notes ([path][path][v1.2()]).
            paths.update(re.findall(r"(?<![/\w])/[^;\s\"\[\]]+", value))
    return paths


def header_paths(build_dir):
    listing = run(["ninja", "-C", build_dir, "-t", "deps"])
    paths = set()
    for line in listing.splitlines():
        if line.startswith("    "):
            path = line.strip()
            paths.add(os.path.normpath(os.path.join(build_dir, path)))
    return paths


def elf_programs(build_dir):
    for folder, _, files in os.walk(build_dir):
        for name in files:
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK) and not os.path.islink(path):
                with open(path, "rb") as file:
                    if file.read(4) == b"\x7fELF":
                        yield path


def linked_libraries(build_dir):
    paths = set()
    for program in elf_programs(build_dir):
        for line in run(["ldd", program]).splitlines():
            match = re.search(r"(/\S+) \(0x", line)
            if match:
                paths.add(match.group(1))
            elif "not found" in line:
                paths.add(line.split("=>")[0].strip())  # a bare name: reported as missing
    return paths


def candidates(path, resolve):
    """The names dpkg may know a used path by: as used, resolved, and each without /usr."""
    names = [path, resolve(path)]
    names += [name[len("/usr"):] for name in names if name.startswith("/usr/")]
    return list(dict.fromkeys(names))


def dpkg_owners(names):
    """Owner packages per path for every name dpkg knows (one dpkg -S call per batch)."""
    owners = {}
    names = sorted(names)
    for start in range(0, len(names), 500):
        listing = run(["dpkg", "-S"] + names[start:start + 500], check=False)
        for line in listing.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            packages, path = line.split(": ", 1)
            owners.setdefault(path, set()).update(
                package.strip().split(":")[0] for package in packages.split(","))
    return owners


def verdicts(paths, trees, resolve, owners_of, allowed):
    """(path, problem) for each used path that fails: owned by no package, or only by packages
    outside the allowed set. A directory that several packages share passes when one of them
    is allowed."""
    trees = [tree.rstrip("/") + "/" for tree in trees]
    found = {}
    problems = []
    for path in paths:
        if not path.startswith("/"):
            problems.append((path, "the loader does not find it"))
            continue
        resolved = resolve(path)
        if any((name + "/").startswith(tree) for name in (path, resolved) for tree in trees):
            continue
        found[path] = candidates(path, resolve)
    owners = owners_of({name for names in found.values() for name in names})
    for path, names in sorted(found.items()):
        packages = next((owners[name] for name in names if name in owners), None)
        if packages is None:
            problems.append((path, "no package owns it"))
        elif not packages & allowed:
            problems.append((path, "from " + ", ".join(sorted(packages)) +
                             ", which BUILD_PACKAGES does not install"))
    return problems


def check(source_dir, build_dir):
    allowed = closure(build_packages(source_dir) + essential_packages())
    source_dir, build_dir = os.path.abspath(source_dir), os.path.abspath(build_dir)
    linked = link_paths(build_dir)
    used = (cache_paths(build_dir, linked) | linked | header_paths(build_dir)
            | linked_libraries(build_dir))
    trees = [os.path.realpath(source_dir), os.path.realpath(build_dir), source_dir, build_dir]
    problems = verdicts(used, trees, os.path.realpath, dpkg_owners, allowed)
    for path, problem in problems:
        print("release build uses %s: %s" % (path, problem))
    if problems:
        print("check_release_deps: %d used files are outside what run.sh installs (%d checked)"
              % (len(problems), len(used)))
        return 1
    print("check_release_deps: %d used files, all from BUILD_PACKAGES, their dependencies or "
          "Essential packages" % len(used))
    return 0


def self_test():
    """The decision logic on a made-up system: each row is a used path and its expected
    verdict (None: passes)."""
    links = {"/usr/bin/c++": "/usr/bin/g++-12", "/usr/lib/libq.so": "/usr/lib/libq.so.6"}
    owners = {"/usr/bin/g++-12": {"g++-12"}, "/lib/libc.so.6": {"libc6"},
              "/usr/lib/libq.so.6": {"libqt6core6"}, "/usr/include/gtest/gtest.h": {"libgtest-dev"},
              "/usr/include": {"libc6-dev", "libgtest-dev"}}
    allowed = {"g++-12", "libc6", "libqt6core6", "libc6-dev"}
    rows = [
        ("/usr/bin/c++", None),                               # resolved through its link
        ("/usr/lib/libc.so.6", None),                         # known only without /usr
        ("/usr/lib/libq.so", None),                           # link, then owner
        ("/usr/include", None),                               # shared folder, one owner allowed
        ("/usr/include/gtest/gtest.h", "from libgtest-dev"),  # a test package
        ("/opt/tool/bin/cc", "no package owns it"),           # unowned
        ("/src/tree/shell/job.cpp", None),                    # source tree
        ("/src/build/release/gen/version.h", None),           # build tree
        ("libgone.so.1", "the loader does not find it"),      # ldd: not found
    ]
    problems = dict(verdicts([path for path, _ in rows], ["/src/tree", "/src/build/release"],
                             lambda path: links.get(path, path),
                             lambda names: {n: owners[n] for n in names if n in owners},
                             allowed))
    failures = 0
    for path, expected in rows:
        got = problems.get(path)
        if (expected is None) != (got is None) or (expected and expected not in got):
            print("self-test: %s: expected %s, got %s" % (path, expected, got))
            failures += 1
    print("self-test: %d of %d rows as expected" % (len(rows) - failures, len(rows)))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1], sys.argv[2]))
