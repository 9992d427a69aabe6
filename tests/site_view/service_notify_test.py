#!/usr/bin/env python3
"""meridal-site-view tells systemd (Type=notify) that it is ready only once it listens, and that
it stops at SIGTERM; with a notify socket that is not there it serves anyway and says so.
usage: service_notify_test.py MERIDAL_SITE_VIEW. No database: the view connects at sign-in."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

PROGRAM = sys.argv.pop(1)
WAIT = 60  # seconds; generous for a busy machine


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ServiceNotify(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.port = free_port()
        self.conf = os.path.join(self.folder.name, "view.conf")
        with open(self.conf, "w") as conf:
            conf.write(f"listen = 127.0.0.1:{self.port}\nconninfo = host=localhost dbname=site\n")

    def tearDown(self):
        self.folder.cleanup()

    def start(self, notify_socket):
        return subprocess.Popen([PROGRAM, "--config", self.conf], stderr=subprocess.PIPE,
                                text=True, env=dict(os.environ, NOTIFY_SOCKET=notify_socket))

    def test_ready_once_listening_and_stopping_at_sigterm(self):
        path = os.path.join(self.folder.name, "notify")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
            manager.bind(path)
            manager.settimeout(WAIT)
            view = self.start(path)
            try:
                self.assertEqual(manager.recv(4096), b"READY=1")
                socket.create_connection(("127.0.0.1", self.port), timeout=WAIT).close()
                view.send_signal(signal.SIGTERM)
                self.assertEqual(manager.recv(4096), b"STOPPING=1")
                self.assertEqual(view.wait(WAIT), 0)
            finally:
                view.kill()
                view.wait()
                view.stderr.close()

    def test_serves_when_the_manager_is_not_there(self):
        view = self.start(os.path.join(self.folder.name, "nowhere"))
        try:
            line = view.stderr.readline()
            self.assertIn("listening on", line)
            self.assertIn("could not tell systemd READY=1", view.stderr.readline())
            socket.create_connection(("127.0.0.1", self.port), timeout=WAIT).close()
            view.send_signal(signal.SIGTERM)
            self.assertEqual(view.wait(WAIT), 0)
        finally:
            view.kill()
            view.wait()
            view.stderr.close()


if __name__ == "__main__":
    unittest.main()
