"""A site for the site view's tests: the throw-away PostgreSQL that pg_virtualenv made, set
up with the shipped SQL, doors door1 and door2, a reader office; and the view itself,
started on a free loopback port. Run under tests/site/with_site_server.sh."""
import datetime
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

# A door with readings today that has been silent this long is shown in red.
SILENT_SECONDS = 600
PASSWORDS = {"door1": "door1-secret", "door2": "door2-secret", "office": "office-secret"}


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def conninfo(user, password, database="site"):
    return "host=%s port=%s dbname=%s user=%s password=%s" % (
        os.environ["PGHOST"], os.environ["PGPORT"], database, user, password)


def admin(database="site"):
    return conninfo(os.environ["PGUSER"], os.environ["PGPASSWORD"], database)


def psql(connection, sql):
    done = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", connection,
                           "-c", sql], capture_output=True, text=True, check=True)
    return done.stdout.strip()


def today():
    return datetime.date.today().strftime("%d-%m-%Y")


def run_sql_file(database, sql_path, site_name):
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "site_name=" + site_name,
                    "-d", admin(database), "-f", sql_path], check=True, capture_output=True)


class Site:
    """The site database, made once per process."""

    def __init__(self, sql_path):
        if not os.environ.get("PGHOST") or not os.environ.get("PGPASSWORD"):
            skip("needs a server: run under tests/site/with_site_server.sh (pg_virtualenv)")
        psql(admin("postgres"), "CREATE DATABASE site")
        run_sql_file("site", sql_path, "test_site")
        for role, group in (("door1", "meridal_station"), ("door2", "meridal_station"),
                            ("office", "meridal_reader")):
            psql(admin(), "CREATE ROLE %s LOGIN PASSWORD '%s' IN ROLE %s" % (role, PASSWORDS[role], group))
        self.rowid = 0

    def insert(self, door, temp, status, name="NAME", time_text=None, date=None):
        """One record sent by a door, as its forwarder would, through its own role."""
        self.rowid += 1
        time_text = time_text or datetime.datetime.now().strftime("%H:%M:%S")
        psql(conninfo(door, PASSWORDS[door]),
             "INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, "
             "\"time\", \"date\") VALUES (%d, 'GUEST', $n$%s$n$, 'CONTACT', '%s', '%s', '%s', '%s')"
             % (self.rowid, name, temp, status, time_text, date or today()))

    def empty(self):
        psql(admin(), "TRUNCATE site_records")

    def backdate(self, seconds):
        """Every row reached the site `seconds` ago, and no listener is told: a site gone quiet."""
        psql(admin(), "SET session_replication_role = replica; "
                      "UPDATE site_records SET received_at = now() - interval '%d seconds'" % seconds)

    def stop_database(self):
        subprocess.run(["pg_ctlcluster", os.environ["PGVERSION"], "regress", "stop", "-m", "fast"],
                       check=True, capture_output=True)

    def start_database(self):
        subprocess.run(["pg_ctlcluster", os.environ["PGVERSION"], "regress", "start"], check=True,
                       capture_output=True)


class HeadOffice:
    """A head office's database beside the site's (made first, with its roles), set up with
    the shipped head-office.sql: every site's records as replication brings them, each row
    naming its site; the reader office may read every site; a subscription per site."""
    DATABASE = "head_office"

    def __init__(self, site_sql_path):
        psql(admin("postgres"), "CREATE DATABASE " + self.DATABASE)
        sql_path = os.path.join(os.path.dirname(site_sql_path), "head-office.sql")
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", admin(self.DATABASE),
                        "-f", sql_path], check=True, capture_output=True)
        psql(self.admin, "GRANT meridal_head_office TO office")
        self.rowid = 0

    @property
    def admin(self):
        return admin(self.DATABASE)

    def insert(self, site, door, temp, status, name="NAME", time_text=None):
        """A row of a site's door, as the site's publication would bring it."""
        self.rowid += 1  # one numbering for all sites, so the site's own keys never collide
        time_text = time_text or datetime.datetime.now().strftime("%H:%M:%S")
        psql(self.admin,
             "INSERT INTO site_records (site, station, local_rowid, employee_id, name, contact, temp, "
             "status, \"time\", \"date\", received_at) VALUES ($s$%s$s$, '%s', %d, 'GUEST', $n$%s$n$, "
             "'CONTACT', '%s', '%s', '%s', '%s', now())"
             % (site, door, self.rowid, name, temp, status, time_text, today()))

    def empty(self):
        psql(self.admin, "TRUNCATE site_records")

    def subscribe(self, site):
        """The site's subscription, made without reaching its publisher: a link that is down."""
        psql(self.admin, "CREATE SUBSCRIPTION meridal_site_%s CONNECTION 'host=127.0.0.1 port=1 "
                         "dbname=site' PUBLICATION meridal_site WITH (connect = false)" % site)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class View:
    """meridal-site-view on a free loopback port, with TLS when given a certificate."""

    def __init__(self, program, tls=None, arguments=(), conf_lines=(), port=None, environment=None,
                 database="site"):
        self.folder = tempfile.mkdtemp(prefix="site-view-test-")
        self.port = port or free_port()
        conf = os.path.join(self.folder, "view.conf")
        with open(conf, "w") as f:
            f.write("# a test's view\nlisten = 127.0.0.1:%d\n" % self.port)
            f.write("conninfo = host=%s port=%s dbname=%s\n" % (os.environ["PGHOST"], os.environ["PGPORT"],
                                                             database))
            if tls:
                f.write("tls_certificate = %s\ntls_key = %s\n" % tls)
            for line in conf_lines:
                f.write(line + "\n")
        self.scheme = "https" if tls else "http"
        self.log_path = os.path.join(self.folder, "view.log")
        env = dict(os.environ)
        env.pop("PGPASSWORD", None)  # the view knows no password but those people type
        env.update(environment or {})
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([program, "--config", conf, *arguments], stdout=self.log,
                                        stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 20
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the view did not start: " + self.read_log())
                time.sleep(0.05)

    @property
    def url(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.port)

    def read_log(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        code = self.process.wait(timeout=20)
        self.log.close()
        return code


class ViewCase(unittest.TestCase):
    """Tests that share one view of the program, started for their class; the test module
    sets program before it runs."""
    program = None
    database = "site"

    @classmethod
    def setUpClass(cls):
        cls.view = View(cls.program, database=cls.database)

    @classmethod
    def tearDownClass(cls):
        cls.view.stop()


class Client:
    """One browser's worth of HTTP to the view: its cookies, and the Origin of the view's own
    pages on every POST, as a browser sends it."""

    def __init__(self, view, context=None, headers=None):
        if context:
            self.connection = http.client.HTTPSConnection("127.0.0.1", view.port, context=context)
        else:
            self.connection = http.client.HTTPConnection("127.0.0.1", view.port)
        self.origin = view.url
        self.headers = dict(headers or {})
        self.cookies = {}

    @property
    def cookie(self):
        """The session cookie as "meridal_session=…", or None."""
        value = self.cookies.get("meridal_session")
        return "meridal_session=" + value if value else None

    @cookie.setter
    def cookie(self, pair):
        self.cookies.pop("meridal_session", None)
        if pair:
            name, value = pair.split("=", 1)
            self.cookies[name] = value

    def request(self, method, path, form=None, headers=None):
        sent = dict(self.headers)
        if method == "POST":
            sent["Origin"] = self.origin
        if self.cookies:
            sent["Cookie"] = "; ".join("%s=%s" % pair for pair in self.cookies.items())
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form)
            sent["Content-Type"] = "application/x-www-form-urlencoded"
        sent.update(headers or {})
        self.connection.request(method, path, body, {k: v for k, v in sent.items() if v is not None})
        response = self.connection.getresponse()
        response.text = response.read()
        for header in response.msg.get_all("Set-Cookie") or []:
            name, value = header.split(";")[0].split("=", 1)
            if "Max-Age=0" in header:
                self.cookies.pop(name, None)
            else:
                self.cookies[name] = value
        return response

    def first_event(self, path="/events"):
        """The first event of a new event stream of this session, as its name and its data."""
        stream = http.client.HTTPConnection("127.0.0.1", self.connection.port, timeout=60)
        try:
            stream.request("GET", path, headers={"Cookie": self.cookie})
            response = stream.getresponse()
            name = response.readline().decode().strip()
            data = response.readline().decode()
        finally:
            stream.close()
        return name, json.loads(data[len("data: "):])

    @staticmethod
    def form_token(page):
        """The hidden form_token of a page's form."""
        found = re.search(rb'name="form_token" value="([0-9a-f]*)"', page.text)
        return found.group(1).decode() if found else ""

    def sign_in(self, role, password, headers=None):
        """Signs in as a browser does: the sign-in page first, then its form."""
        token = self.form_token(self.request("GET", "/sign-in", headers=headers))
        return self.request("POST", "/sign-in", {"role": role, "password": password, "form_token": token},
                            headers=headers)

    def sign_out(self):
        """Signs out through the sign-out form of the Today page."""
        token = self.form_token(self.request("GET", "/"))
        return self.request("POST", "/sign-out", {"form_token": token})


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1, as (certificate, key) paths."""
    cert, key = os.path.join(folder, "view.crt"), os.path.join(folder, "view.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key
