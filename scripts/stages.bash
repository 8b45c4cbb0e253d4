# The stages of a test run, sourced by scripts/test-all and scripts/soundness:
#   stage NAME COMMAND...        runs a stage in the foreground
#   stage_start NAME COMMAND...  starts one beside the others, its output kept
#                                in a log until it ends
#   stage_wait                   waits for the started stages, prints each
#                                one's output as it ends; when one fails,
#                                stops the others and fails
#   stage_traps                  first in a function that stage_start runs
#                                and that starts stages itself
# Every stage ends with a line "== NAME: passed in N s" (or "FAILED after"),
# so that a slow stage shows in every log. Stages started side by side give
# way, by their nice value, to the ones that wait on timers: a compile runs
# at `nice -n 19`, fuzzing at `nice -n 10`, the tests at the caller's own.

stage_logs=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-stages.XXXXXX")
stage_count=0
declare -A stage_names=() stage_began=() stage_log=()

# Seconds since $1, or until the end noted in the file $2 if it exists.
stage_seconds() {
  local end
  end=$(cat "${2:-/dev/null}" 2>/dev/null) || true
  echo $((${end:-$(date +%s)} - $1))
}

stage() {
  local name=$1 began status=0
  shift
  began=$(date +%s)
  echo "== $name"
  "$@" || status=$?
  if ((status)); then
    echo "== $name: FAILED after $(stage_seconds "$began") s (exit status $status)" >&2
    return "$status"
  fi
  echo "== $name: passed in $(stage_seconds "$began") s"
}

stage_start() {
  local name=$1 log pid
  shift
  stage_count=$((stage_count + 1))
  log="$stage_logs/$stage_count.log"
  # A process group of its own, so that a failure elsewhere stops all of it.
  set -m
  # The stage's end is noted as it ends, not when stage_wait gets to it.
  (
    stage_end_file=$log.end
    trap 'date +%s >"$stage_end_file"' EXIT
    "$@"
  ) >"$log" 2>&1 </dev/null &
  pid=$!
  set +m
  stage_names[$pid]=$name
  stage_began[$pid]=$(date +%s)
  stage_log[$pid]=$log
  echo "== $name: started"
}

stage_stop_all() {
  local pid
  for pid in "${!stage_names[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${!stage_names[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  stage_names=()
}

stage_wait() {
  local pid status name
  while ((${#stage_names[@]})); do
    status=0
    wait -n -p pid || status=$?
    name=${stage_names[$pid]}
    unset "stage_names[$pid]"
    echo "== $name"
    cat "${stage_log[$pid]}"
    if ((status)); then
      echo "== $name: FAILED after $(stage_seconds "${stage_began[$pid]}" "${stage_log[$pid]}.end") s (exit status $status)" >&2
      stage_stop_all
      return "$status"
    fi
    echo "== $name: passed in $(stage_seconds "${stage_began[$pid]}" "${stage_log[$pid]}.end") s"
  done
}

stage_owner=$BASHPID
stage_cleanup() {
  if [ -n "${stage_end_file:-}" ]; then date +%s >"$stage_end_file"; fi
  stage_stop_all
  if [ "$BASHPID" = "$stage_owner" ]; then rm -rf "$stage_logs"; fi
}
# A stage that starts stages of its own (a function run by stage_start)
# calls this first, so that it stops them when it fails or is stopped.
stage_traps() {
  stage_names=()
  trap stage_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
stage_traps
