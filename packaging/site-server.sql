-- The site server's part of the Meridal stations, run as a superuser in the site's database
-- (psql -d site -f site-server.sql). Each station logs in as a role of its own in the group
-- meridal_station; that login's name is the station's name in site_records.
--
-- Run it again after every upgrade of the stations: it brings a site made by any earlier
-- version up to date in place, keeping every row, and does nothing on a site already up to
-- date. All of it is one transaction: it is applied whole or not at all.
--
-- How the schema grows: site_schema holds the number of every step applied. A new step is
-- appended at the end, before COMMIT, as one DO block that returns at once when its number
-- is in site_schema, else makes its changes (only adding: no row or column already there is
-- changed or dropped) and inserts its number. Steps never change once released.

\set ON_ERROR_STOP on
BEGIN;
-- Two administrators running it at once take turns.
DO $$ BEGIN PERFORM pg_advisory_xact_lock(hashtext('meridal site schema')); END $$;

CREATE TABLE IF NOT EXISTS site_schema (
  version integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now()
);

-- Step 1: the group roles, the table and its row-level security. A site made before
-- site_schema existed has all of it already, so each part is made only when missing.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 1) THEN RETURN; END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'meridal_station') THEN
    CREATE ROLE meridal_station NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'meridal_reader') THEN
    CREATE ROLE meridal_reader NOLOGIN;
  END IF;
  CREATE TABLE IF NOT EXISTS site_records (
    station text NOT NULL DEFAULT current_user,
    local_rowid bigint NOT NULL,
    employee_id text,
    name text,
    contact text,
    temp text,
    status text,
    "time" text NOT NULL,
    "date" text NOT NULL,
    received_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station, local_rowid, "date", "time")
  );
  CREATE INDEX IF NOT EXISTS site_records_date ON site_records ("date");
  -- Stations add and correct their own rows and never delete; readers read every row.
  GRANT SELECT, INSERT, UPDATE ON site_records TO meridal_station;
  GRANT SELECT ON site_records TO meridal_reader;
  ALTER TABLE site_records ENABLE ROW LEVEL SECURITY;
  IF NOT EXISTS (SELECT FROM pg_policies WHERE tablename = 'site_records'
                 AND policyname = 'station_own_rows') THEN
    CREATE POLICY station_own_rows ON site_records FOR ALL TO meridal_station
      USING (station = current_user) WITH CHECK (station = current_user);
  END IF;
  IF NOT EXISTS (SELECT FROM pg_policies WHERE tablename = 'site_records'
                 AND policyname = 'reader_every_row') THEN
    CREATE POLICY reader_every_row ON site_records FOR SELECT TO meridal_reader USING (true);
  END IF;
  INSERT INTO site_schema (version) VALUES (1);
END
$step$;

-- Step 2: a row belongs to the login, not to the current role, so a station that runs
-- SET ROLE meridal_station cannot write as a station of that name. (PostgreSQL 15 cannot
-- keep a member from SET ROLE into its group.) Stations correct only the identity of a row.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 2) THEN RETURN; END IF;
  ALTER TABLE site_records ALTER COLUMN station SET DEFAULT session_user;
  ALTER POLICY station_own_rows ON site_records
    USING (station = session_user) WITH CHECK (station = session_user);
  REVOKE UPDATE ON site_records FROM meridal_station;
  GRANT UPDATE (employee_id, name, contact) ON site_records TO meridal_station;
  GRANT SELECT ON site_schema TO meridal_station, meridal_reader;
  INSERT INTO site_schema (version) VALUES (2);
END
$step$;

-- Step 3: the site view's live notifications and its index for today's newest rows. The
-- notification carries no record data: LISTEN does not pass row-level security, so each
-- listener reads the new rows through its own role.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 3) THEN RETURN; END IF;
  CREATE OR REPLACE FUNCTION meridal_site_records_changed() RETURNS trigger
    LANGUAGE plpgsql AS $fn$
  BEGIN
    PERFORM pg_notify('meridal_site_records', '');
    RETURN NULL;
  END
  $fn$;
  CREATE OR REPLACE TRIGGER site_records_changed AFTER INSERT OR UPDATE ON site_records
    FOR EACH STATEMENT EXECUTE FUNCTION meridal_site_records_changed();
  CREATE INDEX IF NOT EXISTS site_records_date_received ON site_records ("date", received_at);
  INSERT INTO site_schema (version) VALUES (3);
END
$step$;

COMMIT;
