-- Head office's database of every site, filled by PostgreSQL's logical replication from each
-- site's publication meridal_head_office (site-server.sql, step 8). Run as a superuser in
-- head office's database (psql -d head_office -f head-office.sql), and again after every
-- upgrade: like site-server.sql it is one transaction of numbered steps, recorded in
-- head_office_schema, each applied once; a new step is appended, steps never change.
-- A site is subscribed with meridal-head-office-subscribe (docs/head-office.md).

\set ON_ERROR_STOP on
BEGIN;
DO $$ BEGIN
  IF to_regclass('head_office_schema') IS NULL THEN
    PERFORM pg_advisory_xact_lock(hashtext('meridal head office schema'));
  END IF;
END $$;

CREATE TABLE IF NOT EXISTS head_office_schema (
  version integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now()
);
LOCK TABLE head_office_schema IN EXCLUSIVE MODE;

-- Step 1: site_records as every site has it (replication matches a table by schema and
-- name, and columns by name), keyed by the site too; the sites' upserts and notifications;
-- who sees which sites.
DO $step$
DECLARE
  home text := current_schema();
  group_role text;
  trgm text;
BEGIN
  IF EXISTS (SELECT FROM head_office_schema WHERE version = 1) THEN RETURN; END IF;
  -- Roles belong to the whole cluster: another database set up at the same moment may make
  -- them first.
  FOREACH group_role IN ARRAY ARRAY['meridal_head_office', 'meridal_site_manager'] LOOP
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = group_role) THEN
      BEGIN
        EXECUTE format('CREATE ROLE %I NOLOGIN', group_role);
      EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;
      END;
    END IF;
  END LOOP;
  CREATE TABLE site_records (
    site text NOT NULL,
    station text NOT NULL,
    local_rowid bigint NOT NULL,
    employee_id text,
    name text,
    contact text,
    temp text,
    status text,
    "time" text NOT NULL,
    "date" text NOT NULL,
    received_at timestamptz NOT NULL,
    occurrence integer NOT NULL DEFAULT 0,
    at_station boolean NOT NULL DEFAULT true,
    rowid_at_station bigint,
    identity_at timestamptz,
    PRIMARY KEY (site, station, local_rowid, "date", "time")
  );
  CREATE INDEX site_records_date ON site_records ("date", "time");
  -- The site view's reads, as at a site: a day's HIGH readings, and the search's trigram
  -- indexes (the placeholders left out), by the extension's own schema.
  CREATE INDEX site_records_high ON site_records ("date", "time") WHERE status = 'HIGH';
  CREATE EXTENSION IF NOT EXISTS pg_trgm;
  trgm := (SELECT extnamespace::regnamespace::text FROM pg_extension WHERE extname = 'pg_trgm');
  EXECUTE format('CREATE INDEX site_records_employee_id_trgm ON site_records '
                 'USING gin (employee_id %s.gin_trgm_ops) WHERE employee_id <> ''GUEST''', trgm);
  EXECUTE format('CREATE INDEX site_records_name_trgm ON site_records '
                 'USING gin (name %s.gin_trgm_ops) WHERE name <> ''NAME''', trgm);
  EXECUTE format('CREATE INDEX site_records_contact_trgm ON site_records '
                 'USING gin (contact %s.gin_trgm_ops) WHERE contact <> ''CONTACT''', trgm);

  -- A row a site sends again (its stations re-send what a restored site lacks) is there
  -- already: it updates the row instead, the identity with the newer time winning as at the
  -- site, and is not inserted. The usual row, new, costs one look-up of the key, and is told
  -- to listeners here rather than by a second trigger, which would double the calls per
  -- row. Names are qualified because the apply worker's search_path is empty; a SET clause
  -- would cost a setting's save and restore on every row.
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_site_row_arrives() RETURNS trigger LANGUAGE plpgsql AS $fn$
    DECLARE
      held timestamptz;
      newer boolean;
    BEGIN
      SELECT s.identity_at INTO held FROM %1$I.site_records s
       WHERE s.site = NEW.site AND s.station = NEW.station AND s.local_rowid = NEW.local_rowid
         AND s."date" = NEW."date" AND s."time" = NEW."time";
      IF NOT FOUND THEN
        PERFORM pg_catalog.pg_notify('meridal_site_records', NEW.site);
        RETURN NEW;
      END IF;
      newer := coalesce(held IS NULL OR NEW.identity_at >= held, false);
      UPDATE %1$I.site_records s
         SET temp = NEW.temp, status = NEW.status, occurrence = NEW.occurrence,
             at_station = NEW.at_station, rowid_at_station = NEW.rowid_at_station,
             employee_id = CASE WHEN newer THEN NEW.employee_id ELSE s.employee_id END,
             name = CASE WHEN newer THEN NEW.name ELSE s.name END,
             contact = CASE WHEN newer THEN NEW.contact ELSE s.contact END,
             identity_at = CASE WHEN newer THEN NEW.identity_at ELSE s.identity_at END
       WHERE s.site = NEW.site AND s.station = NEW.station AND s.local_rowid = NEW.local_rowid
         AND s."date" = NEW."date" AND s."time" = NEW."time";
      RETURN NULL;
    END
    $fn$
  $f$, home);
  CREATE TRIGGER site_row_arrives BEFORE INSERT ON site_records
    FOR EACH ROW EXECUTE FUNCTION meridal_site_row_arrives();
  -- Replication applies rows with session_replication_role = replica: only ALWAYS fires.
  ALTER TABLE site_records ENABLE ALWAYS TRIGGER site_row_arrives;

  -- Listeners hear which site changed, and read its rows through their own role (LISTEN
  -- does not pass row-level security): a new row from site_row_arrives, a changed one from
  -- this row trigger (statement triggers do not fire from replication).
  CREATE FUNCTION meridal_site_records_changed() RETURNS trigger LANGUAGE plpgsql AS $fn$
  BEGIN
    PERFORM pg_catalog.pg_notify('meridal_site_records', NEW.site);
    RETURN NULL;
  END
  $fn$;
  CREATE TRIGGER site_records_changed AFTER UPDATE ON site_records
    FOR EACH ROW EXECUTE FUNCTION meridal_site_records_changed();
  ALTER TABLE site_records ENABLE ALWAYS TRIGGER site_records_changed;

  -- A site group: a role whose members (the group's managers) see the group's sites.
  CREATE TABLE head_office_site_groups (
    group_role name NOT NULL,
    site text NOT NULL,
    PRIMARY KEY (group_role, site)
  );
  GRANT SELECT ON head_office_site_groups TO meridal_site_manager;
  GRANT SELECT ON site_records TO meridal_head_office, meridal_site_manager;
  ALTER TABLE site_records ENABLE ROW LEVEL SECURITY;
  CREATE POLICY head_office_every_row ON site_records FOR SELECT TO meridal_head_office
    USING (true);
  -- The sites of the login's groups: membership by the login (session_user), as at the
  -- sites.
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_managed_sites() RETURNS SETOF text LANGUAGE sql STABLE AS $fn$
      SELECT g.site FROM %1$I.head_office_site_groups g
        JOIN pg_catalog.pg_roles r ON r.rolname = g.group_role
       WHERE pg_catalog.pg_has_role(session_user, r.oid, 'MEMBER')
    $fn$
  $f$, home);
  CREATE POLICY manager_group_sites ON site_records FOR SELECT TO meridal_site_manager
    USING (site IN (SELECT meridal_managed_sites()));

  -- The sites' acknowledgements of their HIGH readings, as each site keeps them; made at
  -- the sites only. A restored site sends its own again: the one here stays.
  CREATE TABLE site_acknowledgements (
    site text NOT NULL,
    station text NOT NULL,
    "date" text NOT NULL,
    "time" text NOT NULL,
    temp text NOT NULL,
    status text NOT NULL,
    occurrence integer NOT NULL,
    acknowledged_by text NOT NULL,
    acknowledged_at timestamptz NOT NULL,
    note text NOT NULL DEFAULT '',
    PRIMARY KEY (site, station, "date", "time", temp, status, occurrence)
  );
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_acknowledgement_arrives() RETURNS trigger LANGUAGE plpgsql AS $fn$
    BEGIN
      IF EXISTS (SELECT FROM %1$I.site_acknowledgements a
                  WHERE a.site = NEW.site AND a.station = NEW.station AND a."date" = NEW."date"
                    AND a."time" = NEW."time" AND a.temp = NEW.temp AND a.status = NEW.status
                    AND a.occurrence = NEW.occurrence) THEN
        RETURN NULL;
      END IF;
      PERFORM pg_catalog.pg_notify('meridal_site_records', NEW.site);
      RETURN NEW;
    END
    $fn$
  $f$, home);
  CREATE TRIGGER acknowledgement_arrives BEFORE INSERT ON site_acknowledgements
    FOR EACH ROW EXECUTE FUNCTION meridal_acknowledgement_arrives();
  ALTER TABLE site_acknowledgements ENABLE ALWAYS TRIGGER acknowledgement_arrives;
  GRANT SELECT ON site_acknowledgements TO meridal_head_office, meridal_site_manager;
  ALTER TABLE site_acknowledgements ENABLE ROW LEVEL SECURITY;
  CREATE POLICY head_office_every_acknowledgement ON site_acknowledgements FOR SELECT
    TO meridal_head_office USING (true);
  CREATE POLICY manager_group_acknowledgements ON site_acknowledgements FOR SELECT
    TO meridal_site_manager USING (site IN (SELECT meridal_managed_sites()));
  INSERT INTO head_office_schema (version) VALUES (1);
END
$step$;

-- Step 2: each site's state seen from head office, for meridal-head-office-status: its
-- subscription, apply errors, and, asked at the site through dblink over the subscription's
-- own connection, the slot's WAL and the lag.
DO $step$
DECLARE
  home text := current_schema();
BEGIN
  IF EXISTS (SELECT FROM head_office_schema WHERE version = 2) THEN RETURN; END IF;
  CREATE EXTENSION IF NOT EXISTS dblink;
  EXECUTE format($f$
    CREATE FUNCTION %1$I.meridal_head_office_status()
      RETURNS TABLE (site text, enabled boolean, receiving boolean, tables_ready boolean,
                     apply_errors bigint, sync_errors bigint, slot_wal_status text,
                     retained_wal_bytes numeric, safe_wal_bytes numeric, lag_seconds numeric,
                     site_error text)
      LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $fn$
    DECLARE
      sub record;
      at_site record;
    BEGIN
      FOR sub IN
        SELECT s.oid, s.subname, s.subenabled, s.subconninfo, s.subslotname,
               coalesce(st.apply_error_count, 0) AS apply_errors,
               coalesce(st.sync_error_count, 0) AS sync_errors,
               EXISTS (SELECT FROM pg_stat_subscription w
                        WHERE w.subid = s.oid AND w.relid IS NULL AND w.pid IS NOT NULL)
                 AS receiving,
               NOT EXISTS (SELECT FROM pg_subscription_rel r
                            WHERE r.srsubid = s.oid AND r.srsubstate <> 'r') AS ready
          FROM pg_subscription s
          LEFT JOIN pg_stat_subscription_stats st ON st.subid = s.oid
         WHERE s.subname LIKE 'meridal\_site\_%%' AND s.subdbid =
               (SELECT oid FROM pg_database WHERE datname = current_database())
         ORDER BY s.subname
      LOOP
        site := substr(sub.subname, length('meridal_site_') + 1);
        enabled := sub.subenabled;
        receiving := sub.receiving;
        tables_ready := sub.ready;
        apply_errors := sub.apply_errors;
        sync_errors := sub.sync_errors;
        slot_wal_status := NULL; retained_wal_bytes := NULL; safe_wal_bytes := NULL;
        lag_seconds := NULL; site_error := NULL;
        BEGIN
          SELECT * INTO at_site FROM %1$I.dblink(sub.subconninfo || ' connect_timeout=10',
            format('SELECT sl.wal_status, pg_wal_lsn_diff(pg_current_wal_lsn(), sl.restart_lsn), '
                   'sl.safe_wal_size, CASE WHEN sl.active THEN coalesce(extract(epoch FROM '
                   'r.replay_lag), 0) END FROM pg_replication_slots sl LEFT JOIN '
                   'pg_stat_replication r ON r.pid = sl.active_pid WHERE sl.slot_name = %%L',
                   sub.subslotname))
            AS t(wal_status text, retained numeric, safe numeric, lag numeric);
          IF FOUND THEN
            slot_wal_status := at_site.wal_status;
            retained_wal_bytes := at_site.retained;
            safe_wal_bytes := at_site.safe;
            lag_seconds := round(at_site.lag, 1);
          ELSE
            site_error := 'the site has no slot ' || sub.subslotname;
          END IF;
        EXCEPTION WHEN OTHERS THEN
          site_error := SQLERRM;
        END;
        RETURN NEXT;
      END LOOP;
    END
    $fn$
  $f$, home);
  REVOKE ALL ON FUNCTION meridal_head_office_status() FROM PUBLIC;
  INSERT INTO head_office_schema (version) VALUES (2);
END
$step$;

-- Step 3: retention by policy, as at the sites: site_records in monthly partitions
-- (monthly-partitions.sql), each end dropping its own months (meridal-upkeep). The upsert
-- trigger's look-up through the partitioned table is planned once, not for every row: a
-- plan made anew each time took some 100 µs a row.
\ir monthly-partitions.sql
DO $step$
BEGIN
  IF EXISTS (SELECT FROM head_office_schema WHERE version = 3) THEN RETURN; END IF;
  ALTER FUNCTION meridal_site_row_arrives() SET plan_cache_mode = force_generic_plan;
  PERFORM meridal_partition_when_small('site_records', 'meridal-site-partition head_office');
  INSERT INTO head_office_schema (version) VALUES (3);
END
$step$;

COMMIT;
