# Sourced by the scripts that run Windows programs: a private Wine prefix per
# build folder, created and warmed once, a persistent wineserver and Xvfb, and
# one clean-up that ends whatever the script started on every way out.
#
# A script calls cleanup_on_exit before it starts anything, then starts its
# processes only through start_xvfb, start_wineserver, start_owned and
# run_owned.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

owned_server=     # the prefix whose wineserver start_wineserver keeps alive
owned_groups=()   # process groups started by start_owned
owned_starting=   # set while start_owned starts one; it is then $!
owned_files=()    # temporary files to remove
# Set by the script: a prefix whose Wine processes are ended when the script
# is interrupted, because it started that prefix's wineserver itself.
interrupt_prefix=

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
  [ $# -gt 0 ] && status=$1
  trap - EXIT INT TERM HUP
  # The pid before "&" has run can still be an earlier child: ending its
  # group is then a no-op, as no other child leads a group.
  [ -n "$owned_starting" ] && stop_group "$!"
  # The last started first: programs before the Xvfb they draw on.
  local i
  for ((i = ${#owned_groups[@]} - 1; i >= 0; i--)); do stop_group "${owned_groups[i]}"; done
  if declare -F on_cleanup >/dev/null; then on_cleanup || true; fi
  if [ $# -gt 0 ] && [ -n "$interrupt_prefix" ]; then
    WINEPREFIX=$interrupt_prefix wineserver -k 2>/dev/null || true
  fi
  [ -n "$owned_server" ] && stop_wineserver "$owned_server"
  [ ${#owned_files[@]} -eq 0 ] || rm -rf "${owned_files[@]}"
  exit "$status"
}

# start_owned CMD...: starts CMD in the background, in a process group of
# its own, which the clean-up ends with all CMD started; $! names it.
start_owned() {
  owned_starting=1
  setsid "$@" &
  owned_groups+=("$!")
  owned_starting=
}

# run_owned CMD...: start_owned and a wait for CMD, so that a signal reaches
# this script's trap at once (bash defers traps while a foreground command
# runs). Returns CMD's status.
run_owned() {
  local status=0
  start_owned "$@"
  wait "$!" || status=$?
  unset 'owned_groups[-1]'
  return $status
}

# group_alive GROUP: whether a process of GROUP is still running (zombies,
# which wait for their parent to collect them, do not count).
group_alive() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    # "pid (comm) state ppid pgrp ...": comm may hold spaces and brackets.
    read -r -a fields <<<"${line##*) }"
    [ "${fields[2]}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
  done
  return 1
}

# stop_group GROUP: TERM to the group, KILL to what is left after 5 s.
stop_group() {
  local group=$1 tries=50
  kill -TERM -- "-$group" 2>/dev/null || return 0
  while group_alive "$group" && [ $tries -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -KILL -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
}

# wineserver_running PREFIX: whether a wineserver serves PREFIX now. Wine's
# server works in a folder named after the prefix's device and inode.
wineserver_running() {
  local dir proc
  dir=/tmp/.wine-$(id -u)/server-$(stat -c '%D' "$1" 2>/dev/null)-$(printf '%x' "$(stat -c '%i' "$1" 2>/dev/null)")
  [ -d "$dir" ] || return 1
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$dir" ] && return 0
  done
  return 1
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

# start_xvfb: starts Xvfb on a free display and exports DISPLAY.
start_xvfb() {
  local dir display
  dir=$(mktemp -d)
  owned_files+=("$dir")
  mkfifo "$dir/display"
  # The fifo is opened in the new process: opening it here would wait for
  # the reader below.
  start_owned sh -c 'exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$0" >/dev/null 2>&1' \
    "$dir/display"
  read -r display <"$dir/display" || true
  rm -rf "$dir"
  if [ -z "$display" ]; then
    echo "wine-env: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$display
}

# start_wineserver PREFIX: keeps one wineserver alive for PREFIX until the
# clean-up, and starts Wine's helper processes now, away from later output
# pipes.
start_wineserver() {
  owned_server=$1
  WINEPREFIX=$1 wineserver -p
  WINEPREFIX=$1 wine cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wineserver() { WINEPREFIX=$1 wineserver -k 2>/dev/null || true; }
