# Sourced by the scripts that run Windows programs: a private Wine prefix per
# build folder, created and warmed once, a persistent wineserver and Xvfb.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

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

# start_xvfb: starts Xvfb on a free display and exports DISPLAY; XVFB_PID names it.
start_xvfb() {
  local fifo; fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local display; read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=:$display
}

stop_xvfb() { [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null || true; }

# Keeps one wineserver alive for PREFIX until stop_wineserver.
start_wineserver() { WINEPREFIX=$1 wineserver -p; }
stop_wineserver() { WINEPREFIX=$1 wineserver -k 2>/dev/null || true; }
