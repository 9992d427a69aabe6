#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it: scripts/fuzz.sh SECONDS [extra libFuzzer flags]. Exits non-zero on any crash,
# leak or undefined behaviour. Needs clang and libclang-rt-14-dev (scripts/test.sh installs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="${STATION_BUILD_DIR:-$root/build}/fuzz"
mkdir -p "$out/corpus"

sources=(
  src/common/app_state.cpp src/common/date_time_text.cpp src/common/diagnostics.cpp
  src/common/noise_gate.cpp src/common/record_notifier.cpp src/common/disk_sync.cpp
  src/common/whole_file.cpp
  src/device_link/protocol.cpp src/device_link/line_framer.cpp src/device_link/pass_context.cpp
  src/device_link/reader/reader_pass.cpp
  src/device_settings/handlers/frame_handlers.cpp src/device_settings/handlers/wifi_handlers.cpp
  src/device_settings/scan_listing.cpp
  src/records/handlers/reading_handler.cpp src/records/reading_rules.cpp src/records/store.cpp
  src/records/reading_spool.cpp src/records/spool_store.cpp src/records/file_aside.cpp
  src/records/exit_reserve.cpp src/records/site_progress.cpp
  src/records/sqlite_handle.cpp src/records/record_columns.cpp
  tests/fuzz/station_line_fuzz.cpp
)
binary="$out/station_line_fuzz"
newest_source=$(cd "$root" && ls -t "${sources[@]}" $(find src -name '*.h') | head -n 1)
if [ ! -x "$binary" ] || [ "$root/$newest_source" -nt "$binary" ]; then
  (cd "$root" && clang++ -std=c++20 -g -O1 -Isrc \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    $(pkg-config --cflags spdlog) "${sources[@]}" -lsqlite3 $(pkg-config --libs spdlog) \
    -o "$binary")
fi
cp -n "$root"/tests/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
log="$out/last_run.log"
status=0
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$binary" "$out/corpus" -max_total_time="$seconds" -print_final_stats=1 -max_len=1024 \
  -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 "$@" > "$log" 2>&1 || status=$?
grep -E 'stat::|^Done|ERROR|SUMMARY|runtime error|leak' "$log" || true
[ "$status" -eq 0 ] || { tail -n 60 "$log"; echo "fuzzing failed with status $status"; }
exit "$status"
