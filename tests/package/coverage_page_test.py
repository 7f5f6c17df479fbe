#!/usr/bin/python3
"""The coverage page of real jobs, read with a real HTML parser and held against the archive.

Each case runs the batch front end in a scratch working folder and compares what the page
shows (its tables, its headline, its change line, its record) with what the package's archive
holds, counted here from the archive's tile files with Python's own ZIP reader.

  coverage_page_test.py CASE     (CoveragePage.test_...; environment: GW_BATCH_PROGRAM,
                                  GW_SOURCE_DIR)
"""

import collections
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BATCH = os.environ.get("GW_BATCH_PROGRAM", "")
SOURCE_DIR = os.environ.get("GW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE_TOWN = os.path.join(SOURCE_DIR, "share", "sample-town.osm")
SPEED_CODES = os.path.join(SOURCE_DIR, "tests", "package", "fixtures", "speed-codes.osm")


class Page(html.parser.HTMLParser):
    """What a test looks at: the tables and elements by id, the metas, every tag's attributes
    and the style sheets."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tables = {}
        self.texts = collections.defaultdict(str)
        self.metas = {}
        self.tags = []
        self.styles = ""
        self._open_ids = []  # (tag, id) of the elements whose text is collected
        self._table = None
        self._row = None
        self._cell = None
        self._in_style = False
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.tags.append((tag, attributes))
        if tag == "meta" and "name" in attributes:
            self.metas[attributes["name"]] = attributes.get("content")
        if tag == "style":
            self._in_style = True
        if tag == "table":
            self._table = self.tables.setdefault(attributes.get("id", ""), [])
        elif tag == "tr" and self._table is not None:
            self._row = []
            self._table.append(self._row)
        elif tag in ("td", "th") and self._row is not None:
            self._cell = ""
        if "id" in attributes:
            self._open_ids.append((tag, attributes["id"]))

    def handle_endtag(self, tag):
        if tag == "style":
            self._in_style = False
        if tag in ("td", "th") and self._cell is not None:
            self._row.append(self._cell)
            self._cell = None
        elif tag == "table":
            self._table = None
            self._row = None
        if self._open_ids and self._open_ids[-1][0] == tag:
            self._open_ids.pop()

    def handle_data(self, data):
        if self._in_style:
            self.styles += data
        if self._cell is not None:
            self._cell += data
        for _, element_id in self._open_ids:
            self.texts[element_id] += data

    def table_rows(self, element_id):
        return self.tables[element_id][1:]  # without the header row


def archive_counts(path):
    """Road points by code, cameras by speed, the tile files and the area code of an archive."""
    roads = collections.Counter()
    cameras = collections.Counter()
    tiles = 0
    area = None
    with zipfile.ZipFile(path) as archive:
        for name in archive.namelist():
            data = archive.read(name).decode("utf-8")
            if name == "area.ini":
                area = data.split("\r\n")[0]
            if not name.endswith(".csv"):
                continue
            tiles += 1
            for line in data.split("\r\n"):
                if not line:
                    continue
                fields = line.split(";")
                if fields[1] == "-3":
                    cameras[fields[4]] += 1
                else:
                    roads[fields[1]] += 1
    return roads, cameras, tiles, area


def share_text(known, total):
    return "%.1f" % (100.0 * known / total)


class CoveragePage(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(BATCH, os.X_OK), "GW_BATCH_PROGRAM is not a program: " + BATCH)
        self.scratch = tempfile.mkdtemp(prefix="coverage-page.")
        self.work = os.path.join(self.scratch, "work")
        os.mkdir(self.work)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def run_job(self, source, *options):
        run = subprocess.run([BATCH, "--workdir", self.work, "--input", source] + list(options),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=60, check=False)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run

    def page_path(self):
        return os.path.join(self.work, "coverage.html")

    def read_page(self):
        with open(self.page_path(), encoding="utf-8") as page:
            return Page(page.read())

    def archive(self):
        return os.path.join(self.work, "glidewarden_data", "osm_daten.zip")

    def expect_tables_as_archive(self, page):
        roads, cameras, tiles, area = archive_counts(self.archive())
        total = sum(roads.values())
        shown = {row[0]: int(row[2].replace(",", "")) for row in page.table_rows("road-codes")}
        self.assertEqual(shown, dict(roads))
        shown = {row[0]: int(row[2].replace(",", "")) for row in page.table_rows("camera-speeds")}
        self.assertEqual(shown, dict(cameras))
        counters = {row[0]: row[1] for row in page.tables["counters"]}
        self.assertEqual(counters["Camera points"], str(sum(cameras.values())))
        self.assertEqual(counters["Tile files"], str(tiles))
        known = total - roads["-1"]
        self.assertIn(share_text(known, total) + " %", page.texts["share"])
        return roads, area

    def expect_self_contained(self, page):
        """Nothing to load: no script, no linked sheet, every src and CSS url() a data: URI."""
        for tag, attributes in page.tags:
            self.assertNotIn(tag, ("script", "link", "iframe", "object", "embed"))
            if "src" in attributes:
                self.assertTrue(attributes["src"].startswith("data:"), attributes["src"][:80])
            self.assertFalse(any(name.startswith("on") for name in attributes), attributes)
        styles = page.styles + "".join(a.get("style", "") for _, a in page.tags)
        self.assertNotIn("@import", styles)
        self.assertEqual(styles.count("url("), styles.count("url(data:"))

    def test_sample_town_table_and_share_are_those_of_the_archive(self):
        run = self.run_job(SAMPLE_TOWN, "--area", "DEMO1")
        lines = run.stdout.splitlines()
        self.assertEqual(lines[-1], "Report: " + self.page_path())
        self.assertTrue(lines[-2].startswith("Package: "), lines)
        page = self.read_page()
        roads, area = self.expect_tables_as_archive(page)
        self.assertIn("-1", roads)
        facts = {row[0]: row[1] for row in page.tables["facts"]}
        self.assertEqual(facts["Source"], os.path.abspath(SAMPLE_TOWN))
        self.assertEqual(facts["Area code"], area)
        self.assertEqual(facts["Area code"], "DEMO1")
        self.assertTrue(facts["Program"].startswith("osm2glidewarden "), facts)
        meanings = {row[0]: row[1] for row in page.table_rows("road-codes")}
        self.assertEqual(meanings["-1"], "no usable limit")
        self.assertEqual(meanings["50"], "50 km/h")
        self.assertEqual(page.texts["change"], "")  # the first page of this folder
        self.assertEqual(len([t for t, a in page.tags if a.get("id") == "map"]), 1)
        self.expect_self_contained(page)

    def test_every_speed_code_form_as_it_stands_in_the_tile_files(self):
        self.run_job(SPEED_CODES, "--area", "A1")
        page = self.read_page()
        roads, _ = self.expect_tables_as_archive(page)
        meanings = {row[0]: row[1] for row in page.table_rows("road-codes")}
        self.assertEqual(meanings, {"-1": "no usable limit", "-2": "variable", "0": "no limit",
                                    "30": "30 km/h", "50": "50 km/h", "70": "70 km/h",
                                    "80": "80 km/h", "130": "130 km/h",
                                    "20&": "not a plain number"})
        self.assertEqual(set(roads), set(meanings))
        codes = [row[0] for row in page.table_rows("road-codes")]
        self.assertEqual(codes, ["-1", "-2", "0", "30", "50", "70", "80", "130", "20&"])
        speeds = {row[0]: row[1] for row in page.table_rows("camera-speeds")}
        self.assertEqual(speeds, {"0": "no speed tagged", "50": "50 km/h"})

    def test_a_second_job_on_changed_data_shows_the_change(self):
        source = os.path.join(self.scratch, "town.osm")
        shutil.copy(SPEED_CODES, source)
        self.run_job(source)
        first = self.read_page()
        record = first.metas["osm2glidewarden-coverage"]
        job_time = record.split(";job=")[1].split(";source=")[0]
        roads, _, _, _ = archive_counts(self.archive())
        before = 100.0 * (sum(roads.values()) - roads["-1"]) / sum(roads.values())

        # The way of 130 km/h loses its limit: fewer points with a known one.
        with open(source, encoding="utf-8") as osm:
            text = osm.read()
        with open(source, "w", encoding="utf-8") as osm:
            osm.write(text.replace('<tag k="maxspeed" v="130"/>', ""))
        self.run_job(source)
        page = self.read_page()
        roads, _ = self.expect_tables_as_archive(page)
        after = 100.0 * (sum(roads.values()) - roads["-1"]) / sum(roads.values())
        self.assertLess(after, before)
        self.assertEqual(page.texts["change"],
                         "%+.1f points since %s" % (round(after - before, 1), job_time))

        # Another source: nothing to compare with.
        other = os.path.join(self.scratch, "other.osm")
        shutil.copy(source, other)
        self.run_job(other)
        self.assertEqual(self.read_page().texts["change"], "")

    def test_a_damaged_or_foreign_previous_page_gives_no_change_line(self):
        source = os.path.abspath(SPEED_CODES)
        damaged = {
            "not a page": b"\x00\xff binary",
            "empty": b"",
            "record cut off": b'<meta name="osm2glidewarden-coverage" content="known=3;points=9',
            "record with a bad count": ('<meta name="osm2glidewarden-coverage" '
                                        'content="known=x;points=9;job=2026-01-01 10:00;source='
                                        + source + '">').encode(),
            "more known than points": ('<meta name="osm2glidewarden-coverage" '
                                       'content="known=10;points=9;job=2026-01-01 10:00;source='
                                       + source + '">').encode(),
        }
        for name, bytes_ in damaged.items():
            with self.subTest(name):
                with open(self.page_path(), "wb") as page:
                    page.write(bytes_)
                run = self.run_job(source)
                self.assertIn("Report: " + self.page_path(), run.stdout)
                self.assertEqual(self.read_page().texts["change"], "")
                self.assertNotIn("report", run.stderr)

    def test_a_source_path_and_a_code_with_markup_characters_stay_text(self):
        folder = os.path.join(self.scratch, "a<script>alert(1)&b \"q\" 'r'")
        os.mkdir(folder)
        source = os.path.join(folder, "town.osm")
        shutil.copy(SPEED_CODES, source)
        self.run_job(source, "--area", "A1")
        with open(self.page_path(), encoding="utf-8") as page_file:
            text = page_file.read()
        page = Page(text)
        self.assertNotIn("<script>", text)
        facts = {row[0]: row[1] for row in page.tables["facts"]}
        self.assertEqual(facts["Source"], source)
        self.assertIn("20&", [row[0] for row in page.table_rows("road-codes")])
        self.assertTrue(page.metas["osm2glidewarden-coverage"].endswith(";source=" + source))
        self.expect_self_contained(page)

        # The record is read back as it was written: a second job shows a change line.
        self.run_job(source, "--area", "A1")
        self.assertTrue(self.read_page().texts["change"].startswith("No change since "))

    def test_no_report_leaves_an_older_page_as_it_was(self):
        older = b"<p>an older report</p>"
        with open(self.page_path(), "wb") as page:
            page.write(older)
        run = self.run_job(SAMPLE_TOWN, "--no-report")
        self.assertNotIn("Report:", run.stdout)
        self.assertIn("Package: ", run.stdout)
        with open(self.page_path(), "rb") as page:
            self.assertEqual(page.read(), older)
        with open(os.path.join(self.work, "osm2glidewarden.log"), encoding="utf-8") as log:
            self.assertNotIn("report:", log.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
