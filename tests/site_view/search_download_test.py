"""The search and the range downloads over HTTP against a real site: hits of every door a
role may read and no other, newest first; the XLSX read back with openpyxl and the CSV with
Python's csv module, cell by cell, against the day's own export.
usage: search_download_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import csv
import html
import io
import http.client
import re
import subprocess
import sys
import time
import unittest
import urllib.parse
import zipfile

import site_view_fixture as fixture

try:
    import openpyxl
except ImportError:
    fixture.skip("python3-openpyxl is not installed")

PROGRAM, SQL = sys.argv[1], sys.argv[2]
DAY1, DAY2, DAY3 = "14-12-2026", "15-12-2026", "16-12-2026"
HEADER = ["STATION", "EMPLOYEE_ID", "NAME", "CONTACT", "TEMPERATURE", "STATUS", "TIME", "DATE"]
ADDED = ["ACKNOWLEDGED_BY", "ACKNOWLEDGED_AT", "ACKNOWLEDGEMENT_NOTE"]
ACKNOWLEDGED_AT = 1765788300  # when a supervisor dealt with door2's HIGH reading
NOTE = 'Sent home, "rechecked" at 08:20'


def picked(date):
    return "%s-%s-%s" % (date[6:], date[3:5], date[:2])


def add(door, rowid, employee_id, name, contact, time_text, date, temp="36.6°C", status="NORMAL"):
    fixture.psql(fixture.admin(),
                 "INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, "
                 "status, \"time\", \"date\") VALUES ($q$%s$q$, %d, $q$%s$q$, $q$%s$q$, $q$%s$q$, "
                 "$q$%s$q$, $q$%s$q$, '%s', '%s')"
                 % (door, rowid, employee_id, name, contact, temp, status, time_text, date))


def sheet_rows(workbook_bytes):
    book = openpyxl.load_workbook(io.BytesIO(workbook_bytes), read_only=True)
    rows = []
    for sheet in book.worksheets:
        rows += [["" if cell is None else str(cell) for cell in row]
                 for row in sheet.iter_rows(values_only=True)]
    return rows


class HeldSite:
    """An administrator's transaction holding site_records locked until it ends, so that every
    read of the table waits for it."""

    def __enter__(self):
        self.psql = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                                      fixture.admin()], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.psql.stdin.write("BEGIN;\nLOCK TABLE site_records IN ACCESS EXCLUSIVE MODE;\nSELECT 'held';\n")
        self.psql.stdin.flush()
        assert self.psql.stdout.readline().strip() == "held"
        return self

    def __exit__(self, *error):
        self.psql.communicate("ROLLBACK;\n", timeout=60)


class Search(fixture.ViewCase):
    @classmethod
    def setUpClass(cls):
        SITE.empty()
        add("door1", 1, "E-100", "Ann Example", "555-1", "09:00:00", DAY1)
        add("door2", 1, "E-200", "JOANNA Other", "555-2", "10:00:00", DAY2, "38.4°C", "HIGH")
        add("door1", 2, "E-300", "Bob", "ann@example.org", "11:00:00", DAY2)
        add("door2", 2, "GUEST", "NAME", "CONTACT", "12:00:00", DAY2)  # placeholders only
        add("door1", 3, "E-100", "Ann Example", "555-1", "09:00:00", "14-12-2025")  # outside
        super().setUpClass()

    def search(self, role, words, first=DAY1, last=DAY2, page=None):
        client = fixture.Client(self.view)
        self.assertEqual(client.sign_in(role, fixture.PASSWORDS[role]).status, 303)
        query = {"q": words, "from": picked(first), "to": picked(last)}
        if page is not None:
            query["page"] = page
        return client.request("GET", "/search?" + urllib.parse.urlencode(query))

    def hits(self, response):
        self.assertEqual(response.status, 200, response.text)
        body = response.text.decode()
        table = re.search(r'<tbody>(.*?)</tbody>', body, re.S)
        if not table:
            return []
        return [[html.unescape(re.sub(r"<[^>]+>", "", cell)) for cell in re.findall(r"<td>(.*?)</td>", row)]
                for row in re.findall(r"<tr[^>]*>(.*?)</tr>", table.group(1))]

    def test_a_reader_finds_the_words_in_any_case_at_every_door_newest_first(self):
        found = self.hits(self.search("office", "ANN"))
        self.assertEqual([(h[0], h[1], h[2], h[4]) for h in found], [
            (DAY2, "door1", "11:00:00", "Bob"),
            (DAY2, "door2", "10:00:00", "JOANNA Other"),
            (DAY1, "door1", "09:00:00", "Ann Example")])
        self.assertEqual(found[1], [DAY2, "door2", "10:00:00", "E-200", "JOANNA Other", "555-2",
                                    "38.4°C", "HIGH"])
        self.assertEqual([h[2] for h in self.hits(self.search("office", "e-1"))], ["09:00:00"])

    def test_a_door_finds_only_its_own_rows(self):
        found = self.hits(self.search("door1", "ann"))
        self.assertEqual([(h[0], h[1]) for h in found], [(DAY2, "door1"), (DAY1, "door1")])
        self.assertEqual(self.hits(self.search("door1", "joanna")), [])

    def test_each_hit_links_to_its_doors_day(self):
        body = self.search("office", "joanna").text.decode()
        link = '/door?station=door2&amp;date=%s' % picked(DAY2)
        self.assertEqual(body.count('href="%s"' % link), 2, body)  # the day and the door

    def test_placeholders_and_wildcards_find_nothing(self):
        for words in ("NAME", "contact", "guest", "%%%", "___"):
            self.assertEqual(self.hits(self.search("office", words)), [], words)

    def test_a_search_that_waits_past_its_bound_says_so_and_the_role_goes_on(self):
        with HeldSite():
            started = time.monotonic()
            body = self.search("office", "ann").text.decode()
            self.assertGreaterEqual(time.monotonic() - started, 4.9)
        self.assertIn("took too long: nearly every reading holds it", html.unescape(body))
        self.assertEqual(len(self.hits(self.search("office", "ann"))), 3)

    def test_what_cannot_be_searched_is_said_in_words(self):
        cases = [("an", DAY1, DAY2, "Give 3 to 100 characters"),
                 ("ann", "01-01-2026", "02-01-2027", "A range is at most a year (366 days)"),
                 ("ann", DAY2, DAY1, "The last day comes before the first")]
        for words, first, last, said in cases:
            response = self.search("office", words, first, last)
            self.assertEqual(response.status, 400, words)
            self.assertIn(said, response.text.decode())
        self.assertIn('id="q"', self.search("office", "").text.decode())

    def test_pages_of_hits(self):
        for i in range(60):
            add("door2", 100 + i, "P-%02d" % i, "Paged Person", "", "13:%02d:00" % i, DAY1)
        try:
            first = self.search("office", "paged person")
            self.assertEqual(len(self.hits(first)), 50)
            self.assertIn(b'id="older"', first.text)
            second = self.hits(self.search("office", "paged person", page="1"))
            self.assertEqual([h[3] for h in second], ["P-%02d" % i for i in range(9, -1, -1)])
        finally:
            fixture.psql(fixture.admin(), "DELETE FROM site_records WHERE employee_id LIKE 'P-%'")


class Downloads(fixture.ViewCase):
    @classmethod
    def setUpClass(cls):
        SITE.empty()
        add("door1", 1, "E-1", "=1+2", "+49 30 1234", "09:00:00", DAY1)
        add("door2", 1, "E-2", 'Quote "Q", comma', "line\nbreak", "08:00:00", DAY1, "38.4°C", "HIGH")
        add("door1", 2, "GUEST", "NAME", "CONTACT", "10:00:00", DAY2)
        # More than a chunk in one day, so that chunks follow each other within it.
        fixture.psql(fixture.admin(),
                     "INSERT INTO site_records (station, local_rowid, employee_id, name, contact, "
                     "temp, status, \"time\", \"date\") SELECT 'door2', 10 + i, 'B-' || i, 'Bulk', "
                     "'', '36.5°C', 'NORMAL', to_char(time '00:00' + i * interval '3 seconds', "
                     "'HH24:MI:SS'), '%s' FROM generate_series(1, 12345) i" % DAY2)
        fixture.psql(fixture.admin(),
                     "INSERT INTO site_acknowledgements (station, \"date\", \"time\", temp, status, "
                     "occurrence, acknowledged_by, acknowledged_at, note) VALUES ('door2', '%s', "
                     "'08:00:00', '38.4°C', 'HIGH', 0, 'office', to_timestamp(%d), $q$%s$q$)"
                     % (DAY1, ACKNOWLEDGED_AT, NOTE))
        super().setUpClass()

    def client(self, role="office"):
        client = fixture.Client(self.view)
        self.assertEqual(client.sign_in(role, fixture.PASSWORDS[role]).status, 303)
        return client

    def download(self, client, first, last, door="", fmt="xlsx"):
        return client.request("GET", "/range-download?" + urllib.parse.urlencode(
            {"from": picked(first), "to": picked(last), "door": door, "format": fmt}))

    def day_export(self, client, date):
        response = client.request("GET", "/download?date=" + picked(date))
        self.assertEqual(response.status, 200)
        return sheet_rows(response.text)

    def dealt_with(self):
        return ["office", time.strftime("%d-%m-%Y %H:%M:%S", time.localtime(ACKNOWLEDGED_AT)), NOTE]

    def test_a_range_is_each_days_export_one_after_another_with_acknowledgements(self):
        client = self.client()
        days = self.day_export(client, DAY1)[1:] + self.day_export(client, DAY2)[1:]
        self.assertEqual(len(days), 2 + 1 + 12345)
        expected = [HEADER + ADDED] + [row + (self.dealt_with() if row[5] == "HIGH" else ["", "", ""])
                                       for row in days]
        self.assertIn(["door2", "E-2", 'Quote "Q", comma', "line\nbreak", "38.4°C", "HIGH", "08:00:00",
                       DAY1] + self.dealt_with(), expected)
        response = self.download(client, DAY1, DAY2)
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(response.getheader("Content-Disposition"),
                         "attachment; filename=\"site_all_doors_14_12_2026_to_15_12_2026.xlsx\"; "
                         "filename*=UTF-8''site_all_doors_14_12_2026_to_15_12_2026.xlsx")
        self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(sheet_rows(response.text), expected)

    def test_the_csv_holds_the_same_cells_and_runs_no_formula(self):
        client = self.client()
        workbook = sheet_rows(self.download(client, DAY1, DAY2).text)
        response = self.download(client, DAY1, DAY2, fmt="csv")
        self.assertEqual(response.status, 200)
        self.assertTrue(response.getheader("Content-Type").startswith("text/csv"))
        self.assertIn("filename=\"site_all_doors_14_12_2026_to_15_12_2026.csv\"",
                      response.getheader("Content-Disposition"))
        text = response.text.decode("utf-8-sig")
        self.assertTrue(text.endswith("\r\n"))
        rows = list(csv.reader(io.StringIO(text, newline="")))
        guarded = [[("'" + cell) if cell[:1] in ("=", "+", "-", "@") else cell for cell in row]
                   for row in workbook]
        self.assertEqual(rows, guarded)
        self.assertIn(["door1", "E-1", "'=1+2", "'+49 30 1234", "36.6°C", "NORMAL", "09:00:00", DAY1,
                       "", "", ""], rows)
        self.assertIn(["door2", "E-2", 'Quote "Q", comma', "line\nbreak", "38.4°C", "HIGH", "08:00:00", DAY1]
                      + self.dealt_with(), rows)

    def test_one_door_and_row_level_security(self):
        reader = self.client()
        rows = sheet_rows(self.download(reader, DAY1, DAY2, door="door1").text)
        self.assertEqual([r[0] for r in rows], ["STATION", "door1", "door1"])
        door1 = self.client("door1")
        every = self.download(door1, DAY1, DAY2, fmt="csv")
        self.assertEqual({r[0] for r in csv.reader(io.StringIO(every.text.decode("utf-8-sig"), newline=""))},
                         {"STATION", "door1"})
        self.assertEqual(self.download(door1, DAY1, DAY2, door="door2").status, 404)

    def test_what_cannot_be_downloaded_is_said_in_words(self):
        client = self.client()
        cases = [(DAY1, DAY2, "door1", "pdf", 400, "Pick XLSX or CSV."),
                 ("01-01-2026", "02-01-2027", "", "xlsx", 400, "A range is at most a year"),
                 ("01-01-2020", "02-01-2020", "", "csv", 404, "No records from 01-01-2020 to 02-01-2020")]
        for first, last, door, fmt, status, said in cases:
            response = self.download(client, first, last, door, fmt)
            self.assertEqual(response.status, status, said)
            self.assertIn(said, response.text.decode())
        self.assertIn(b'action="/range-download"', client.request("GET", "/downloads").text)
        self.assertEqual(fixture.Client(self.view).request("GET", "/range-download").status, 303)

    def stalled_download(self, client, first):
        """A CSV download whose reader takes its headers and then reads nothing, so that the
        view holds it, and its slot, until it is read or the view gives up writing."""
        connection = http.client.HTTPConnection("127.0.0.1", self.view.port, timeout=60)
        connection.request("GET", "/range-download?" + urllib.parse.urlencode(
            {"from": picked(first), "to": picked(first), "format": "csv"}),
            headers={"Cookie": client.cookie})
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        return connection, response

    def test_two_downloads_a_role_and_three_in_all_are_made_at_once(self):
        # A CSV much larger than the sockets' buffers, so that an unread one stays open.
        fixture.psql(fixture.admin(),
                     "INSERT INTO site_records (station, local_rowid, employee_id, name, contact, "
                     "temp, status, \"time\", \"date\") SELECT 'door' || (1 + i %% 2), 100000 + i, "
                     "'L-' || i, 'Large day ' || repeat('x', 150), 'somebody@example.org', '36.5°C', 'NORMAL', "
                     "to_char(time '00:00' + (i / 2) * interval '1 second', 'HH24:MI:SS'), '%s' "
                     "FROM generate_series(1, 100000) i" % DAY3)
        office, door1, door2 = self.client(), self.client("door1"), self.client("door2")
        held = [self.stalled_download(office, DAY3), self.stalled_download(office, DAY3)]
        refused = self.download(office, DAY1, DAY1, fmt="csv")
        held.append(self.stalled_download(door1, DAY3))
        refused_to_another = self.download(door2, DAY1, DAY1, fmt="csv")
        whole = [len(response.read()) for connection, response in held]
        for connection, response in held:
            connection.close()
        for answer in (refused, refused_to_another):
            self.assertEqual(answer.status, 503)
            self.assertIn(b"Other downloads are being made now. Try again in a minute.", answer.text)
        self.assertGreater(min(whole), 10_000_000)
        # Each slot is given back once its download is sent.
        deadline = time.monotonic() + 60
        while self.download(door2, DAY1, DAY1, fmt="csv").status != 200:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)

    def test_kept_alive_connection_goes_on_after_a_chunked_download(self):
        client = self.client()
        self.assertEqual(self.download(client, DAY1, DAY1, fmt="csv").status, 200)
        self.assertEqual(client.request("GET", "/").status, 200)


if __name__ == "__main__":
    SITE = fixture.Site(SQL)
    fixture.ViewCase.program = PROGRAM
    unittest.main(argv=sys.argv[:1], verbosity=2)
