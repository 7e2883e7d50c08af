#!/usr/bin/env bash
# fake_service_test.sh FAKE_SERVICE: the fake web service as the ctest runs
# of one build folder share it: each run's fixtures start it and stop it, and
# it serves until the last run that started it has stopped it or has ended,
# even one that was killed before its clean-up.
. "$(dirname "$0")/script_test.sh"
fake=$1
state=$work/state

# service: the pid of the service that DIR/ports names; empty without one.
service() { cut -d' ' -f3 "$state/ports" 2>/dev/null; }

# answers PID: whether PID is the service of the ports file and answers there.
answers() {
  [ "$(service)" = "$1" ] && python3 - "$(cut -d' ' -f1 "$state/ports")" <<'END'
import sys, urllib.request
urllib.request.urlopen("http://127.0.0.1:%s/v1/blocklist" % sys.argv[1], timeout=5).read()
END
}

# start_run NAME: stands for one ctest run, which starts the service, then
# stops it once the file $work/NAME.stop exists; $! is the run. The parent of
# the service's commands names the run, as ctest does.
start_run() {
  (
    python3 "$fake" start --state "$state" >/dev/null || exit 1
    touch "$work/$1.started"
    within 60 test -e "$work/$1.stop" || exit 1
    python3 "$fake" stop --state "$state" >/dev/null
  ) &
}

# Two runs: the second joins the first one's service, which serves on after
# the first run's clean-up, until the second run's.
start_run first
first=$!
within 60 test -e "$work/first.started"
expect "the first run starts the service" $? "" 0 ""
pid=$(service)
start_run second
second=$!
within 60 test -e "$work/second.started"
expect "the second run joins the service" $? "$(service)" 0 "$pid"
touch "$work/first.stop"
wait_within 60 "$first"
expect "the first run's clean-up" $? "" 0 ""
answers "$pid"
expect "the service serves on while the second run uses it" $? "" 0 ""
touch "$work/second.stop"
wait_within 60 "$second"
expect "the second run's clean-up" $? "" 0 ""
within 10 ended "$pid"
expect "the last run's clean-up stops the service" $? "$(service)" 0 ""

# A run killed before its clean-up, as an interrupted ctest: the service
# ends by itself soon after.
start_run killed
killed=$!
within 60 test -e "$work/killed.started"
expect "the killed run starts the service" $? "" 0 ""
pid=$(service)
kill -KILL "$killed"
wait "$killed" 2>/dev/null
within 10 ended "$pid"
expect "the service ends soon after the end of the last run that uses it" $? "$(service)" 0 ""

exit $failed
