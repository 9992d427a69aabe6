"""Signing in to meridal-site-view: forms from other sites refused, credentials from the form
body only, failure limits that hold a guesser back but not the supervisor, and a role's
sessions that end when the administrator takes its access away.
usage: sign_in_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import concurrent.futures
import sys
import threading
import unittest

import site_view_fixture as fixture

PROGRAM, SQL = sys.argv[1], sys.argv[2]
OFFICE = fixture.PASSWORDS["office"]


def session_set(response):
    return any(c.startswith("meridal_session=") for c in response.msg.get_all("Set-Cookie") or [])


class LoginCsrf(fixture.ViewCase):
    def post_sign_in(self, client, token, headers=None):
        return client.request("POST", "/sign-in", {"role": "office", "password": OFFICE, "form_token": token},
                              headers=headers)

    def test_a_sign_in_from_another_page_is_refused(self):
        client = fixture.Client(self.view)
        token = client.form_token(client.request("GET", "/sign-in"))
        other = fixture.Client(self.view)
        other_token = other.form_token(other.request("GET", "/sign-in"))
        cases = [("a foreign Origin", token, {"Origin": "http://evil.example"}),
                 ("a sandboxed frame's", token, {"Origin": "null", "Sec-Fetch-Site": "cross-site"}),
                 ("a cross-site fetch", token, {"Origin": None, "Sec-Fetch-Site": "cross-site"}),
                 ("no token", "", {}),
                 ("another browser's token", other_token, {})]
        for what, form_token, headers in cases:
            response = self.post_sign_in(client, form_token, headers)
            self.assertEqual(response.status, 403, what)
            self.assertFalse(session_set(response), what)
            token = client.form_token(response)  # each refusal hands out a fresh form
        # Without Origin and Sec-Fetch-Site (curl, an old browser) the form's token decides.
        self.assertEqual(self.post_sign_in(client, token, {"Origin": None}).status, 303)

    def test_a_sign_out_needs_its_sessions_page(self):
        client = fixture.Client(self.view)
        self.assertEqual(client.sign_in("office", OFFICE).status, 303)
        token = client.form_token(client.request("GET", "/"))
        other = fixture.Client(self.view)
        other.sign_in("office", OFFICE)
        cases = [("no token", {}, {}),
                 ("another session's token", {"form_token": other.form_token(other.request("GET", "/"))}, {}),
                 ("a foreign Origin", {"form_token": token}, {"Origin": "http://evil.example"})]
        for what, form, headers in cases:
            response = client.request("POST", "/sign-out", form, headers)
            self.assertEqual(response.status, 403, what)
            self.assertIsNone(response.getheader("Set-Cookie"), what)
            self.assertEqual(client.request("GET", "/").status, 200, what)
        self.assertEqual(client.request("POST", "/sign-out", {"form_token": token}).status, 303)
        self.assertEqual(client.request("GET", "/").status, 303)
        self.assertEqual(other.request("GET", "/").status, 200)

    def test_credentials_only_from_the_form_body(self):
        client = fixture.Client(self.view)
        client.request("GET", "/sign-in")
        response = client.request("POST", "/sign-in?role=office&password=" + OFFICE)
        self.assertEqual(response.status, 400)
        self.assertFalse(session_set(response))
        response = client.request("POST", "/sign-in?password=" + OFFICE, {"role": "office", "password": OFFICE})
        self.assertEqual(response.status, 400)
        self.assertNotIn(OFFICE, self.view.read_log())

    def test_signing_in_again_ends_the_earlier_session(self):
        client = fixture.Client(self.view)
        client.sign_in("office", OFFICE)
        earlier = client.cookie
        self.assertEqual(client.sign_in("door1", fixture.PASSWORDS["door1"]).status, 303)
        self.assertNotEqual(client.cookie, earlier)
        self.assertIn(b"Signed in as door1", client.request("GET", "/").text)
        client.cookie = earlier
        self.assertEqual(client.request("GET", "/").status, 303)


class Limits(unittest.TestCase):
    def test_failures_of_one_address_leave_the_supervisor_in(self):
        view = fixture.View(PROGRAM, conf_lines=["trusted_proxy = 127.0.0.1"])
        try:
            a = fixture.Client(view, headers={"X-Forwarded-For": "10.0.0.1"})
            # What the client itself claims comes first; the proxy's entry is the last.
            b = fixture.Client(view, headers={"X-Forwarded-For": "10.0.0.1, 10.0.0.2"})
            for attempt in range(5):
                self.assertEqual(a.sign_in("office", "wrong-%d" % attempt).status, 401, attempt)
            self.assertEqual(a.sign_in("office", "wrong-5").status, 429)
            self.assertEqual(a.sign_in("office", OFFICE).status, 429)
            self.assertEqual(b.sign_in("office", OFFICE).status, 303)
            self.assertEqual(a.sign_in("door1", fixture.PASSWORDS["door1"]).status, 303)
            log = view.read_log()
            self.assertIn("from 10.0.0.1 refused without trying", log)
            self.assertIn('role "office" signed in from 10.0.0.2', log)
            self.assertNotIn("wrong-", log)
        finally:
            view.stop()

    def test_parallel_wrong_tries_reach_the_database_at_most_five_times(self):
        view = fixture.View(PROGRAM)
        try:
            first = fixture.Client(view)
            token = first.form_token(first.request("GET", "/sign-in"))
            # As many as one address may hold connections at once.
            tries = 60
            start = threading.Barrier(tries)

            def one_try(i):
                client = fixture.Client(view)
                client.cookies = dict(first.cookies)
                start.wait(timeout=120)
                return client.request("POST", "/sign-in",
                                      {"role": "office", "password": "wrong-%d" % i, "form_token": token}).status

            with concurrent.futures.ThreadPoolExecutor(max_workers=tries) as pool:
                statuses = list(pool.map(one_try, range(tries)))
            self.assertEqual(set(statuses) - {401, 429}, set())
            self.assertLessEqual(statuses.count(401), 5)
            self.assertGreaterEqual(statuses.count(401), 1)
            self.assertLessEqual(view.read_log().count("password authentication failed"), 5)
        finally:
            view.stop()

    def test_a_password_typed_as_the_role_is_not_logged(self):
        view = fixture.View(PROGRAM)
        try:
            client = fixture.Client(view)
            self.assertEqual(client.sign_in("Secret-Typed-Here", "x").status, 401)
            self.assertEqual(client.sign_in("office", "wrong").status, 401)
            log = view.read_log()
            self.assertNotIn("Secret-Typed-Here", log)
            self.assertNotIn('"office"', log)  # not a role that signed in here yet
            self.assertEqual(log.count("sign-in of an unknown role from 127.0.0.1 failed"), 2)
            self.assertEqual(client.sign_in("office", OFFICE).status, 303)
            client.cookies.pop("meridal_session")
            self.assertEqual(client.sign_in("office", "wrong").status, 401)
            self.assertIn('sign-in of role "office" from 127.0.0.1 failed', view.read_log())
        finally:
            view.stop()


class AccessFollowsTheAdministrator(unittest.TestCase):
    def test_nologin_ends_the_open_session(self):
        fixture.psql(fixture.admin(), "CREATE ROLE supervisor LOGIN PASSWORD 'supervisor-secret' IN ROLE meridal_reader")
        view = fixture.View(PROGRAM)
        try:
            client = fixture.Client(view)
            self.assertEqual(client.sign_in("supervisor", "supervisor-secret").status, 303)
            self.assertEqual(client.request("GET", "/").status, 200)
            fixture.psql(fixture.admin(), "ALTER ROLE supervisor NOLOGIN")
            response = client.request("GET", "/")
            self.assertEqual(response.status, 303)
            self.assertEqual(response.getheader("Location"), "/sign-in")
            self.assertIn('the sessions of role "supervisor" ended: the role may no longer log in',
                          view.read_log())
            self.assertEqual(client.sign_in("supervisor", "supervisor-secret").status, 401)
        finally:
            view.stop()

    def test_an_event_stream_of_a_role_that_lost_its_group_ends(self):
        fixture.psql(fixture.admin(), "CREATE ROLE watcher LOGIN PASSWORD 'watcher-secret' IN ROLE meridal_reader")
        view = fixture.View(PROGRAM)
        try:
            client = fixture.Client(view)
            self.assertEqual(client.sign_in("watcher", "watcher-secret").status, 303)
            fixture.psql(fixture.admin(), "REVOKE meridal_reader FROM watcher")
            client.connection.request("GET", "/events", headers={"Cookie": client.cookie})
            response = client.connection.getresponse()
            self.assertEqual(response.status, 200)
            self.assertEqual(response.readline(), b"event: signed-out\n")
            response.close()
            self.assertIn("a member of neither meridal_reader nor meridal_station", view.read_log())
        finally:
            view.stop()


if __name__ == "__main__":
    SITE = fixture.Site(SQL)
    fixture.ViewCase.program = PROGRAM
    unittest.main(argv=sys.argv[:1], verbosity=2)
