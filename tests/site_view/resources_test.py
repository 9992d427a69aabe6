"""What a client cannot take from meridal-site-view: memory through endless headers or
bodies, every connection through slow headers, another role's live pages through many
streams. Memory is read from /proc.
usage: resources_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import http.client
import re
import select
import socket
import sys
import time
import unittest
import urllib.parse

import site_view_fixture as fixture

PROGRAM, SQL = sys.argv[1], sys.argv[2]
WAIT = 60


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def connect(view, source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", view.port), timeout=WAIT, source_address=(source, 0))


def send_until_closed(sock, first, piece, most):
    """Sends first, then piece again and again; returns the bytes sent when the view
    stopped taking them (it answered and closed), or most when it never did."""
    sent = 0
    try:
        sock.sendall(first)
        while sent < most:
            sock.sendall(piece)
            sent += len(piece)
    except (BrokenPipeError, ConnectionResetError):
        pass
    return sent


def answer_of(sock):
    """The status line the view sent, or '' when it closed without one."""
    data = b""
    try:
        while b"\r\n" not in data:
            more = sock.recv(4096)
            if not more:
                break
            data += more
    except (ConnectionResetError, socket.timeout):
        pass
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def sign_in(view, role, source="127.0.0.1"):
    """A session cookie for role, signed in from source as a browser would."""
    connection = http.client.HTTPConnection("127.0.0.1", view.port, timeout=WAIT, source_address=(source, 0))
    connection.request("GET", "/sign-in")
    page = connection.getresponse()
    form = {"role": role, "password": fixture.PASSWORDS[role]}
    headers = {"Content-Type": "application/x-www-form-urlencoded", "Origin": view.url}
    body = page.read().decode()
    token = re.search(r'name="form_token" value="([^"]+)"', body)
    if token:
        form["form_token"] = token.group(1)
    cookie = page.getheader("Set-Cookie")
    if cookie:
        headers["Cookie"] = cookie.split(";")[0]
    connection.request("POST", "/sign-in", urllib.parse.urlencode(form), headers)
    answer = connection.getresponse()
    answer.read()
    connection.close()
    if answer.status != 303:
        raise AssertionError("sign-in of %s answered %d" % (role, answer.status))
    return answer.getheader("Set-Cookie").split(";")[0]


def open_stream(view, cookie, source="127.0.0.1"):
    """An event stream, as (status, response); the stream lives while the response does."""
    connection = http.client.HTTPConnection("127.0.0.1", view.port, timeout=WAIT, source_address=(source, 0))
    connection.request("GET", "/events", headers={"Cookie": cookie})
    response = connection.getresponse()
    if response.status != 200:
        response.read()
        response.close()
    return response.status, response


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        SITE.empty()
        SITE.insert("door1", "36.5°C", "NORMAL")
        cls.view = fixture.View(PROGRAM)

    @classmethod
    def tearDownClass(cls):
        cls.view.stop()

    def test_endless_headers_and_bodies_are_cut_short(self):
        before = rss_mib(self.view.process.pid)
        cases = [
            ("headers", b"GET / HTTP/1.1\r\nHost: x\r\n", b"X-A: b\r\n", "431"),
            ("chunked body", b"POST /sign-in HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n\r\n", b"3ff\r\n" + b"a" * 1023 + b"\r\n", "413"),
            ("long body", b"POST /sign-in HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n\r\n",
             b"a" * 65536, "413"),
        ]
        for what, first, piece, status in cases:
            with self.subTest(what):
                socks = [connect(self.view) for _ in range(4)]
                for sock in socks:
                    sent = send_until_closed(sock, first, piece, 200 * 1024 * 1024)
                    # The kernel's buffers take some before the view says no; never 200 MiB.
                    self.assertLess(sent, 32 * 1024 * 1024, what)
                    self.assertIn(status, answer_of(sock), what)
                    sock.close()
        self.assertLess(rss_mib(self.view.process.pid) - before, 40)

    def test_slow_headers_neither_block_a_sign_in_nor_stay(self):
        # 600 clients, 60 from each of ten addresses, each sending a header byte by byte.
        slow = []
        for address in range(10):
            for _ in range(60):
                sock = connect(self.view, "127.0.0.%d" % (10 + address))
                sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                slow.append(sock)
        cookie = sign_in(self.view, "office", "127.0.0.2")
        self.assertRegex(cookie, r"^meridal_session=")
        # They go on trickling a byte a second; each is cut off at its request's deadline
        # all the same, since the deadline is for the whole request, not between bytes.
        deadline = time.monotonic() + WAIT
        while slow and time.monotonic() < deadline:
            for sock in list(slow):
                try:
                    sock.sendall(b"a")
                except (BrokenPipeError, ConnectionResetError):
                    slow.remove(sock)
                    sock.close()
            readable, _, _ = select.select(slow, [], [], 1.0)
            for sock in readable:
                try:
                    sock.recv(4096)
                except ConnectionResetError:
                    pass
                slow.remove(sock)
                sock.close()
        self.assertEqual(len(slow), 0, "slow clients still connected after %d s" % WAIT)

    def test_connections_are_capped_per_address(self):
        held = [connect(self.view, "127.0.0.3") for _ in range(64)]
        try:
            extra = connect(self.view, "127.0.0.3")
            self.assertEqual(extra.recv(1), b"")  # closed at once
            extra.close()
            other = http.client.HTTPConnection("127.0.0.1", self.view.port, timeout=WAIT,
                                               source_address=("127.0.0.4", 0))
            other.request("GET", "/sign-in")
            self.assertEqual(other.getresponse().status, 200)
            other.close()
        finally:
            for sock in held:
                sock.close()

    def test_one_sessions_streams_leave_room_for_others(self):
        door = sign_in(self.view, "door1")
        office = sign_in(self.view, "office")
        streams = [open_stream(self.view, door) for _ in range(8)]
        self.assertEqual([status for status, _ in streams], [200] * 8)
        refused, _ = open_stream(self.view, door)
        self.assertEqual(refused, 503)
        status, office_stream = open_stream(self.view, office)
        self.assertEqual(status, 200)
        office_stream.close()
        # A closed stream gives its slot back at once.
        streams.pop()[1].close()
        deadline = time.monotonic() + WAIT
        while True:
            status, again = open_stream(self.view, door)
            if status == 200 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(status, 200)
        again.close()
        for _, stream in streams:
            stream.close()


if __name__ == "__main__":
    SITE = fixture.Site(SQL)
    unittest.main(argv=sys.argv[:1], verbosity=2)
