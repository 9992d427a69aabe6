-- The site server's part of the Meridal stations: run once, as a superuser, in the site's
-- database (psql -d site -f site-server.sql). Each station then logs in as a role of its own
-- in the group meridal_station; that role's name is the station's name in site_records.

CREATE ROLE meridal_station NOLOGIN;
CREATE ROLE meridal_reader NOLOGIN;

CREATE TABLE site_records (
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
CREATE INDEX site_records_date ON site_records ("date");

-- Stations add and correct their own rows and never delete; readers read every row.
GRANT SELECT, INSERT, UPDATE ON site_records TO meridal_station;
GRANT SELECT ON site_records TO meridal_reader;

ALTER TABLE site_records ENABLE ROW LEVEL SECURITY;
CREATE POLICY station_own_rows ON site_records FOR ALL TO meridal_station
  USING (station = current_user) WITH CHECK (station = current_user);
CREATE POLICY reader_every_row ON site_records FOR SELECT TO meridal_reader USING (true);

-- ==== The site view: live notifications and the newest rows (begin) =====================
-- Safe to run again. Adds to site_records only a trigger and an index; its rows stay as
-- they are. The notification carries no record data: LISTEN does not pass row-level
-- security, so each listener reads the new rows through its own role.
CREATE OR REPLACE FUNCTION meridal_site_records_changed() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('meridal_site_records', '');
  RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER site_records_changed AFTER INSERT OR UPDATE ON site_records
  FOR EACH STATEMENT EXECUTE FUNCTION meridal_site_records_changed();
-- Today's newest rows first.
CREATE INDEX IF NOT EXISTS site_records_date_received ON site_records ("date", received_at);
-- ==== The site view (end) ================================================================
