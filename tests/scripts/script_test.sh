# Sourced by the tests of the scripts: a scratch folder, the comparison of a
# run with what was expected, and waits that end at a deadline.
#
# The scratch folder $work lies in $KESTRAVA_TEST_SCRATCH (ctest's: the
# test's build folder), else in the temporary folder, and holds the test's
# temporary folder ($TMPDIR, which Wine's servers use too). It goes on exit.
# A test killed before its clean-up, as by ctest's time-out, leaves it to the
# next test of that build folder, which removes it once its test has ended.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
failed=0

if [ -n "${KESTRAVA_TEST_SCRATCH:-}" ]; then
  own_folder "$KESTRAVA_TEST_SCRATCH" scratch work
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# expect NAME STATUS OUTPUT EXPECTED_STATUS EXPECTED_OUTPUT
expect() {
  if [ "$2" != "$4" ] || [ "$3" != "$5" ]; then
    printf 'FAIL %s: status %s, output:\n%s\n--- expected status %s, output:\n%s\n' "$@"
    failed=1
  fi
}

# within SECONDS COMMAND...: whether COMMAND succeeds within SECONDS.
within() {
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.1
  done
}

# ended PID...: whether every process PID has ended (a zombie has, though its
# parent has not collected it yet).
ended() {
  local pid
  for pid in "$@"; do
    [ -z "$(process_name "$pid")" ] || return 1
  done
}

# wait_within SECONDS PID: the status of this shell's child PID, which must
# end within SECONDS; 124, as timeout(1) gives, when it does not.
wait_within() {
  within "$1" ended "$2" || return 124
  wait "$2"
}
