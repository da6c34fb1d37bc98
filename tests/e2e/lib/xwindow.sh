# Shared by the end-to-end scripts that drive voxtag's window on an X server of their own
# (Xvfb, no window manager). Source it after checking the tools; it makes WORK (a temporary
# folder) and removes it, the X server (XPID) and voxtag (VPID) at the end.
WORK=$(mktemp -d)
XPID=
VPID=
xwindow_cleanup() {
  [[ -n $VPID ]] && kill "$VPID" 2>/dev/null || true
  # A stopped server takes its termination only once it runs again.
  [[ -n $XPID ]] && { kill "$XPID" 2>/dev/null; kill -CONT "$XPID" 2>/dev/null; } || true
  rm -rf "$WORK"
}
trap xwindow_cleanup EXIT
fail() {
  echo "FAIL: $*"
  [[ -f $WORK/err ]] && { echo "--- standard error:"; tail -20 "$WORK/err"; }
  exit 1
}

# An X server on a display number nobody uses: -displayfd tells which one it took.
start_x() {
  rm -f "$WORK/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>/dev/null &
  XPID=$!
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -s $WORK/display ]] && break
    sleep 0.05
  done
  [[ -s $WORK/display ]] || fail "Xvfb did not start"
  # The server answers before it is given a client (-noreset: it does not start over each time
  # its last client leaves, which would refuse a client connecting at that moment).
  for ((i = 0; i < 200; i++)); do
    xdpyinfo -display ":$(head -1 "$WORK/display")" >/dev/null 2>&1 && break
    sleep 0.05
  done
  export DISPLAY=":$(head -1 "$WORK/display")"
}

# WIN := the visible window of this voxtag (20 s at most). Its process id tells it from the
# window of a voxtag before it, which the server may not have taken away yet.
find_window() {
  local i
  WIN=
  for ((i = 0; i < 400; i++)); do
    WIN=$(xdotool search --all --onlyvisible --pid "$VPID" --name '^voxtag' 2>/dev/null | head -1 || true)
    [[ -n $WIN ]] && return 0
    kill -0 "$VPID" 2>/dev/null || fail "voxtag ended before its window showed"
    sleep 0.05
  done
  fail "no voxtag window"
}

# Polls until voxtag has ended (SECONDS at most, else fails with MESSAGE); CODE := its exit code.
voxtag_ends() {  # SECONDS MESSAGE
  local i
  for ((i = 0; i < $1 * 20; i++)); do
    kill -0 "$VPID" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$VPID" 2>/dev/null && fail "$2"
  wait "$VPID" && CODE=0 || CODE=$?
  VPID=
}

# Escape sent to WINDOW ends voxtag (10 s at most); CODE := its exit code. The program may end
# on the press alone, its window gone before the release is sent.
escape_ends() {  # WINDOW
  xdotool key --window "$1" Escape 2>/dev/null || true
  voxtag_ends 10 "voxtag did not end at Escape"
}
