"""Every route of meridal-site-view over plain HTTP and HTTPS: status codes, the security
headers, the cookie's flags, and no page without a session.
usage: http_routes_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import os
import re
import ssl
import sys
import unittest
import time
import zipfile
import io

import site_view_fixture as fixture

PROGRAM, SQL = sys.argv[1], sys.argv[2]
PAGES = ["/", "/day", "/day?date=2020-01-02", "/door?station=door1", "/download"]


class Routes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = SITE
        cls.site.empty()
        cls.site.insert("door1", "36.5°C", "NORMAL")
        cls.site.insert("door2", "38.6°C", "HIGH", name="<b>Bold</b>")
        cls.view = fixture.View(PROGRAM)

    @classmethod
    def tearDownClass(cls):
        cls.view.stop()

    def assert_safe_headers(self, response, tls=False):
        policy = response.getheader("Content-Security-Policy") or ""
        self.assertIn("script-src 'self'", policy)
        self.assertNotIn("unsafe-inline", policy)
        self.assertIn("default-src 'none'", policy)
        self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(response.getheader("Referrer-Policy"), "no-referrer")
        self.assertEqual(response.getheader("Strict-Transport-Security") is not None, tls)

    def test_no_page_without_a_session(self):
        client = fixture.Client(self.view)
        for path in PAGES:
            response = client.request("GET", path)
            self.assertEqual(response.status, 303, path)
            self.assertEqual(response.getheader("Location"), "/sign-in", path)
            self.assertNotIn(b"door1", response.text, path)
            self.assert_safe_headers(response)
        events = client.request("GET", "/events")
        self.assertEqual(events.status, 401)
        self.assert_safe_headers(events)
        self.assertEqual(client.request("GET", "/alive").status, 401)
        client.cookie = "meridal_session=" + "0" * 64
        self.assertEqual(client.request("GET", "/").status, 303)

    def test_sign_in_page_assets_and_unknown_paths(self):
        client = fixture.Client(self.view)
        cases = [("/sign-in", 200, "text/html"), ("/static/site-view.css", 200, "text/css"),
                 ("/static/bands.css", 200, "text/css"), ("/static/today.js", 200, "text/javascript"),
                 ("/static/nothing.js", 404, "text/plain"), ("/nowhere", 404, "text/plain")]
        for path, status, kind in cases:
            response = client.request("GET", path)
            self.assertEqual(response.status, status, path)
            self.assertTrue(response.getheader("Content-Type").startswith(kind), path)
            self.assert_safe_headers(response)
        self.assertIn(b".band-high { background: #ff0000; color: white; }",
                      client.request("GET", "/static/bands.css").text)

    def test_session_cookie_and_every_page(self):
        client = fixture.Client(self.view)
        response = client.sign_in("office", fixture.PASSWORDS["office"])
        self.assertEqual(response.status, 303)
        self.assertEqual(response.getheader("Location"), "/")
        session = [c for c in response.msg.get_all("Set-Cookie") if c.startswith("meridal_session=")]
        flags = [part.strip() for part in session[0].split(";")]
        self.assertRegex(flags[0], r"^meridal_session=[0-9a-f]{64}$")
        for flag in ("HttpOnly", "Secure", "SameSite=Strict", "Path=/"):
            self.assertIn(flag, flags)
        self.assert_safe_headers(response)
        for path in PAGES:
            page = client.request("GET", path)
            self.assert_safe_headers(page)
            if path == "/download" or path.startswith("/day?date=2020"):
                continue
            self.assertEqual(page.status, 200, path)
            self.assertEqual(page.getheader("Content-Type"), "text/html; charset=utf-8")
            self.assertNotIn(b"<script>", page.text)
            self.assertNotIn(b" style=", page.text)
        today = client.request("GET", "/").text
        self.assertIn(b"&lt;b&gt;Bold&lt;/b&gt;", today)
        self.assertIn(b"1 HIGH reading today", today)
        self.assertEqual(client.request("GET", "/day?date=2020-01-02").status, 200)
        for bad in ("/day?date=2020-02-30", "/day?date=02-01-2020", "/door?station=door1&page=x"):
            self.assertEqual(client.request("GET", bad).status, 400, bad)
        self.assertEqual(client.request("GET", "/download?date=2020-01-02").status, 404)

    def test_download_is_the_site_export(self):
        client = fixture.Client(self.view)
        client.sign_in("office", fixture.PASSWORDS["office"])
        response = client.request("GET", "/download")
        self.assertEqual(response.status, 200)
        name = fixture.today().replace("-", "_") + ".xlsx"
        self.assertEqual(response.getheader("Content-Disposition"), 'attachment; filename="%s"' % name)
        with zipfile.ZipFile(io.BytesIO(response.text)) as workbook:
            strings = workbook.read("xl/worksheets/sheet1.xml").decode()
        for text in ("STATION", "door1", "door2", "38.6°C", "&lt;b&gt;Bold&lt;/b&gt;"):
            self.assertIn(text, strings)

    def test_events_stream_today(self):
        client = fixture.Client(self.view)
        client.sign_in("door1", fixture.PASSWORDS["door1"])
        client.connection.request("GET", "/events", headers={"Cookie": client.cookie})
        response = client.connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "text/event-stream")
        self.assert_safe_headers(response)
        self.assertEqual(response.readline(), b"event: today\n")
        data = response.readline()
        self.assertIn(b'"station":"door1"', data)
        self.assertNotIn(b"door2", data)  # the door's own role reads its own rows only
        response.close()

    def test_sign_out_ends_the_session(self):
        client = fixture.Client(self.view)
        client.sign_in("office", fixture.PASSWORDS["office"])
        alive = client.request("GET", "/alive")
        self.assertEqual((alive.status, alive.text), (204, b""))
        cookie = client.cookie
        response = client.sign_out()
        self.assertEqual(response.status, 303)
        self.assertIn("Max-Age=0", response.getheader("Set-Cookie"))
        self.assertNotIn("meridal_session", client.cookies)
        client.cookie = cookie
        self.assertEqual(client.request("GET", "/").status, 303)
        self.assertEqual(client.request("GET", "/alive").status, 401)

    def test_asking_whether_a_session_lives_does_not_keep_it(self):
        short = fixture.View(PROGRAM, arguments=("--session-idle", "2"))
        try:
            client = fixture.Client(short)
            self.assertEqual(client.sign_in("office", fixture.PASSWORDS["office"]).status, 303)
            deadline = time.monotonic() + 30
            while client.request("GET", "/alive").status == 204:
                self.assertLess(time.monotonic(), deadline, "asking kept the session alive")
                time.sleep(0.2)
            self.assertEqual(client.request("GET", "/alive").status, 401)
            self.assertEqual(client.request("GET", "/").status, 303)
        finally:
            short.stop()

    def test_sign_in_refusals(self):
        client = fixture.Client(self.view)
        cases = [({"role": "office", "password": "wrong"}, 401),
                 ({"role": "office", "password": ""}, 400),
                 ({"role": "", "password": "x"}, 400),
                 ({"role": "x" * 64, "password": "x"}, 400),
                 ({"role": fixture.os.environ["PGUSER"], "password": fixture.os.environ["PGPASSWORD"]}, 401)]
        for form, status in cases:
            response = client.sign_in(form["role"], form["password"])
            self.assertEqual(response.status, status, form["role"][:10])
            self.assertNotIn("meridal_session", response.getheader("Set-Cookie"))
        log = self.view.read_log()
        self.assertIn("passes row-level security", log)  # a superuser does not sign in here
        self.assertNotIn(fixture.os.environ["PGPASSWORD"], log)


class TruePages(fixture.ViewCase):
    """What the pages say holds whatever the doors sent and however long the site was quiet."""

    def setUp(self):
        SITE.empty()
        self.client = fixture.Client(self.view)
        self.client.connection.timeout = 60  # an endless page fails, not hangs
        self.assertEqual(self.client.sign_in("office", fixture.PASSWORDS["office"]).status, 303)

    def test_heard_from_is_the_true_age_after_the_site_went_quiet(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        # Quiet for 3 s short of the silent limit, and nothing tells the view anything changed.
        SITE.backdate(fixture.SILENT_SECONDS - 3)
        name, state = self.client.first_event()
        self.assertEqual(name, "event: today")
        self.assertGreaterEqual(state["doors"][0]["heard"], fixture.SILENT_SECONDS - 3)
        # Time passes with nothing new: a new stream's first event says so.
        deadline = time.monotonic() + 30
        while state["doors"][0]["heard"] < fixture.SILENT_SECONDS:
            self.assertLess(time.monotonic(), deadline, "the age stands still at %d s" % state["doors"][0]["heard"])
            time.sleep(0.5)
            _, state = self.client.first_event()
        self.assertLess(state["doors"][0]["heard"], fixture.SILENT_SECONDS + 60)
        page = self.client.request("GET", "/").text.decode()
        heard = re.search(r'<div class="heard( silent)?" data-heard="(\d+)">([^<]*)</div>', page)
        self.assertIsNotNone(heard, page)
        self.assertEqual(heard.group(1), " silent")
        self.assertGreaterEqual(int(heard.group(2)), fixture.SILENT_SECONDS)
        self.assertEqual(heard.group(3), "No records for 10 min")

    def test_a_door_that_sets_its_own_arrival_time_breaks_no_page(self):
        for received_at, heard in (("-infinity", "Last heard from 11574 days ago"),
                                   ("infinity", "Heard from just now"),
                                   ("4713-01-01 BC", "Last heard from 11574 days ago")):
            SITE.empty()
            fixture.psql(fixture.conninfo("door1", fixture.PASSWORDS["door1"]),
                         "INSERT INTO site_records (local_rowid, temp, status, \"time\", \"date\", "
                         "received_at) VALUES (1, '36.5°C', 'NORMAL', '08:00:00', '%s', '%s')"
                         % (fixture.today(), received_at))
            page = self.client.request("GET", "/")
            self.assertEqual(page.status, 200, received_at)
            self.assertIn(">" + heard + "</div>", page.text.decode(), received_at)
            self.assertEqual(self.client.first_event()[0], "event: today", received_at)

    def test_absurd_temperatures_leave_the_day_chart_small_and_say_so(self):
        day = "02-01-2026"
        for temp in ("36.5°C", "1e300°C", "200000°C", "-1e300°C", "1e308°F", "nan°C", "inf°C",
                     "-inf°F", "1e999°C"):
            SITE.insert("door1", temp, "HIGH", time_text="08:00:00", date=day)
        started = time.monotonic()
        response = self.client.request("GET", "/day?date=2026-01-02")
        took = time.monotonic() - started
        self.assertEqual(response.status, 200)
        self.assertLess(len(response.text), 100_000)
        self.assertLess(took, 20)  # the bound of a busy machine under the sanitizers
        page = response.text.decode()
        self.assertIn("4 readings outside 20–45 °C (68–113 °F) are not drawn. 4 readings whose "
                      "temperature, status or time cannot be read are not drawn.", page)
        self.assertEqual(page.count("<circle"), 1)
        self.assertIn("<td>9</td>", page)  # the table counts every reading

    def test_no_control_character_reaches_a_page(self):
        for station in ("%00", "%01door", "%1B%5B31m", "%7F", "%C2%85", "a%0Db%0Ac%09"):
            response = self.client.request("GET", "/door?station=" + station)
            self.assertEqual(response.status, 200, station)
            controls = re.findall(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]|\xc2[\x80-\x9f]", response.text)
            self.assertEqual(controls, [], station)
        title = self.client.request("GET", "/door?station=%00").text.decode()
        self.assertIn("<title>\ufffd, " + fixture.today(), title)

    def test_newest_readings_are_in_the_order_they_were_taken(self):
        SITE.insert("door1", "36.5°C", "NORMAL", time_text="18:40:00")
        SITE.insert("door2", "36.6°C", "NORMAL", time_text="07:00:00")  # a door catching up
        SITE.insert("door2", "36.7°C", "NORMAL", time_text="07:00:01")
        SITE.insert("door1", "36.8°C", "NORMAL", time_text="18:40:00")  # the same second, later
        expected = [("door1", "18:40:00", "36.8°C"), ("door1", "18:40:00", "36.5°C"),
                    ("door2", "07:00:01", "36.7°C"), ("door2", "07:00:00", "36.6°C")]
        page = self.client.request("GET", "/").text.decode()
        rows = re.findall(r"<tr class=\"band-normal\"><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td>", page)
        self.assertEqual(rows, expected)
        _, state = self.client.first_event()
        self.assertEqual([(r["station"], r["time"], r["temp"]) for r in state["rows"]], expected)


class OverTls(unittest.TestCase):
    def test_https_carries_strict_transport_security(self):
        folder = fixture.tempfile.mkdtemp(prefix="site-view-tls-")
        view = fixture.View(PROGRAM, tls=fixture.make_certificate(folder))
        try:
            context = ssl.create_default_context(cafile=os.path.join(folder, "view.crt"))
            client = fixture.Client(view, context)
            for path in ("/sign-in", "/"):
                response = client.request("GET", path)
                self.assertEqual(response.getheader("Strict-Transport-Security"), "max-age=31536000")
            self.assertEqual(client.sign_in("office", fixture.PASSWORDS["office"]).status, 303)
            self.assertEqual(client.request("GET", "/").status, 200)
            self.assert_only_forward_secret_suites(view, folder)
        finally:
            self.assertEqual(view.stop(), 0)

    def assert_only_forward_secret_suites(self, view, folder):
        def handshake(version, ciphers):
            context = ssl.create_default_context(cafile=os.path.join(folder, "view.crt"))
            context.minimum_version = context.maximum_version = version
            if ciphers:
                context.set_ciphers(ciphers)
            with fixture.socket.create_connection(("127.0.0.1", view.port), timeout=20) as raw:
                try:
                    with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                        return tls.cipher()[0]
                except ssl.SSLError:
                    return None
        tls12 = ssl.TLSVersion.TLSv1_2
        self.assertIsNotNone(handshake(ssl.TLSVersion.TLSv1_3, None))
        self.assertIn(handshake(tls12, "ECDHE-RSA-AES128-GCM-SHA256"), ("ECDHE-RSA-AES128-GCM-SHA256",))
        for refused in ("AES128-GCM-SHA256", "AES128-SHA", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384"):
            self.assertIsNone(handshake(tls12, refused), refused)

    def test_plain_http_is_for_loopback_only(self):
        folder = fixture.tempfile.mkdtemp(prefix="site-view-conf-")
        conf = os.path.join(folder, "view.conf")
        with open(conf, "w") as f:
            f.write("listen = 0.0.0.0:8443\nconninfo = dbname=site\n")
        done = fixture.subprocess.run([PROGRAM, "--config", conf], capture_output=True, text=True,
                                      timeout=20)
        self.assertEqual(done.returncode, 2)
        self.assertIn("needs tls_certificate and tls_key", done.stderr)


if __name__ == "__main__":
    SITE = fixture.Site(SQL)
    fixture.ViewCase.program = PROGRAM
    unittest.main(argv=sys.argv[:1], verbosity=2)
