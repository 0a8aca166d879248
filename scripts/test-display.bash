# The virtual display that the Windows tests draw on, with its window manager and its watch. Read
# by scripts/test-windows and scripts/check-test-display, which define log and end test_wm and
# test_xvfb when they end.

# test_display_wm_config FILE: twm's configuration for the tests. Left to itself, twm asks the user
# to place every window that carries no position of its own, and holds the whole display until a
# mouse button is pressed; nobody presses one here, so every client would wait for ever. Its
# default fonts come from a package the display does not need, and without them it ends at once.
test_display_wm_config() {
  cat >"$1" <<'EOF'
RandomPlacement
UsePPosition "on"
NoGrabServer
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
EOF
}

# start_test_display WORK MAP_WINDOWS [TWM_CONFIG]: an Xvfb on a free display, with twm managing it
# (by the configuration above unless another is given), and its watch; sets DISPLAY, test_xvfb,
# test_wm and test_watch. The caller traps USR1 first, and ends test_watch before the display.
# Their output goes to WORK/xvfb.txt and WORK/twm.txt. Before it returns, MAP_WINDOWS (the Linux
# build's kt3_map_windows) shows that the window manager frames five windows opened at once without
# a position hint.
start_test_display() {
  local work=$1 map_windows=$2 config=${3:-$1/twmrc} n display=""
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { log "no free X display"; return 1; }
  # -noreset, as scripts/test has it: the display stays whole between the clients that come and go.
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.txt" 2>&1 &
  test_xvfb=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X${display#:}" ] || { log "Xvfb did not start on $display"; cat "$work/xvfb.txt"; return 1; }
  export DISPLAY=$display
  [ -n "${3:-}" ] || test_display_wm_config "$config"
  # The C locale: in another, twm wants fonts for charsets the display has none for.
  LC_ALL=C twm -f "$config" >"$work/twm.txt" 2>&1 &
  test_wm=$!
  watch_test_display &
  test_watch=$!
  if ! timeout 30 "$map_windows" 5 20; then
    log "twm did not frame new windows on $display"; cat "$work/twm.txt"; return 1
  fi
}

# test_display_answers: the display answers a client within 5 s.
test_display_answers() { timeout 5 xdpyinfo >/dev/null 2>&1; }

# descendants PID SKIP: the processes PID started and theirs, less SKIP and those it started.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" -v skip="$2" '
    { children[$2] = children[$2] " " $1 }
    END {
      n = split(children[root], queue, " ")
      for (i = 1; i <= n; i++) {
        if (queue[i] == skip) continue
        print queue[i]
        m = split(children[queue[i]], more, " ")
        for (j = 1; j <= m; j++) queue[++n] = more[j]
      }
    }'
}

# watch_test_display: run in the background by start_test_display. Once the display has
# failed to answer twice in a row, it says so in one line, sends the script USR1 and ends
# everything the script started: each window test would otherwise wait for its time limit.
watch_test_display() {
  local misses=0 pids
  while kill -0 $$ 2>/dev/null; do
    if test_display_answers; then misses=0; else misses=$((misses + 1)); fi
    if [ "$misses" -ge 2 ]; then
      log "the test display stopped answering"
      kill -USR1 $$ 2>/dev/null || true
      pids=$(descendants $$ "$BASHPID")
      # shellcheck disable=SC2086
      [ -z "$pids" ] || kill -TERM $pids 2>/dev/null || true
      return
    fi
    sleep 2
  done
}
