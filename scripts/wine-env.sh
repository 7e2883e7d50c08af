# Sourced by the scripts that run Windows programs: a private Wine prefix per
# build folder, created and warmed once, a persistent wineserver and Xvfb, and
# one clean-up that ends whatever the script started on every way out.
#
# A script calls cleanup_on_exit before it starts anything, then starts its
# processes only through start_xvfb, start_wineserver, start_owned and
# run_owned. What they start also ends when the script is killed with KILL,
# which no trap sees: each gets a parent-death signal. Only what programs of
# another run still use outlives the script until they have ended: the
# wineserver and an Xvfb that Wine's explorer draws on.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# This file, for the processes that outlive the script that sourced it.
wine_env=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-env.sh

owned=()          # the commands that end what the script started, in order
owned_starting=   # set while start_owned starts one; it is then $!
owned_files=()    # temporary files to remove
interrupted=      # set when a signal ends the script

# cleanup_on_exit: from here on, the end of the script, an error exit and
# INT, TERM or HUP all end what it started.
cleanup_on_exit() {
  trap 'cleanup_and_exit' EXIT
  trap 'cleanup_and_exit 130' INT
  trap 'cleanup_and_exit 143' TERM
  trap 'cleanup_and_exit 129' HUP
}

# cleanup_and_exit [SIGNAL_STATUS]; a script's own function on_cleanup, if
# it has one, runs once its commands have ended.
cleanup_and_exit() {
  local status=$?
  [ $# -gt 0 ] && status=$1 interrupted=1
  # A further signal does not cut the clean-up short: the script that
  # started this one ends what is left after a grace period. The temporary
  # files go first, as the clean-up needs none of them, so that not even
  # that end leaves them behind.
  trap - EXIT
  trap : INT TERM HUP
  [ ${#owned_files[@]} -eq 0 ] || rm -rf "${owned_files[@]}"
  # The pid before "&" has run can still be an earlier child: ending its
  # group is then a no-op, as no other child leads a group.
  [ -n "$owned_starting" ] && stop_group "$!"
  # The last started first: programs before the wineserver and the Xvfb
  # they use.
  local i
  for ((i = ${#owned[@]} - 1; i >= 0; i--)); do eval "${owned[i]}"; done
  if declare -F on_cleanup >/dev/null; then on_cleanup || true; fi
  exit "$status"
}

# own COMMAND...: the clean-up runs COMMAND, before what was owned earlier.
own() { owned+=("$(printf '%q ' "$@")"); }

# guard_group CMD...: the first process of each owned group stands guard
# over CMD: TERM, from the clean-up or, as its parent-death signal, from the
# script's end, makes it end the rest of its group. CMD keeps the script's
# standard input.
guard_group() {
  trap 'trap - TERM; signal_group $$ TERM; exit 143' TERM
  "$@" <&0 &
  wait "$!"
}

# start_owned CMD...: starts CMD in the background, in a process group of
# its own, which the clean-up ends with all CMD started; $! names it.
start_owned() {
  owned_starting=1
  setsid setpriv --pdeathsig TERM bash -c '. "$0" && guard_group "$@"' "$wine_env" "$@" &
  own stop_group "$!"
  owned_starting=
}

# run_owned CMD...: start_owned and a wait for CMD, so that a signal reaches
# this script's trap at once (bash defers traps while a foreground command
# runs). Returns CMD's status.
run_owned() {
  local status=0
  start_owned "$@"
  wait "$!" || status=$?
  unset 'owned[-1]'
  return $status
}

# read_stat FILE: sets stat_fields (declare it local) to the fields of the
# /proc stat FILE after "pid (comm)": state, ppid, pgrp, ...; comm may hold
# spaces and brackets. Fails once the process has gone.
read_stat() {
  local line
  read -r line 2>/dev/null <"$1" || return 1
  read -r -a stat_fields <<<"${line##*) }"
}

# group_members GROUP: the processes of GROUP that still run (zombies,
# which wait for their parent to collect them, do not count), but for the
# shell that lists them and Wine's desktop process. Wine starts its desktop
# in the group of the first program that shows a window; it serves the
# windows of every program of the prefix, of every run, and ends by itself
# a second after the last of them, or with the prefix's wineserver.
group_members() {
  local stat stat_fields words name
  for stat in /proc/[0-9]*/stat; do
    read_stat "$stat" || continue
    [ "${stat_fields[2]}" = "$1" ] && [ "${stat_fields[0]}" != Z ] || continue
    mapfile -d '' words 2>/dev/null <"${stat%stat}cmdline"
    name=${words[0]:-}
    [ "${name##*\\}" = explorer.exe ] && [ "${words[1]:-}" = /desktop ] && continue
    [ "${stat//[^0-9]/}" = "$BASHPID" ] || echo "${stat//[^0-9]/}"
  done
}

# group_alive GROUP: whether a process of GROUP still runs.
group_alive() { [ -n "$(group_members "$1")" ]; }

# signal_group GROUP SIGNAL: sends SIGNAL to the processes of GROUP.
signal_group() {
  local pid
  for pid in $(group_members "$1"); do
    [ "$pid" = "$BASHPID" ] || kill "-$2" "$pid" 2>/dev/null
  done
  return 0
}

# parent_of PID: the pid of PID's parent.
parent_of() {
  local stat_fields
  read_stat "/proc/$1/stat" || return 1
  echo "${stat_fields[1]}"
}

# start_keeper FUNCTION ARG: runs this file's FUNCTION ARG in the background
# as the keeper of what it starts; $! names it. TERM, from the clean-up or
# as its parent-death signal, tells the keeper that the script has ended.
# A keeper may outlive the script: a session of its own, and none of the
# script's output, which a reader of the script's pipe waits on.
start_keeper() {
  setsid setpriv --pdeathsig TERM bash -c '. "$0" && "$1" "$2"' "$wine_env" "$@" </dev/null >/dev/null 2>&1 &
}

# stop_group GROUP: TERM to the group, KILL to what is left after 5 s.
stop_group() {
  local group=$1 tries=50
  signal_group "$group" TERM
  while group_alive "$group" && [ $tries -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  signal_group "$group" KILL
  wait "$group" 2>/dev/null || true
}

# wine_programs NAME ENTRY: the pids of the Wine processes that run a program
# named NAME (Wine shows a process by its command line, which starts with
# the program's Linux or Windows path) with ENTRY ("VARIABLE=value") in
# their environment, which Wine hands on to the processes a program starts.
wine_programs() {
  local proc words name
  for proc in /proc/[0-9]*; do
    mapfile -d '' words 2>/dev/null <"$proc/cmdline" || continue
    name=${words[0]:-}
    [ "${name##*[/\\]}" = "$1" ] || continue
    grep -qzxF -- "$2" "$proc/environ" 2>/dev/null && echo "${proc#/proc/}"
  done
  return 0
}

# wineserver_pid PREFIX: prints the pid of the wineserver that serves
# PREFIX now. Debian's Wine names the server's folder in the prefix's file
# "wineserver" (a folder of the temporary directory) and, inside it, after
# the prefix's device and inode; the server holds a lock on the file "lock"
# there, and its owner is the server, as for "wineserver -k".
wineserver_pid() {
  local name dev lock id pid
  name=$(cat "$1/wineserver" 2>/dev/null) || return 1
  lock=${TMPDIR:-/tmp}/$name/server-$(stat -L -c '%D' "$1")-$(printf '%x' "$(stat -L -c '%i' "$1")")/lock
  read -r dev id < <(stat -c '%d %i' "$lock" 2>/dev/null) || return 1
  # /proc/locks names a file as MAJOR:MINOR:INODE, the numbers in hex.
  id=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$id")
  while read -r _ _ _ _ pid lock _; do
    [ "$lock" = "$id" ] && echo "$pid" && return 0
  done </proc/locks
  return 1
}

# wineserver_running PREFIX: whether a wineserver serves PREFIX now.
wineserver_running() { wineserver_pid "$1" >/dev/null; }

# outlive_wineserver PREFIX: when no wineserver serves PREFIX yet, the
# clean-up, after the programs started from now on, waits (15 s at most)
# for the one they start to end with them, so that Wine's helpers are gone
# before the Xvfb they draw on. A server that also serves others is left
# alone.
outlive_wineserver() {
  wineserver_running "$1" || own await_wineserver_end "$1"
}

await_wineserver_end() {
  local tries=150
  while wineserver_running "$1" && [ $tries -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
}

# process_name PID: PID and its start time, which tell it from a later
# process of the same pid; empty once it has ended.
process_name() {
  local stat_fields
  read_stat "/proc/$1/stat" || return 0
  [ "${stat_fields[0]}" = Z ] || echo "$1-${stat_fields[19]}"
}

# own_folder PARENT KIND VARIABLE: makes PARENT/KIND-<process_name $$>, a
# folder of this script's, and sets VARIABLE to it; first it removes the
# KIND folders in PARENT of scripts that have ended, which a KILL (as by
# ctest's time-out) left behind.
own_folder() {
  local leftover owner
  for leftover in "$1/$2"-*; do
    [ -d "$leftover" ] || continue
    owner=${leftover##*/"$2"-}
    [ "$(process_name "${owner%%-*}")" = "$owner" ] || rm -rf "$leftover"
  done
  printf -v "$3" '%s' "$1/$2-$(process_name $$)"
  mkdir -p "${!3}"
}

# prefix_users_lock PREFIX: the file that each program run in PREFIX holds
# locked shared while it runs, without handing the lock to Wine's processes,
# which may outlive the program:
#   flock -s -o "$(prefix_users_lock PREFIX)" wine PROGRAM...
prefix_users_lock() { printf '%s.users' "$1"; }

# stop_wine_if_unused PREFIX: ends every Wine process of PREFIX, unless a
# program of another run uses PREFIX now: only with the lock to itself, taken
# without waiting, and held until its server has gone.
stop_wine_if_unused() {
  flock -x -n -o "$(prefix_users_lock "$1")" env WINEPREFIX="$1" wineserver -k 2>/dev/null || true
}

# end_wine_if_interrupted PREFIX: when no wineserver serves PREFIX yet, an
# interrupted script ends every Wine process of PREFIX (services, child
# processes of its program) once its own program has ended: the server is
# then the one its program started. A program of another run keeps it.
end_wine_if_interrupted() {
  wineserver_running "$1" || own stop_wine_if_interrupted "$1"
}

stop_wine_if_interrupted() {
  [ -z "$interrupted" ] || stop_wine_if_unused "$1"
}

# wine_prefix_ready PREFIX: creates and warms PREFIX once (serialised by a lock).
wine_prefix_ready() {
  local prefix=$1
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.warm-2" ]; then
      WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || true
      # A crashing test must fail at once: the crash dialog would wait for a
      # click that never comes, until ctest's timeout.
      WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
        /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
      WINEPREFIX=$prefix wineserver -w
      touch "$prefix/.warm-2"
    fi
  ) 9>"$prefix.lock"
}

# start_xvfb: starts Xvfb on a free display and exports DISPLAY. The Xvfb
# outlives the script while a program still draws on it: Wine's explorer
# draws on the display of the program that made Wine start it, and serves
# the programs of every run of the prefix until they have ended.
start_xvfb() {
  local dir keeper xvfb display
  dir=$(mktemp -d)
  owned_files+=("$dir")
  mkfifo "$dir/display"
  start_keeper keep_xvfb "$dir/display"
  keeper=$!
  { read -r xvfb && read -r display; } <"$dir/display" || true
  rm -rf "$dir"
  if [ -z "$display" ]; then
    echo "wine-env: Xvfb did not start" >&2
    return 1
  fi
  own stop_xvfb "$keeper" "$xvfb"
  export DISPLAY=:$display
}

# keep_xvfb FIFO: start_xvfb's keeper runs Xvfb and writes its pid, then
# Xvfb its display number, to FIFO. On TERM it ends Xvfb once no program
# draws on it.
keep_xvfb() {
  local xvfb
  exec 3>"$1"
  setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  echo "$xvfb" >&3
  exec 3>&-
  trap 'while xvfb_in_use "$xvfb"; do sleep 0.1; done; kill -TERM "$xvfb"; wait "$xvfb"; exit' TERM
  wait "$xvfb"
}

# stop_xvfb KEEPER XVFB: ends the Xvfb now unless a program draws on it;
# the keeper ends it otherwise, once none does.
stop_xvfb() {
  kill -TERM "$1" 2>/dev/null || return 0
  xvfb_in_use "$2" || wait "$1" 2>/dev/null || true
}

# xvfb_in_use XVFB: whether a program draws on the Xvfb of process XVFB,
# that is, has a connection to it open (connected sockets are in state 03,
# listening ones in 01).
xvfb_in_use() {
  local inodes
  inodes=" $(find /proc/"$1"/fd -lname 'socket:*' -printf '%l ' 2>/dev/null | tr -dc '0-9 ')"
  awk -v inodes="$inodes" '$6 == "03" && index(inodes, " " $7 " ") { found = 1 } END { exit !found }' /proc/net/unix
}

# start_wineserver PREFIX: keeps a wineserver alive for PREFIX until the
# clean-up, unless one serves it already (that one is left alone), and
# starts Wine's helper processes now, away from later output pipes.
start_wineserver() {
  local keeper
  if ! wineserver_running "$1"; then
    start_keeper keep_wineserver "$1"
    keeper=$!
    until wineserver_running "$1" || ! group_alive "$keeper"; do sleep 0.1; done
    if [ "$(parent_of "$(wineserver_pid "$1")")" = "$keeper" ]; then
      own stop_wineserver "$keeper" "$1"
    else
      wait "$keeper" || true # another one started first and serves PREFIX
    fi
  fi
  WINEPREFIX=$1 wine cmd /c exit </dev/null >/dev/null 2>&1
}

# keep_wineserver PREFIX: start_wineserver's keeper runs a persistent
# wineserver for PREFIX. On TERM it waits until no program of another run
# uses PREFIX, then ends the server, which ends every Wine process of
# PREFIX, with the prefix's lock to itself until the server has gone. Were
# the keeper killed, the server's own parent-death INT would end it at once.
keep_wineserver() {
  local server
  WINEPREFIX=$1 setpriv --pdeathsig INT wineserver -f -p &
  server=$!
  trap 'stop_kept_wineserver "$1" "$server"; exit' TERM
  wait "$server"
}

# stop_kept_wineserver PREFIX SERVER
stop_kept_wineserver() {
  exec 9>>"$(prefix_users_lock "$1")"
  flock -x 9
  [ "$(wineserver_pid "$1")" = "$2" ] && kill -INT "$2"
  wait "$2"
}

# stop_wineserver KEEPER PREFIX: ends PREFIX's Wine now unless a program of
# another run uses PREFIX; the keeper ends it otherwise, once they have
# ended. Waits for the keeper only when the server has gone, so that Wine's
# helpers are gone before the Xvfb they draw on.
stop_wineserver() {
  stop_wine_if_unused "$2"
  kill -TERM "$1" 2>/dev/null || return 0
  wineserver_running "$2" || wait "$1" 2>/dev/null || true
}
