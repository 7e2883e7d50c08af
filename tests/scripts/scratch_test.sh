#!/usr/bin/env bash
# scratch_test.sh: the scratch folder of the script tests (script_test.sh)
# in the folder that ctest names: it holds the test's temporary folder and
# goes at the test's end; the one that a killed test left behind goes with
# the next test of that folder, while that of a running test stays.
. "$(dirname "$0")/script_test.sh"
build=$work/build
mkdir "$build"

# start_test NAME: a script test that makes a temporary file and names it in
# $work/NAME, then ends once the file $work/NAME.end exists (a minute at
# most); $! is the test.
start_test() {
  KESTRAVA_TEST_SCRATCH=$build bash -c '. "$0/script_test.sh"
    mktemp >"$1.made" && mv "$1.made" "$1"
    within 60 test -e "$1.end"' "$(dirname "$0")" "$work/$1" &
}

# scratch_of PID: the scratch folder of test PID, as the build folder lists it.
scratch_of() { cd "$build" && echo scratch-"$1"-*; }

start_test first
first=$!
start_test killed
killed=$!
within 60 test -e "$work/first" -a -e "$work/killed"
expect "the tests make their temporary files" $? "" 0 ""
made=$(cat "$work/first")
[[ $made == "$build/$(scratch_of "$first")/tmp/"* ]]
expect "a test's temporary file lies in its scratch folder in the build folder" $? "$made" 0 "$made"
touch "$work/first.end"
wait_within 60 "$first"
expect "the first test ends" $? "$(ls "$build")" 0 "$(scratch_of "$killed")"

kill -KILL "$killed"
wait_within 15 "$killed" 2>/dev/null
expect "a killed test leaves its scratch folder" $? "$(ls "$build")" 137 "$(scratch_of "$killed")"
start_test next
next=$!
within 60 test -e "$work/next"
expect "the next test removes the scratch folder of the killed test" $? "$(ls "$build")" 0 "$(scratch_of "$next")"
touch "$work/next.end"
wait_within 60 "$next"
expect "the next test ends" $? "$(ls "$build")" 0 ""

exit $failed
