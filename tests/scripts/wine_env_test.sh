#!/usr/bin/env bash
# wine_env_test.sh SCRIPTS SLEEPER GTEST_SLEEPER: the Wine scripts on a prefix
# of their own: how they find the prefix's wineserver, runs that share the
# prefix, the prefix's clean-up and the end of a run that keeps its server,
# how a test program's end is judged, and what a run killed with KILL
# leaves behind. SLEEPER is a Windows program that sleeps for the seconds of
# its first argument; GTEST_SLEEPER a GoogleTest program that sleeps, or
# waits for a file, then ends as its second argument says. No check depends
# on how long the machine takes: a program that must still run when a check
# looks runs until the test ends it, and what must end does so within a bound.
. "$(dirname "$0")/script_test.sh"
scripts=$1 sleeper=$2 gtest_sleeper=$3
. "$scripts/wine-env.sh"
# Each run starts its own Xvfb.
unset DISPLAY
prefix=$work/prefix
# Each run names itself by two last arguments, which the programs ignore.
tag=$(basename "$work")
# The runs end with the test, even one killed with KILL.
runs=()
finish() {
  local run folder
  for run in "${runs[@]}"; do kill -TERM "$run" 2>/dev/null; done
  within 30 ended "${runs[@]}"
  for folder in "$work/bare" "$prefix"; do WINEPREFIX=$folder wineserver -k 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT

# programs NAME: the Windows processes of the run NAME (Wine shows them with
# the command line they were given).
programs() {
  local proc words i
  for proc in /proc/[0-9]*; do
    mapfile -d '' words 2>/dev/null <"$proc/cmdline" || continue
    [[ ${words[0]:-} == *.exe ]] || continue
    for ((i = 1; i + 1 < ${#words[@]}; i++)); do
      if [ "${words[i]}" = "$tag" ] && [ "${words[i + 1]}" = "$1" ]; then
        echo "${proc#/proc/}"
        break
      fi
    done
  done
}

sleeping() { [ -n "$(programs "$1")" ]; }

# report_folder NAME: the folder that wine-exec made for the test report of
# the program of run NAME.
report_folder() {
  local pid words word
  for pid in $(programs "$1"); do
    mapfile -d '' words 2>/dev/null <"/proc/$pid/cmdline"
    for word in "${words[@]}"; do
      [[ $word == --gtest_output=xml:Z:* ]] || continue
      word=${word#--gtest_output=xml:Z:}
      echo "${word%/*}"
      return
    done
  done
}

# start_run NAME: wine-exec runs the sleeper until the test ends it; $! is the
# run.
start_run() {
  setpriv --pdeathsig TERM "$scripts/wine-exec" "$prefix" "$sleeper" 600 "$tag" "$1" </dev/null >/dev/null 2>&1 &
  runs+=("$!")
}

# start_test NAME SECONDS|FILE OUTCOME: wine-exec runs the GoogleTest sleeper
# as ctest runs a test, for SECONDS or until the Windows path FILE exists;
# $! is the run, its error output goes to $work/NAME.
start_test() {
  setpriv --pdeathsig TERM "$scripts/wine-exec" "$prefix" --gtest "$gtest_sleeper" "$2" "$3" "$tag" "$1" \
    </dev/null >/dev/null 2>"$work/$1" &
  runs+=("$!")
}

# start_owner NAME: a run that keeps a wineserver for the prefix from its
# start to its end, as scripts/test and the program benchmark (with set -e)
# do, and runs a test whose tray icon has Wine start its explorer on the
# run's display; the run prints that display, and ends by itself once the
# file $work/NAME.end exists. $! is the run, its output goes to $work/NAME.
start_owner() {
  setpriv --pdeathsig TERM bash -c 'set -euo pipefail
    . "$0/wine-env.sh"
    cleanup_on_exit
    start_xvfb || exit 1
    start_wineserver "$1"
    start_owned "$0/wine-exec" "$1" --gtest "$2" 600 tray "$3" "$4"
    echo "$DISPLAY"
    tries=6000
    until [ -e "$5" ] || ((--tries == 0)); do sleep 0.1; done' \
    "$scripts" "$prefix" "$gtest_sleeper" "$tag" "$1" "$work/$1.end" </dev/null >"$work/$1" 2>&1 &
  runs+=("$!")
}

# holders FILE: the processes that have FILE open.
holders() { find /proc/[0-9]*/fd -lname "$1" 2>/dev/null | cut -d/ -f3 | sort -u; }
unheld() { [ -z "$(holders "$1")" ]; }

# descendants PID: PID and every process below it.
descendants() {
  local stat stat_fields
  echo "$1"
  for stat in /proc/[0-9]*/stat; do
    read_stat "$stat" || continue
    [ "${stat_fields[1]}" = "$1" ] && descendants "${stat//[^0-9]/}"
  done
}

no_server() { ! wineserver_running "$1"; }

# A server of its own in an empty folder: no prefix needs creating for it.
mkdir -p "$work/bare"
wineserver_running "$work/bare"
expect "no server before it starts" $? "" 1 ""
WINEPREFIX=$work/bare wineserver -p
wineserver_running "$work/bare"
expect "the running server is found" $? "" 0 ""
WINEPREFIX=$work/bare wineserver -k
within 15 no_server "$work/bare"
expect "no server after it ends" $? "" 0 ""

# Two runs share the prefix; the first one's server serves the second.
start_run first
first=$!
within 120 sleeping first
expect "the first run's program starts" $? "" 0 ""
start_run second
second=$!
within 60 sleeping second
expect "the second run's program starts" $? "" 0 ""
kill -TERM "$second"
wait_within 60 "$second"
expect "the interrupted run ends with TERM's status" $? "" 143 ""
sleep 2
sleeping first && kill -0 "$first"
expect "the other run goes on" $? "" 0 ""
within 15 eval '! sleeping second'
expect "the interrupted run's program is gone" $? "" 0 ""

# The first run, whose program started the server, is interrupted while a
# test of a later run goes on: the test keeps its Wine.
start_test long "Z:$work/long.end" pass
long=$!
within 60 sleeping long
expect "the later run's test starts" $? "" 0 ""
kill -TERM "$first"
wait_within 60 "$first"
expect "the first run ends with TERM's status" $? "" 143 ""
sleep 2
sleeping long
expect "the later run's test goes on after the first run's end" $? "" 0 ""

# Another run's test ends, and that run's clean-up follows, while the long
# test runs: the long test keeps its Wine, and passes at its end.
start_test short 0 pass
wait_within 120 "$!"
expect "the short test passes" $? "$(cat "$work/short")" 0 ""
stop_wine_if_unused "$prefix"
sleep 2
sleeping long
expect "the long test goes on after the other run's clean-up" $? "" 0 ""
touch "$work/long.end"
wait_within 60 "$long"
expect "the long test passes at its end" $? "$(cat "$work/long")" 0 ""

# A test passes only when its program ran to its end: a program that Wine's
# server ended exits without its report, with status 0 or, on a busy machine,
# another.
start_test ended 600 pass
ended=$!
within 60 sleeping ended
expect "the test to be ended starts" $? "" 0 ""
WINEPREFIX=$prefix wineserver -k
wait_within 60 "$ended"
[ $? -ne 0 ]
expect "a test that Wine's server ended fails" $? "$(cat "$work/ended")" \
  0 "wine-exec: the program did not run to its end (no test report)"
while read -r outcome status message; do
  start_test "$outcome" 0 "$outcome"
  wait_within 120 "$!"
  expect "a test that ends with $outcome" $? "$(cat "$work/$outcome")" "$status" "$message"
done <<'END'
pass 0
fail 1 wine-exec: the test report counts failures="1" errors="0"
fail0 1 wine-exec: the test report counts failures="1" errors="0"
exit 70 wine-exec: the program did not run to its end (no test report)
END

# A test run killed with KILL, as by ctest's time-out, leaves its report
# folder beside the prefix, not in the temporary folder; the next test run
# removes it.
start_test killed-test "Z:$work/killed-test.end" pass
killed_test=$!
within 60 sleeping killed-test
expect "the test to be killed starts" $? "" 0 ""
report=$(report_folder killed-test)
kill -KILL "$killed_test"
wait_within 15 "$killed_test" 2>/dev/null
within 15 eval '! sleeping killed-test'
[ -n "$report" ] && [ -d "$report" ] && [[ $report == "$prefix.reports/"* ]]
expect "a test run killed with KILL leaves its report folder beside the prefix" $? "$report" 0 "$report"
start_test after-kill 0 pass
wait_within 120 "$!"
expect "the next test run passes" $? "$(cat "$work/after-kill")" 0 ""
[ ! -e "$report" ]
expect "the next test run removes the killed run's report folder" $? "$report" 0 "$report"

# With no test running, the clean-up ends what Wine still runs in the
# prefix, as a program left behind by a test that ctest's timeout killed.
WINEPREFIX=$prefix setpriv --pdeathsig TERM wine "$sleeper" 600 "$tag" leftover </dev/null >/dev/null 2>&1 &
leftover=$!
within 60 sleeping leftover
expect "the left-behind program starts" $? "" 0 ""
stop_wine_if_unused "$prefix"
within 15 eval '! sleeping leftover'
expect "the clean-up of an unused prefix ends its programs" $? "" 0 ""
wait_within 15 "$leftover"

# A run that keeps the prefix's wineserver ends, normally or killed with
# KILL, while a test of another run goes on in the prefix, its tray icon in
# the explorer that draws on the ended run's display: the test keeps its
# Wine and its icon and passes, and what the ended run started (its server
# and Xvfb) ends soon after the test, leaving no report folder behind.
for end in normal KILL; do
  within 60 no_server "$prefix"
  start_owner "owner-$end"
  owner=$!
  within 120 grep -q . "$work/owner-$end"
  display=$(cat "$work/owner-$end")
  within 60 eval '[ -n "$(wine_programs explorer.exe "DISPLAY=$display")" ]'
  expect "explorer draws on the display of the run that keeps the server ($end end)" $? \
    "$(cat "$work/owner-$end")" 0 "$display"
  start_test "joined-$end" "Z:$work/joined-$end.end" tray
  joined=$!
  within 60 sleeping "joined-$end"
  expect "the other run's test starts ($end end)" $? "" 0 ""
  started=$(descendants "$owner")
  report=$(report_folder "owner-$end")
  if [ $end = normal ]; then
    touch "$work/owner-$end.end"
    wait_within 60 "$owner"
    expect "the run that keeps the server ends normally" $? "" 0 ""
  else
    kill -KILL "$owner"
    wait_within 15 "$owner" 2>/dev/null
  fi
  within 15 unheld "$work/owner-$end"
  expect "nothing left holds the ended run's output ($end end)" $? "$(holders "$work/owner-$end")" 0 ""
  [ -n "$report" ] && [ ! -e "$report" ]
  expect "the ended run leaves no report folder ($end end)" $? "$report" 0 "$report"
  sleeping "joined-$end"
  expect "the other run's test goes on after the end of the run that kept the server ($end end)" $? "" 0 ""
  touch "$work/joined-$end.end"
  wait_within 60 "$joined"
  expect "the other run's test passes at its end ($end end)" $? "$(cat "$work/joined-$end")" 0 ""
  within 15 no_server "$prefix"
  expect "the kept server ends soon after the other run's test ($end end)" $? "" 0 ""
  # shellcheck disable=SC2086
  within 15 ended $started
  expect "what the ended run started ends soon after the other run's test ($end end)" $? "" 0 ""
done

# A run killed with KILL: what it started goes with it, and the wineserver
# that only its program used ends too.
within 60 no_server "$prefix"
start_run killed
killed=$!
within 120 sleeping killed
expect "the killed run's program starts" $? "" 0 ""
started="$(descendants "$killed") $(programs killed)"
kill -KILL "$killed"
wait_within 15 "$killed" 2>/dev/null
# shellcheck disable=SC2086
within 15 ended $started
expect "nothing the killed run started is left" $? "" 0 ""
within 30 no_server "$prefix"
expect "the wineserver ends with the killed run's program" $? "" 0 ""

exit $failed
