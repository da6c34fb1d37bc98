# Shared by the end-to-end scripts that drive a program in a real terminal under tmux.
# Source it after setting SESSION; it makes WORK (a temporary folder) and its own tmux server,
# and removes both at the end.
WORK=$(mktemp -d)
SOCK="vox-e2e-$$-$RANDOM"
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE

T() { tmux -L "$SOCK" "$@"; }
e2e_cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null || true
  rm -rf "$WORK"
}
trap e2e_cleanup EXIT

# The server stays up while the script runs, sessions or none: a script that ends one session
# and starts the next would otherwise race the exiting server ("server exited unexpectedly").
echo "set -g exit-empty off" > "$WORK/tmux.conf"
T -f "$WORK/tmux.conf" start-server

screen() { T capture-pane -p -t "$SESSION"; }
pane() { T display-message -p -t "$SESSION" "$1"; }

fail() {
  echo "FAIL${SESSION:+ [$SESSION]}: $*"
  echo "--- screen:"
  screen 2>/dev/null || true
  exit 1
}

# wait_for TEXT: polls the screen until TEXT shows (10 s at most).
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for: $1"
}

# wait_file PATH: polls until the file exists and is not empty (10 s at most).
wait_file() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -s $1 ]] && return 0
    sleep 0.05
  done
  fail "timed out waiting for the file $1"
}

# wait_pane FORMAT VALUE: polls a pane variable until it has the value (10 s at most).
wait_pane() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ $(pane "$1") == "$2" ]] && return 0
    sleep 0.05
  done
  fail "$1 is $(pane "$1"), expected $2"
}

# wait_until COMMAND...: polls until the command succeeds (10 s at most); false when it never does.
wait_until() {
  local i
  for ((i = 0; i < 200; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
