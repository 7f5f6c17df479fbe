#!/usr/bin/env python3
"""The status texts of the job's phases and the names of the job's files stand once in the string
literals of the product code (comments aside), and no product code reads a text back from the
status line to learn where a job is: the phase says that.

Usage: displayed_texts_test.py SOURCE_DIR
       displayed_texts_test.py --self-test SOURCE_DIR   (planted copies and reads must fail it)
"""
import pathlib
import re
import shutil
import sys
import tempfile

PRODUCT_FOLDERS = ["acquire", "import", "package", "platform", "shell"]
ONCE = [
    "Download data ...", "Convert data ...", "Filter data ...", "Import data ...",
    "Import Radar devices ...", "Create Zipfile ...", "Upload started", "Upload successful",
    "Import successful", "Operation aborted",
    "temp.osm", "blitz.osm", "dach.html", "osm_daten.zip", "speedcam.dat", "area.ini",
    "coverage.html",
]
# Reading the status line back: its text, or the log of the texts shown on it.
STATUS_READ = re.compile(r"\b(GetText|ControlTexts)\s*\(\s*kStatusLine\s*\)")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def without_comments(text):
    """The code with its // and /* */ comments blanked, string literals kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif text[i] == '"' or text[i] == "'":
            quote, j = text[i], i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def check(root):
    counts = {text: [] for text in ONCE}
    problems = []
    for folder in PRODUCT_FOLDERS:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            code = without_comments(path.read_text(encoding="utf-8"))
            where = path.relative_to(root)
            for literal in LITERAL.findall(code):
                for text in ONCE:
                    if text in literal:
                        counts[text].append(str(where))
            if STATUS_READ.search(code):
                problems.append(f"{where} reads the status line back")
    for text, places in counts.items():
        if len(places) != 1:
            problems.append(f'"{text}" stands {len(places)} times in literals: {", ".join(places)}')
    return problems


def self_test(root):
    plants = [
        ("shell/batch.cpp", 'static bool Downloading(std::string_view s) { return s == "Download data ..."; }\n'),
        ("package/area_file.cpp", 'static const char* kTwice = "area.ini";\n'),
        ("shell/run_log.cpp", "static bool Done() { return GetText(kStatusLine).empty(); }\n"),
    ]
    with tempfile.TemporaryDirectory() as work:
        copy = pathlib.Path(work) / "tree"
        for folder in PRODUCT_FOLDERS:
            shutil.copytree(root / folder, copy / folder)
        if check(copy):
            print("a copy of the tree fails the check")
            return 1
        for file, line in plants:
            original = (copy / file).read_text(encoding="utf-8")
            (copy / file).write_text(original + line, encoding="utf-8")
            if not check(copy):
                print(f"the check passes with {line.strip()} in {file}")
                return 1
            (copy / file).write_text(original, encoding="utf-8")
    print("every planted text or read fails the check")
    return 0


def main():
    if sys.argv[1] == "--self-test":
        return self_test(pathlib.Path(sys.argv[2]))
    problems = check(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    if not problems:
        print("each status text and file name stands once; no code reads the status line back")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
