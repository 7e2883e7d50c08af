# Sourced by the tests of the scripts: a scratch folder that goes on exit,
# and the comparison of a run with what was expected.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect NAME STATUS OUTPUT EXPECTED_STATUS EXPECTED_OUTPUT
expect() {
  if [ "$2" != "$4" ] || [ "$3" != "$5" ]; then
    printf 'FAIL %s: status %s, output:\n%s\n--- expected status %s, output:\n%s\n' "$@"
    failed=1
  fi
}
