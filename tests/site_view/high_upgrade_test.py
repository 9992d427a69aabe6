"""The site's SQL adds acknowledgements (step 6) to a site made by the steps before it, keeps
every row, and runs again without changing anything; the table's own rules hold whatever
client writes to it.
usage: high_upgrade_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import os
import subprocess
import sys
import tempfile
import unittest

import site_view_fixture as fixture

SQL = sys.argv[2]
STEP = "-- Step 6:"


def run_sql(path):
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "site_name=test_site", "-d",
                    fixture.admin(), "-f", path],
                   check=True, capture_output=True)


def as_role(role, sql):
    return fixture.psql(fixture.conninfo(role, fixture.PASSWORDS[role]), sql)


def acknowledge_as(role, values, columns="station, \"date\", \"time\", temp, status, occurrence, note"):
    """An acknowledgement written straight to the site, as a client other than the view might."""
    return subprocess.run(
        ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", fixture.conninfo(role, fixture.PASSWORDS[role]),
         "-c", "INSERT INTO site_acknowledgements (%s) VALUES (%s)" % (columns, values)],
        capture_output=True, text=True)


def picture():
    return fixture.psql(fixture.admin(),
                        "SELECT string_agg(concat_ws('|', station, local_rowid, temp, status, \"time\", "
                        "\"date\", received_at), E'\\n' ORDER BY station, local_rowid) FROM site_records")


class AcknowledgementsStep(unittest.TestCase):
    def test_step_6_comes_on_an_earlier_site_and_the_script_runs_again(self):
        if not os.environ.get("PGHOST") or not os.environ.get("PGPASSWORD"):
            fixture.skip("needs a server: run under tests/site/with_site_server.sh (pg_virtualenv)")
        with open(SQL) as f:
            whole = f.read()
        self.assertIn(STEP, whole)
        with tempfile.NamedTemporaryFile("w", suffix=".sql") as earlier:
            earlier.write(whole[:whole.index(STEP)] + "COMMIT;\n")
            earlier.flush()
            fixture.psql(fixture.admin("postgres"), "CREATE DATABASE site")
            run_sql(earlier.name)
        self.assertEqual(fixture.psql(fixture.admin(), "SELECT max(version) FROM site_schema"), "5")
        self.assertEqual(fixture.psql(fixture.admin(), "SELECT to_regclass('site_acknowledgements')"), "")
        for role, group in (("door1", "meridal_station"), ("door2", "meridal_station"),
                            ("office", "meridal_reader")):
            fixture.psql(fixture.admin(), "CREATE ROLE %s LOGIN PASSWORD '%s' IN ROLE %s"
                         % (role, fixture.PASSWORDS[role], group))
        for door in ("door1", "door2"):
            as_role(door, "INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, "
                          "status, \"time\", \"date\") VALUES (1, 'GUEST', 'NAME', 'CONTACT', '38.4°C', "
                          "'HIGH', '09:00:00', '16-12-2026'), (2, 'GUEST', 'NAME', 'CONTACT', '36.4°C', "
                          "'NORMAL', '09:01:00', '16-12-2026')")
        before = picture()

        run_sql(SQL)
        self.assertEqual(picture(), before)
        self.assertEqual(fixture.psql(fixture.admin(), "SELECT string_agg(version::text, ',' ORDER BY version) "
                                                       "FROM site_schema"), "1,2,3,4,5,6,7,8,9")
        self.assertEqual(fixture.psql(fixture.admin(), "SELECT relrowsecurity FROM pg_class "
                                                       "WHERE oid = 'site_acknowledgements'::regclass"), "t")
        reading = "'%s', '16-12-2026', '09:00:00', '38.4°C', 'HIGH', 0, '%s'"
        stored = acknowledge_as("office", reading % ("door1", "called the nurse"))
        self.assertEqual(stored.returncode, 0, stored.stderr)
        for case, role, values, columns, refusal in (
                ("a door", "door2", reading % ("door2", ""), None, "permission denied"),
                ("a reading that is not there", "office",
                 "'door2', '16-12-2026', '09:00:01', '38.4°C', 'HIGH', 0, ''", None, "row-level security"),
                ("a reading that is not HIGH", "office",
                 "'door2', '16-12-2026', '09:01:00', '36.4°C', 'NORMAL', 0, ''", None, "check constraint"),
                ("in another role's name", "office", reading % ("door2", "") + ", 'door1'",
                 "station, \"date\", \"time\", temp, status, occurrence, note, acknowledged_by",
                 "permission denied"),
                ("a note too long", "office", reading % ("door2", "n" * 501), None, "check constraint")):
            with self.subTest(case):
                refused = acknowledge_as(role, values, *([columns] if columns else []))
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn(refusal, refused.stderr)
        self.assertEqual(fixture.psql(fixture.admin(), "SELECT concat_ws('|', station, acknowledged_by, note, "
                                                       "acknowledged_at > now() - interval '5 minutes') "
                                                       "FROM site_acknowledgements"), "door1|office|called the nurse|t")
        # A door reads the acknowledgements of its own readings only.
        self.assertEqual(as_role("door1", "SELECT count(*) FROM site_acknowledgements"), "1")
        self.assertEqual(as_role("door2", "SELECT count(*) FROM site_acknowledgements"), "0")

        run_sql(SQL)
        self.assertEqual(picture(), before)
        self.assertEqual(fixture.psql(fixture.admin(), "SELECT count(*) FROM site_schema"), "9")
        self.assertEqual(fixture.psql(fixture.admin(), "SELECT count(*) FROM site_acknowledgements"), "1")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
