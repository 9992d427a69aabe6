-- The site server's part of the Meridal stations, run as a superuser in the site's database
-- (psql -d site -v site_name=NAME -f site-server.sql; the name only on a site without one). Each station logs in as a role of its own in the group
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
-- The site's name for head office (psql -v site_name=...), read by step 8 in this
-- transaction; only a site without its name yet needs it.
\if :{?site_name}
SELECT set_config('meridal.site_name', :'site_name', true) AS site_name_given \gset
\endif
-- Two administrators running it at once take turns: on a new site through a lock of this
-- database, then through a lock on site_schema that stations, which may only read it,
-- cannot take.
DO $$ BEGIN
  IF to_regclass('site_schema') IS NULL THEN
    PERFORM pg_advisory_xact_lock(hashtext('meridal site schema'));
  END IF;
END $$;

CREATE TABLE IF NOT EXISTS site_schema (
  version integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now()
);
LOCK TABLE site_schema IN EXCLUSIVE MODE;

-- Step 1: the group roles, the table and its row-level security. A site made before
-- site_schema existed has all of it already, so each part is made only when missing.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 1) THEN RETURN; END IF;
  -- Roles belong to the whole cluster: another site's database set up at the same moment
  -- may make them first.
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'meridal_station') THEN
    BEGIN
      CREATE ROLE meridal_station NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'meridal_reader') THEN
    BEGIN
      CREATE ROLE meridal_reader NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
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

-- Step 4: reconciliation. A reading is known by what never changes in it (its date, time,
-- temperature and status, and how many readings the station holds with the same four before
-- it), so a station whose file renumbers its rows (VACUUM, a restored file) finds each of its
-- rows again. A row the station no longer holds stays, moved out of the rowids' way. Each
-- identity carries when it was made, and the newest one stays. site_digests sums every
-- station's rows per range of 4,096 rowids, kept by triggers, so that a station compares a
-- few hundred sums with its own file instead of every row. site_stations names the one
-- station file (installation) that forwards for each door, and counts its writes, so that a
-- second file forwarding under the same login is seen and refused.
DO $step$
DECLARE
  home text := (SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
                WHERE c.oid = 'site_records'::regclass);
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 4) THEN RETURN; END IF;
  ALTER TABLE site_records
    ADD COLUMN occurrence integer NOT NULL DEFAULT 0,
    ADD COLUMN at_station boolean NOT NULL DEFAULT true,
    ADD COLUMN rowid_at_station bigint,
    ADD COLUMN identity_at timestamptz;
  -- Rows sent twice by a station whose file was replaced: numbered apart.
  UPDATE site_records s SET occurrence = d.n
    FROM (SELECT ctid, row_number() OVER (PARTITION BY station, "date", "time", temp, status
                                          ORDER BY local_rowid) - 1 AS n
          FROM site_records) d
   WHERE s.ctid = d.ctid AND d.n > 0;
  CREATE UNIQUE INDEX site_records_reading ON site_records
    (station, "date", "time", temp, status, occurrence) NULLS NOT DISTINCT;
  -- Rows the station no longer holds take rowids from here (far below any station's own).
  CREATE SEQUENCE site_records_gone_rowid AS bigint MINVALUE 1 START 1;
  GRANT USAGE ON SEQUENCE site_records_gone_rowid TO meridal_station;
  GRANT UPDATE (local_rowid, occurrence, at_station, rowid_at_station, identity_at)
    ON site_records TO meridal_station;

  -- The hash of one row as the station computes it from its own record: the first 64 bits
  -- of the MD5 of its fields, each as its length in UTF-8 bytes, ':' and its text (in bytes,
  -- so that a database of any encoding computes the same). Without a
  -- search_path of its own, so that the triggers' queries take it in (it calls only
  -- pg_catalog, which is searched first).
  EXECUTE format($f$
    CREATE FUNCTION %I.meridal_record_hash(local_rowid bigint, occurrence integer,
        "date" text, "time" text, temp text, status text, employee_id text, name text,
        contact text) RETURNS bigint
      LANGUAGE sql IMMUTABLE PARALLEL SAFE
      RETURN ('x' || left(md5(convert_to(concat_ws(',', local_rowid, occurrence,
          coalesce(octet_length(convert_to("date", 'UTF8')) || ':' || "date", 'N'),
          coalesce(octet_length(convert_to("time", 'UTF8')) || ':' || "time", 'N'),
          coalesce(octet_length(convert_to(temp, 'UTF8')) || ':' || temp, 'N'),
          coalesce(octet_length(convert_to(status, 'UTF8')) || ':' || status, 'N'),
          coalesce(octet_length(convert_to(employee_id, 'UTF8')) || ':' || employee_id, 'N'),
          coalesce(octet_length(convert_to(name, 'UTF8')) || ':' || name, 'N'),
          coalesce(octet_length(convert_to(contact, 'UTF8')) || ':' || contact, 'N')), 'UTF8')), 16))::bit(64)::bigint
  $f$, home);

  CREATE TABLE site_digests (
    station text NOT NULL,
    bucket bigint NOT NULL,  -- local_rowid >> 12
    records bigint NOT NULL,
    digest bigint NOT NULL,  -- the XOR of the rows' hashes
    PRIMARY KEY (station, bucket)
  );
  ALTER TABLE site_digests ENABLE ROW LEVEL SECURITY;
  CREATE POLICY station_own_digests ON site_digests FOR SELECT TO meridal_station
    USING (station = session_user);
  GRANT SELECT ON site_digests TO meridal_station;

  -- Each statement's rows change the sums once per range, not once per row.
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_site_digests_kept() RETURNS trigger
      LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
    BEGIN
      IF TG_OP = 'TRUNCATE' THEN
        DELETE FROM %1$I.site_digests;
      ELSIF TG_OP = 'INSERT' THEN
        %2$s (SELECT *, 1 AS n FROM new_rows) changed %3$s
      ELSIF TG_OP = 'DELETE' THEN
        %2$s (SELECT *, -1 AS n FROM old_rows) changed %3$s
      ELSE
        %2$s (SELECT *, 1 AS n FROM new_rows UNION ALL SELECT *, -1 FROM old_rows) changed %3$s
      END IF;
      RETURN NULL;
    END
    $fn$
  $f$, home,
  -- The changed rows' sums by range, added to the sums kept.
  format($f$INSERT INTO %1$I.site_digests AS d (station, bucket, records, digest)
    SELECT station, local_rowid >> 12, sum(n), bit_xor(%1$I.meridal_record_hash(local_rowid,
           occurrence, "date", "time", temp, status, employee_id, name, contact)) FROM$f$,
         home),
  $f$WHERE at_station GROUP BY 1, 2
    ON CONFLICT (station, bucket) DO UPDATE
      SET records = d.records + excluded.records, digest = d.digest # excluded.digest;$f$);
  CREATE TRIGGER site_digests_insert AFTER INSERT ON site_records
    REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT
    EXECUTE FUNCTION meridal_site_digests_kept();
  CREATE TRIGGER site_digests_update AFTER UPDATE ON site_records
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT
    EXECUTE FUNCTION meridal_site_digests_kept();
  CREATE TRIGGER site_digests_delete AFTER DELETE ON site_records
    REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT
    EXECUTE FUNCTION meridal_site_digests_kept();
  CREATE TRIGGER site_digests_truncate AFTER TRUNCATE ON site_records
    FOR EACH STATEMENT EXECUTE FUNCTION meridal_site_digests_kept();
  INSERT INTO site_digests (station, bucket, records, digest)
  SELECT station, local_rowid >> 12, count(*), bit_xor(meridal_record_hash(local_rowid,
         occurrence, "date", "time", temp, status, employee_id, name, contact))
    FROM site_records GROUP BY 1, 2;

  -- A station whose rows match its file but not the sums (rows loaded with the triggers
  -- off, say) has its own sums of one range made again from its rows.
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_digest_again(range_start bigint) RETURNS void
      LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
    BEGIN ATOMIC
      DELETE FROM %1$I.site_digests WHERE station = session_user AND bucket = range_start;
      INSERT INTO %1$I.site_digests (station, bucket, records, digest)
      SELECT station, range_start, count(*), bit_xor(%1$I.meridal_record_hash(local_rowid,
             occurrence, "date", "time", temp, status, employee_id, name, contact))
        FROM %1$I.site_records
       WHERE station = session_user AND at_station AND local_rowid >> 12 = range_start
       GROUP BY station;
    END
  $f$, home);
  REVOKE ALL ON FUNCTION meridal_digest_again(bigint) FROM PUBLIC;
  GRANT EXECUTE ON FUNCTION meridal_digest_again(bigint) TO meridal_station;

  CREATE TABLE site_stations (
    station text PRIMARY KEY,
    installation text,         -- the station file that forwards as this login; NULL: free
    host text,
    claimed_at timestamptz,
    writes bigint NOT NULL DEFAULT 0,  -- the transactions it committed
    refused_installation text,  -- the last other file that tried, and was refused
    refused_host text,
    refused_at timestamptz
  );
  ALTER TABLE site_stations ENABLE ROW LEVEL SECURITY;
  CREATE POLICY station_own_row ON site_stations FOR SELECT TO meridal_station
    USING (station = session_user);
  CREATE POLICY reader_every_station ON site_stations FOR SELECT TO meridal_reader USING (true);
  GRANT SELECT ON site_stations TO meridal_station, meridal_reader;

  -- A station file claims its login: taken when free, else refused (and noted, for the file
  -- that has it, and in the server's log). Returns the login's row as it is then.
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_door_claim(file text, file_host text)
      RETURNS SETOF %1$I.site_stations
      LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
    BEGIN
      INSERT INTO %1$I.site_stations AS s (station, installation, host, claimed_at)
      VALUES (session_user, file, file_host, now())
      ON CONFLICT (station) DO UPDATE
        SET installation = excluded.installation, host = excluded.host,
            claimed_at = CASE WHEN s.installation IS NULL THEN now() ELSE s.claimed_at END
        WHERE s.installation IS NULL OR s.installation = excluded.installation;
      UPDATE %1$I.site_stations
         SET refused_installation = file, refused_host = file_host, refused_at = now()
       WHERE station = session_user AND installation <> file;
      IF FOUND THEN
        RAISE LOG 'meridal: a second station file (installation %%, host %%) tried to forward as %%, which installation %% forwards; it was refused',
          file, file_host, session_user,
          (SELECT installation FROM %1$I.site_stations WHERE station = session_user);
      END IF;
      RETURN QUERY SELECT * FROM %1$I.site_stations WHERE station = session_user;
    END
    $fn$
  $f$, home);
  -- Counts a write of the file that has the login. Returns the count before it: the
  -- station expected it; a smaller one means the site lost writes (restored, failed over),
  -- a larger one that another copy of the same file writes too (then nothing is counted).
  -- NULL: the file no longer has the login.
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_door_write(file text, expected bigint) RETURNS bigint
      LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
    DECLARE
      before bigint;
    BEGIN
      SELECT writes INTO before FROM %1$I.site_stations
       WHERE station = session_user AND installation = file FOR UPDATE;
      IF NOT FOUND THEN RETURN NULL; END IF;
      IF before <= expected THEN
        UPDATE %1$I.site_stations SET writes = writes + 1 WHERE station = session_user;
      ELSE
        RAISE LOG 'meridal: two copies of station file %% forward as %%', file, session_user;
      END IF;
      RETURN before;
    END
    $fn$
  $f$, home);
  REVOKE ALL ON FUNCTION meridal_door_claim(text, text), meridal_door_write(text, bigint)
    FROM PUBLIC;
  GRANT EXECUTE ON FUNCTION meridal_door_claim(text, text), meridal_door_write(text, bigint)
    TO meridal_station;
  -- For the administrator, when a door's PC is replaced on purpose: the next station file to
  -- connect as this login takes it.
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_release_door(door text) RETURNS text
      LANGUAGE sql SET search_path = pg_catalog, pg_temp
    BEGIN ATOMIC
      UPDATE %1$I.site_stations
         SET installation = NULL, host = NULL, claimed_at = NULL, refused_installation = NULL,
             refused_host = NULL, refused_at = NULL
       WHERE station = door
      RETURNING door || ' is free: the next station to connect as it forwards for it';
    END
  $f$, home);
  REVOKE ALL ON FUNCTION meridal_release_door(text) FROM PUBLIC;
  INSERT INTO site_schema (version) VALUES (4);
END
$step$;

-- Step 5: the site view lists today's newest readings by their own time, not by when they
-- reached the site (a door catching up sends its morning late): an index for that order.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 5) THEN RETURN; END IF;
  CREATE INDEX IF NOT EXISTS site_records_date_time ON site_records ("date", "time");
  INSERT INTO site_schema (version) VALUES (5);
END
$step$;

-- Step 6: supervisors mark HIGH readings as dealt with. An acknowledgement is keyed by the
-- reading's identity (its station, date, time, temperature, status and occurrence), not by
-- site_records' primary key, whose local_rowid moves when a station's file renumbers its
-- rows. Who and when are the database's own (session_user, now()); a reader acknowledges
-- only a HIGH reading it can see, a door never; each new one tells the live pages. And an
-- index for a day's HIGH readings.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 6) THEN RETURN; END IF;
  CREATE TABLE site_acknowledgements (
    station text NOT NULL,
    "date" text NOT NULL,
    "time" text NOT NULL,
    temp text NOT NULL,
    status text NOT NULL CHECK (status = 'HIGH'),
    occurrence integer NOT NULL,
    acknowledged_by text NOT NULL DEFAULT session_user,
    acknowledged_at timestamptz NOT NULL DEFAULT now(),
    note text NOT NULL DEFAULT '' CHECK (char_length(note) <= 500),
    PRIMARY KEY (station, "date", "time", temp, status, occurrence)
  );
  ALTER TABLE site_acknowledgements ENABLE ROW LEVEL SECURITY;
  CREATE POLICY reader_every_acknowledgement ON site_acknowledgements FOR SELECT
    TO meridal_reader USING (true);
  CREATE POLICY station_own_acknowledgements ON site_acknowledgements FOR SELECT
    TO meridal_station USING (station = session_user);
  -- The reading is looked up through the acknowledging role's own row-level security.
  CREATE POLICY reader_acknowledges_seen ON site_acknowledgements FOR INSERT
    TO meridal_reader WITH CHECK (
      acknowledged_by = session_user
      AND NOT pg_has_role(session_user, 'meridal_station', 'MEMBER')
      AND EXISTS (SELECT FROM site_records r
                   WHERE r.station = site_acknowledgements.station
                     AND r."date" = site_acknowledgements."date"
                     AND r."time" = site_acknowledgements."time"
                     AND r.temp = site_acknowledgements.temp
                     AND r.status = site_acknowledgements.status
                     AND r.occurrence = site_acknowledgements.occurrence));
  GRANT SELECT ON site_acknowledgements TO meridal_reader, meridal_station;
  GRANT INSERT (station, "date", "time", temp, status, occurrence, note)
    ON site_acknowledgements TO meridal_reader;
  CREATE TRIGGER site_acknowledgements_changed AFTER INSERT ON site_acknowledgements
    FOR EACH STATEMENT EXECUTE FUNCTION meridal_site_records_changed();
  -- A day's HIGH readings by time, for the HIGH page and every live page's alert.
  CREATE INDEX IF NOT EXISTS site_records_high ON site_records ("date", "time") WHERE status = 'HIGH';
  INSERT INTO site_schema (version) VALUES (6);
END
$step$;

-- Step 7: the site view's search by employee ID, name or contact, as a case-insensitive
-- part of the text: trigram indexes, which ILIKE '%text%' uses (pg_trgm is a trusted
-- extension shipped with PostgreSQL). The placeholders a guest's row holds (GUEST, NAME,
-- CONTACT) are never searched, so they stay out of the indexes. The operator class is named
-- by the extension's own schema, wherever an earlier setup put it.
DO $step$
DECLARE
  trgm text;
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 7) THEN RETURN; END IF;
  CREATE EXTENSION IF NOT EXISTS pg_trgm;
  trgm := (SELECT extnamespace::regnamespace::text FROM pg_extension WHERE extname = 'pg_trgm');
  EXECUTE format('CREATE INDEX IF NOT EXISTS site_records_employee_id_trgm ON site_records '
                 'USING gin (employee_id %s.gin_trgm_ops) WHERE employee_id <> ''GUEST''', trgm);
  EXECUTE format('CREATE INDEX IF NOT EXISTS site_records_name_trgm ON site_records '
                 'USING gin (name %s.gin_trgm_ops) WHERE name <> ''NAME''', trgm);
  EXECUTE format('CREATE INDEX IF NOT EXISTS site_records_contact_trgm ON site_records '
                 'USING gin (contact %s.gin_trgm_ops) WHERE contact <> ''CONTACT''', trgm);
  INSERT INTO site_schema (version) VALUES (7);
END
$step$;

-- Step 8: head office gets every site's rows, and the acknowledgements of its HIGH
-- readings, by PostgreSQL's logical replication. Each row carries its site's name, a
-- constant default (no row is rewritten), so that rows of two sites never collide there; a
-- check keeps a station from writing another site's name. Identity Updates change no key
-- column, so head office finds a row only by the whole old row (REPLICA IDENTITY FULL); the
-- site's keys stay. The publication leaves TRUNCATE out: at head office it would empty every
-- site's rows. meridal_head_office_feed is the group of the login head office connects as:
-- it reads the two tables, and nothing else.
DO $step$
DECLARE
  given text := nullif(current_setting('meridal.site_name', true), '');
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 8) THEN RETURN; END IF;
  IF NOT EXISTS (SELECT FROM pg_attribute WHERE attrelid = 'site_records'::regclass
                 AND attname = 'site' AND NOT attisdropped)
     OR NOT EXISTS (SELECT FROM pg_attribute WHERE attrelid = 'site_acknowledgements'::regclass
                    AND attname = 'site' AND NOT attisdropped) THEN
    IF given IS NULL THEN
      RAISE EXCEPTION 'this site has no name yet: run site-server.sql with psql -v site_name=NAME'
        USING HINT = 'NAME is how head office knows the site: lower-case letters, digits and _, at most 40, starting with a letter';
    END IF;
    IF given !~ '^[a-z][a-z0-9_]{0,39}$' THEN
      RAISE EXCEPTION 'site_name %: a site''s name is lower-case letters, digits and _, at most 40, starting with a letter', given;
    END IF;
    EXECUTE format('ALTER TABLE site_records ADD COLUMN IF NOT EXISTS site text NOT NULL '
                   'DEFAULT %1$L CONSTRAINT site_records_this_site CHECK (site = %1$L)', given);
    EXECUTE format('ALTER TABLE site_acknowledgements ADD COLUMN IF NOT EXISTS site text '
                   'NOT NULL DEFAULT %1$L CONSTRAINT site_acknowledgements_this_site '
                   'CHECK (site = %1$L)', given);
  END IF;
  ALTER TABLE site_records REPLICA IDENTITY FULL;
  ALTER TABLE site_acknowledgements REPLICA IDENTITY FULL;
  IF NOT EXISTS (SELECT FROM pg_publication WHERE pubname = 'meridal_head_office') THEN
    CREATE PUBLICATION meridal_head_office FOR TABLE site_records, site_acknowledgements
      WITH (publish = 'insert, update, delete');
  END IF;
  IF NOT EXISTS (SELECT FROM pg_publication_tables WHERE pubname = 'meridal_head_office'
                 AND tablename = 'site_records') THEN
    ALTER PUBLICATION meridal_head_office ADD TABLE site_records;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_publication_tables WHERE pubname = 'meridal_head_office'
                 AND tablename = 'site_acknowledgements') THEN
    ALTER PUBLICATION meridal_head_office ADD TABLE site_acknowledgements;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'meridal_head_office_feed') THEN
    BEGIN
      CREATE ROLE meridal_head_office_feed NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
    END;
  END IF;
  GRANT SELECT ON site_records, site_acknowledgements TO meridal_head_office_feed;
  IF NOT EXISTS (SELECT FROM pg_policies WHERE tablename = 'site_records'
                 AND policyname = 'head_office_every_row') THEN
    CREATE POLICY head_office_every_row ON site_records FOR SELECT TO meridal_head_office_feed
      USING (true);
  END IF;
  IF NOT EXISTS (SELECT FROM pg_policies WHERE tablename = 'site_acknowledgements'
                 AND policyname = 'head_office_every_acknowledgement') THEN
    CREATE POLICY head_office_every_acknowledgement ON site_acknowledgements FOR SELECT
      TO meridal_head_office_feed USING (true);
  END IF;
  INSERT INTO site_schema (version) VALUES (8);
END
$step$;

-- Step 9: retention by policy. site_records becomes monthly partitions (monthly-partitions.sql),
-- so that the daily upkeep (meridal-upkeep) drops a month whole. A site of up to a million
-- rows is partitioned here; a larger one keeps its table until its administrator runs
-- meridal-site-partition at a quiet time (it holds the table locked while the rows move).
\ir monthly-partitions.sql
DO $step$
BEGIN
  IF EXISTS (SELECT FROM site_schema WHERE version = 9) THEN RETURN; END IF;
  PERFORM meridal_partition_when_small('site_records', 'meridal-site-partition');
  INSERT INTO site_schema (version) VALUES (9);
END
$step$;

-- A name given again must be the one the site has.
DO $$
DECLARE
  given text := nullif(current_setting('meridal.site_name', true), '');
  named text := (SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d
                   JOIN pg_attribute a ON a.attrelid = d.adrelid AND a.attnum = d.adnum
                  WHERE d.adrelid = 'site_records'::regclass AND a.attname = 'site');
BEGIN
  IF given IS NOT NULL AND named IS DISTINCT FROM quote_literal(given) || '::text' THEN
    RAISE EXCEPTION 'site_name %: this site is named % already', given, named;
  END IF;
END $$;

COMMIT;
