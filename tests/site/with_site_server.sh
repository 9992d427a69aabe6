#!/usr/bin/env bash
# Runs a test against a throw-away PostgreSQL 15 cluster (Debian's pg_virtualenv), as root
# or as an ordinary user; skips when pg_virtualenv is not installed.
if ! command -v pg_virtualenv >/dev/null 2>&1; then
  echo "skipped: pg_virtualenv is missing (apt-get install postgresql-15 postgresql-common)"
  exit 77
fi
# -t: a cluster of its own in a temporary folder even as root, beside any other.
exec pg_virtualenv -t -v 15 "$@"
