#!/usr/bin/env bash
# run_fuzz.sh TARGET SEEDS SECONDS: fuzzes from a copy of the committed seeds,
# so the run never changes them. KESTRAVA_FUZZ_SECONDS in the environment
# overrides SECONDS (a long run: KESTRAVA_FUZZ_SECONDS=600 ctest --preset fuzz -j8).
set -euo pipefail
seconds=${KESTRAVA_FUZZ_SECONDS:-$3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$2"/. "$work"/
"$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>&1 | tail -n 20
exit "${PIPESTATUS[0]}"
