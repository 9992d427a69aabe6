-- site_records in monthly partitions by its "date" (dd-mm-yyyy text): one partition a month,
-- named site_records_YYYY_MM and listing that month's days, and site_records_other for every
-- other date. Kept alike at a site and at head office: site-server.sql and head-office.sql
-- include this file in their transaction. The functions are replaced on every run; tables
-- change only in the scripts' numbered steps. They are the administrator's (no SECURITY
-- DEFINER), and so take the caller's search_path.
--
-- A month is dropped whole (DROP TABLE), which neither logical replication nor the
-- site's digest triggers see: each end drops its own, and the stations, which keep every
-- record, find the site's sums unchanged and send nothing again. A row of a dropped month
-- that comes again (a station compares a renumbered file) is let go by a trigger on
-- site_records_other.

-- The first day of the month of a dd-mm-yyyy text, or NULL when it is not one.
CREATE OR REPLACE FUNCTION meridal_month_of(day text) RETURNS date
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN CASE WHEN day ~ '^\d\d-(0[1-9]|1[0-2])-[1-9]\d{3}$'
              THEN to_date('01-' || substr(day, 4), 'DD-MM-YYYY') END;

CREATE OR REPLACE FUNCTION meridal_month_partition_name(parent regclass, month date)
  RETURNS text LANGUAGE sql STABLE
  RETURN (SELECT relname FROM pg_catalog.pg_class WHERE oid = parent)
         || to_char(month, '_YYYY_MM');

-- Lets go a row of a month dropped: TG_ARGV[0] is the first month kept. Names are
-- qualified, and no search_path is set, since replication's apply worker has none.
CREATE OR REPLACE FUNCTION meridal_row_of_dropped_month() RETURNS trigger
  LANGUAGE plpgsql AS $fn$
BEGIN
  IF NEW."date" ~ '^\d\d-(0[1-9]|1[0-2])-[1-9]\d{3}$'
     AND pg_catalog.to_date('01-' || pg_catalog.substr(NEW."date", 4), 'DD-MM-YYYY')
         < TG_ARGV[0]::date THEN
    RETURN NULL;
  END IF;
  RETURN NEW;
END
$fn$;

-- A partition's clones of the parent's triggers fire as the parent's do (ALWAYS at head
-- office, where replication applies the rows).
CREATE OR REPLACE FUNCTION meridal_triggers_follow(parent regclass, part regclass)
  RETURNS void LANGUAGE plpgsql AS $fn$
DECLARE
  t record;
BEGIN
  FOR t IN SELECT c.tgname, p.tgenabled FROM pg_trigger p
             JOIN pg_trigger c ON c.tgparentid = p.oid AND c.tgrelid = part
            WHERE p.tgrelid = parent AND c.tgenabled <> p.tgenabled LOOP
    EXECUTE format('ALTER TABLE %s %s TRIGGER %I', part,
                   CASE t.tgenabled WHEN 'A' THEN 'ENABLE ALWAYS' WHEN 'R' THEN 'ENABLE REPLICA'
                                    WHEN 'D' THEN 'DISABLE' ELSE 'ENABLE' END, t.tgname);
  END LOOP;
END
$fn$;

-- A new partition made like its parent: owner, replica identity and triggers.
CREATE OR REPLACE FUNCTION meridal_partition_made(parent regclass, part regclass)
  RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  EXECUTE format('ALTER TABLE %s OWNER TO %I', part,
                 (SELECT relowner::regrole::text FROM pg_class WHERE oid = parent));
  IF (SELECT relreplident FROM pg_class WHERE oid = parent) = 'f' THEN
    EXECUTE format('ALTER TABLE %s REPLICA IDENTITY FULL', part);
  END IF;
  PERFORM meridal_triggers_follow(parent, part);
END
$fn$;

-- Makes month's partition when missing. Rows of it in site_records_other move into it,
-- through the parent, so that both ends and the sums see a row go and come.
CREATE OR REPLACE FUNCTION meridal_make_month(parent regclass, month date)
  RETURNS text LANGUAGE plpgsql AS $fn$
DECLARE
  home text := (SELECT relnamespace::regnamespace::text FROM pg_class WHERE oid = parent);
  part text := meridal_month_partition_name(parent, month);
  days text[] := ARRAY(SELECT to_char(d, 'DD-MM-YYYY') FROM generate_series(
                   month, month + interval '1 month' - interval '1 day', interval '1 day') d);
  moved bigint;
BEGIN
  IF to_regclass(format('%s.%I', home, part)) IS NOT NULL THEN RETURN NULL; END IF;
  EXECUTE format('CREATE TEMPORARY TABLE meridal_moving ON COMMIT DROP AS '
                 'SELECT * FROM %s LIMIT 0', parent);
  EXECUTE format('WITH gone AS (DELETE FROM %s WHERE "date" = ANY ($1) RETURNING *) '
                 'INSERT INTO meridal_moving SELECT * FROM gone', parent) USING days;
  GET DIAGNOSTICS moved = ROW_COUNT;
  EXECUTE format('CREATE TABLE %s.%I PARTITION OF %s FOR VALUES IN (%s)', home, part, parent,
                 (SELECT string_agg(quote_literal(d), ', ') FROM unnest(days) d));
  PERFORM meridal_partition_made(parent, format('%s.%I', home, part)::regclass);
  EXECUTE format('INSERT INTO %s SELECT * FROM meridal_moving', parent);
  DROP TABLE meridal_moving;
  RETURN format('made %s for %s', part, to_char(month, 'MM-YYYY'))
         || CASE WHEN moved > 0 THEN format(' (moved %s rows into it)', moved) ELSE '' END;
END
$fn$;

-- Turns a plain site_records into a partitioned one in place, keeping its rows, columns,
-- unique keys, indexes, triggers, policies, grants, replica identity and publications, and what
-- depends on it elsewhere (a policy, a function). One transaction under an exclusive lock:
-- interrupted, it leaves the table as it was, and it is simply run again. Returns what it
-- did.
CREATE OR REPLACE FUNCTION meridal_partition_by_month(parent regclass)
  RETURNS text LANGUAGE plpgsql AS $fn$
DECLARE
  home text := (SELECT relnamespace::regnamespace::text FROM pg_class WHERE oid = parent);
  name text := (SELECT relname FROM pg_class WHERE oid = parent);
  old text := name || '_unpartitioned';
  made regclass;
  later text[] := '{}';
  def text;
  r record;
  month date;
  copied bigint;
BEGIN
  IF (SELECT relkind FROM pg_class WHERE oid = parent) = 'p' THEN
    RETURN format('%s is partitioned by month already', parent);
  END IF;
  EXECUTE format('LOCK TABLE %s IN ACCESS EXCLUSIVE MODE', parent);
  -- Everything is written out while its texts still name the table as it is. A key becomes
  -- a unique index of the same name and columns (which ON CONFLICT finds alike), since
  -- PostgreSQL 15's pg_restore --clean cannot drop a partition's primary key.
  FOR r IN SELECT i.indexrelid, ic.relname FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid
            WHERE i.indrelid = parent LOOP
    later := later || pg_get_indexdef(r.indexrelid);
    EXECUTE format('ALTER INDEX %s.%I RENAME TO %I', home, r.relname,
                   left(r.relname, 48) || '_unpartitioned');
  END LOOP;
  FOR r IN SELECT oid, tgname, tgenabled FROM pg_trigger
            WHERE tgrelid = parent AND NOT tgisinternal LOOP
    later := later || pg_get_triggerdef(r.oid);
    IF r.tgenabled <> 'O' THEN
      later := later || format('ALTER TABLE %s.%I %s TRIGGER %I', home, name,
                               CASE r.tgenabled WHEN 'A' THEN 'ENABLE ALWAYS'
                                    WHEN 'R' THEN 'ENABLE REPLICA' ELSE 'DISABLE' END,
                               r.tgname);
    END IF;
  END LOOP;
  FOR r IN SELECT * FROM pg_policies WHERE schemaname = home AND tablename = name LOOP
    later := later || format('CREATE POLICY %I ON %s.%I AS %s FOR %s TO %s%s%s', r.policyname,
      home, name, r.permissive, r.cmd,
      (SELECT string_agg(CASE WHEN role = 'public' THEN 'PUBLIC' ELSE quote_ident(role) END,
                         ', ') FROM unnest(r.roles) role),
      CASE WHEN r.qual IS NULL THEN '' ELSE ' USING (' || r.qual || ')' END,
      CASE WHEN r.with_check IS NULL THEN '' ELSE ' WITH CHECK (' || r.with_check || ')' END);
  END LOOP;
  IF (SELECT relrowsecurity FROM pg_class WHERE oid = parent) THEN
    later := later || format('ALTER TABLE %s.%I ENABLE ROW LEVEL SECURITY', home, name);
  END IF;
  IF (SELECT relforcerowsecurity FROM pg_class WHERE oid = parent) THEN
    later := later || format('ALTER TABLE %s.%I FORCE ROW LEVEL SECURITY', home, name);
  END IF;
  FOR r IN SELECT a.privilege_type, a.grantee FROM pg_class c, aclexplode(c.relacl) a
            WHERE c.oid = parent AND a.grantee <> c.relowner LOOP
    later := later || format('GRANT %s ON %s.%I TO %s', r.privilege_type, home, name,
                             CASE WHEN r.grantee = 0 THEN 'PUBLIC' ELSE r.grantee::regrole::text END);
  END LOOP;
  FOR r IN SELECT at.attname, a.privilege_type, a.grantee
             FROM pg_attribute at, aclexplode(at.attacl) a
            WHERE at.attrelid = parent AND at.attacl IS NOT NULL LOOP
    later := later || format('GRANT %s (%I) ON %s.%I TO %s', r.privilege_type, r.attname, home,
                             name,
                             CASE WHEN r.grantee = 0 THEN 'PUBLIC' ELSE r.grantee::regrole::text END);
  END LOOP;
  IF (SELECT relreplident FROM pg_class WHERE oid = parent) = 'f' THEN
    later := later || format('ALTER TABLE %s.%I REPLICA IDENTITY FULL', home, name);
  END IF;
  -- A partition is published as its parent, which head office has.
  FOR r IN SELECT p.pubname FROM pg_publication_rel pr JOIN pg_publication p ON p.oid = pr.prpubid
            WHERE pr.prrelid = parent LOOP
    later := later || format('ALTER PUBLICATION %I SET (publish_via_partition_root = true)',
                             r.pubname)
                   || format('ALTER PUBLICATION %I ADD TABLE %s.%I', r.pubname, home, name);
  END LOOP;
  -- Functions whose bodies name the table, made again for the new one.
  FOR r IN SELECT DISTINCT d.objid FROM pg_depend d
            WHERE d.classid = 'pg_proc'::regclass AND d.refobjid = parent LOOP
    later := later || pg_get_functiondef(r.objid);
  END LOOP;
  -- Other tables' policies that look into it, dropped now and made again.
  FOR r IN SELECT DISTINCT pol.polname, pol.polrelid::regclass AS on_table, ps.*
             FROM pg_depend d JOIN pg_policy pol ON pol.oid = d.objid
             JOIN pg_class c ON c.oid = pol.polrelid
             JOIN pg_policies ps ON ps.policyname = pol.polname AND ps.tablename = c.relname
                                AND ps.schemaname = c.relnamespace::regnamespace::text
            WHERE d.classid = 'pg_policy'::regclass AND d.refobjid = parent
              AND pol.polrelid <> parent LOOP
    later := later || format('CREATE POLICY %I ON %s AS %s FOR %s TO %s%s%s', r.policyname,
      r.on_table, r.permissive, r.cmd,
      (SELECT string_agg(CASE WHEN role = 'public' THEN 'PUBLIC' ELSE quote_ident(role) END,
                         ', ') FROM unnest(r.roles) role),
      CASE WHEN r.qual IS NULL THEN '' ELSE ' USING (' || r.qual || ')' END,
      CASE WHEN r.with_check IS NULL THEN '' ELSE ' WITH CHECK (' || r.with_check || ')' END);
    EXECUTE format('DROP POLICY %I ON %s', r.policyname, r.on_table);
  END LOOP;

  EXECUTE format('ALTER TABLE %s RENAME TO %I', parent, old);
  EXECUTE format('CREATE TABLE %s.%I (LIKE %s.%I INCLUDING DEFAULTS INCLUDING CONSTRAINTS '
                 'INCLUDING STORAGE INCLUDING COMMENTS) PARTITION BY LIST ("date")',
                 home, name, home, old);
  made := format('%s.%I', home, name)::regclass;
  EXECUTE format('ALTER TABLE %s OWNER TO %I', made,
                 (SELECT relowner::regrole::text FROM pg_class WHERE oid = parent));
  EXECUTE format('CREATE TABLE %s.%I PARTITION OF %s DEFAULT', home, name || '_other', made);
  FOR month IN EXECUTE format(
      'SELECT DISTINCT meridal_month_of("date") FROM %s.%I WHERE meridal_month_of("date") '
      'IS NOT NULL UNION SELECT date_trunc(''month'', current_date)::date + m * interval '
      '''1 month'' FROM generate_series(0, 2) m ORDER BY 1', home, old) LOOP
    PERFORM meridal_make_month(made, month);
  END LOOP;
  -- The rows go over before keys, indexes and triggers: faster, and counted by no trigger.
  EXECUTE format('INSERT INTO %s SELECT * FROM %s.%I', made, home, old);
  GET DIAGNOSTICS copied = ROW_COUNT;
  FOREACH def IN ARRAY later LOOP
    EXECUTE def;
  END LOOP;
  PERFORM meridal_partition_made(made, part.inhrelid::regclass)
     FROM pg_inherits part WHERE part.inhparent = made;
  EXECUTE format('DROP TABLE %s.%I', home, old);
  RETURN format('%s is partitioned by month: %s rows in %s partitions', made, copied,
                (SELECT count(*) FROM pg_inherits WHERE inhparent = made));
END
$fn$;

-- The upgrade's move to partitions: at once for a table of up to a million rows (a new one:
-- at no cost); a larger one waits for the administrator's command, since the table stays
-- locked while its rows move.
CREATE OR REPLACE FUNCTION meridal_partition_when_small(parent regclass, command text)
  RETURNS void LANGUAGE plpgsql AS $fn$
DECLARE
  held bigint;
BEGIN
  EXECUTE format('SELECT count(*) FROM (SELECT FROM %s LIMIT 1000001) r', parent) INTO held;
  IF held <= 1000000 THEN
    RAISE NOTICE '%', meridal_partition_by_month(parent);
  ELSE
    RAISE WARNING '% holds more than a million rows: partition it by month with % at a quiet '
      'time; until then the upkeep drops nothing', parent, command;
  END IF;
END
$fn$;

-- The daily upkeep: the months ahead are made, and with a retention of n months, every month
-- before the n whole months before this one is dropped, at this end only, with the
-- acknowledgements of its readings. Returns a line for each change.
CREATE OR REPLACE FUNCTION meridal_upkeep(retention_months integer)
  RETURNS SETOF text LANGUAGE plpgsql AS $fn$
DECLARE
  home text := (SELECT relnamespace::regnamespace::text FROM pg_class
                 WHERE oid = 'site_records'::regclass);
  parent regclass := format('%s.site_records', home)::regclass;
  other regclass;
  kept_from date;
  part record;
  line text;
  gone bigint;
BEGIN
  IF retention_months < 1 THEN
    RAISE EXCEPTION 'retention_months %: keep at least one month', retention_months;
  END IF;
  IF (SELECT relkind FROM pg_class WHERE oid = parent) <> 'p' THEN
    RETURN NEXT format('%s is not partitioned by month yet (meridal-site-partition does it); '
                       'nothing is dropped', parent);
    RETURN;
  END IF;
  FOR m IN 0..2 LOOP
    line := meridal_make_month(parent, (date_trunc('month', current_date)
                                        + m * interval '1 month')::date);
    IF line IS NOT NULL THEN RETURN NEXT line; END IF;
  END LOOP;
  IF retention_months IS NULL THEN RETURN; END IF;
  kept_from := (date_trunc('month', current_date) - retention_months * interval '1 month')::date;
  FOR part IN SELECT c.relname AS name, format('%s.%I', home, c.relname) AS qualified,
                     to_date(right(c.relname, 7), 'YYYY_MM') AS month
                FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid
               WHERE i.inhparent = parent AND c.relname ~ '_\d{4}_\d\d$'
                 AND to_date(right(c.relname, 7), 'YYYY_MM') < kept_from
               ORDER BY 2 LOOP
    EXECUTE format('SELECT count(*) FROM %s', part.qualified) INTO gone;
    EXECUTE format('DROP TABLE %s', part.qualified);
    line := format('dropped %s: %s rows of %s, older than %s months', part.name, gone,
                   to_char(part.month, 'MM-YYYY'), retention_months);
    RAISE LOG 'meridal: %', line;
    RETURN NEXT line;
  END LOOP;
  -- Rows of old dates that never had a month of their own (a wrong clock), straight from
  -- the partition, so that the sums keep them as a dropped month's.
  other := to_regclass(format('%s.site_records_other', home));
  EXECUTE format('DELETE FROM ONLY %s WHERE meridal_month_of("date") < $1', other)
    USING kept_from;
  GET DIAGNOSTICS gone = ROW_COUNT;
  IF gone > 0 THEN
    line := format('deleted %s rows of months before %s from %s', gone,
                   to_char(kept_from, 'MM-YYYY'), other);
    RAISE LOG 'meridal: %', line;
    RETURN NEXT line;
  END IF;
  EXECUTE format('CREATE OR REPLACE TRIGGER meridal_dropped_months BEFORE INSERT ON %s '
                 'FOR EACH ROW EXECUTE FUNCTION %s.meridal_row_of_dropped_month(%L)',
                 other, home, kept_from);
  EXECUTE format('ALTER TABLE %s ENABLE ALWAYS TRIGGER meridal_dropped_months', other);
  EXECUTE format('DELETE FROM %s.site_acknowledgements WHERE meridal_month_of("date") < $1',
                 home) USING kept_from;
  GET DIAGNOSTICS gone = ROW_COUNT;
  IF gone > 0 THEN
    line := format('deleted %s acknowledgements of readings before %s', gone,
                   to_char(kept_from, 'MM-YYYY'));
    RAISE LOG 'meridal: %', line;
    RETURN NEXT line;
  END IF;
END
$fn$;
