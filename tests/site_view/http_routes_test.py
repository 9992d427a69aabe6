"""Every route of meridal-site-view over plain HTTP and HTTPS: status codes, the security
headers, the cookie's flags, and no page without a session.
usage: http_routes_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import os
import ssl
import sys
import unittest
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
        cookie = client.cookie
        response = client.sign_out()
        self.assertEqual(response.status, 303)
        self.assertIn("Max-Age=0", response.getheader("Set-Cookie"))
        self.assertNotIn("meridal_session", client.cookies)
        client.cookie = cookie
        self.assertEqual(client.request("GET", "/").status, 303)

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
    unittest.main(argv=sys.argv[:1], verbosity=2)
