# tools/demo's progress lines while it builds and while the installer runs. Sourced.
# On a terminal one line is rewritten in place (carriage return, then erase to the end of the
# line); when the output goes to a file or a pipe, a plain line is written now and then instead,
# so that the file holds no control characters.

progress_on_terminal() { [[ -t 1 ]]; }

# Rewrites the terminal's progress line with `$1`, cut to the terminal's width so that it never
# wraps (a wrapped line could no longer be rewritten).
progress_show() {
  [[ -n "${progress_width:-}" ]] || progress_width="$(tput cols 2>/dev/null || echo 80)"
  printf '\r\033[K%s' "${1:0:$((progress_width - 1))}"
}

# Erases the terminal's progress line before a line of its own is written in its place.
progress_clear() { if progress_on_terminal; then printf '\r\033[K'; fi; }

# The time since `$1` (a `date +%s%N` reading) as "3 min 25 s" or "4.2 s".
time_since() {
  awk -v ns="$(($(date +%s%N) - $1))" 'BEGIN {
    s = ns / 1e9
    if (s >= 60) printf "%d min %d s", s / 60, s % 60; else printf "%.1f s", s }'
}

# ninja writes its status in this form at the start of a line; the marker tells it apart from
# the compilers' own output.
readonly BUILD_STATUS_MARK='@build-step@ '

# Reads ninja's output: keeps all of it in the log `$1` and shows "[n/N] what it does" in place
# on a terminal, or a plain line at every tenth of the steps otherwise.
show_build_steps() {
  local log="$1" line finished total what tenth shown_tenth=0
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ "$line" == "$BUILD_STATUS_MARK"* ]] || continue
    line="${line#"$BUILD_STATUS_MARK"}"
    finished="${line%%/*}"
    line="${line#*/}"
    total="${line%% *}"
    what="${line#* }"
    [[ "$finished" =~ ^[0-9]+$ && "$total" =~ ^[1-9][0-9]*$ ]] || continue
    if progress_on_terminal; then
      progress_show "== building: [$finished/$total] $what"
      continue
    fi
    tenth=$((finished * 10 / total))
    if ((tenth > shown_tenth)); then
      shown_tenth=$tenth
      echo "== building: $finished/$total steps ($((tenth * 10)) %)"
    fi
  done
  progress_clear
}

# Prints what made the build fail: from ninja's first FAILED line on (the command and the
# compiler's messages), or the end of the log when ninja failed before it ran a command.
print_build_error() {
  local log="$1"
  if grep -q '^FAILED: ' "$log"; then
    sed -n '/^FAILED: /,$p' "$log" | grep -v "^$BUILD_STATUS_MARK"
  else
    grep -v "^$BUILD_STATUS_MARK" "$log" | tail -n 40
  fi
}

# Builds `$1` with `$2` jobs, showing its progress, then one line with the build's time. On
# failure prints the error and returns the build's exit code.
build_with_progress() {
  local - build="$1" jobs="$2" log="$1/demo-build.log" started rc=0
  set -o pipefail
  started="$(date +%s%N)"
  mkdir -p "$build"
  if progress_on_terminal; then progress_show "== building the programs in $build"; else
    echo "== building the programs in $build"; fi
  NINJA_STATUS="$BUILD_STATUS_MARK%f/%t " cmake --build "$build" -j "$jobs" 2>&1 |
    show_build_steps "$log" && rc=0 || rc=$?
  if [[ "$rc" != 0 ]]; then
    echo "== the build failed (exit code $rc); the whole build log is $log"
    print_build_error "$log"
    return "$rc"
  fi
  if grep -q '^ninja: no work to do' "$log"; then
    echo "== the build is up to date ($build)"
  else
    echo "== built in $(time_since "$started")"
  fi
}

# The install's state, read from the installer's log lines: `install_stage` (words),
# `install_detail` (the helper's current phase, words or empty) and `install_percent` (empty while
# the log has given none: the window run logs its progress bar's value, the silent run only its
# end).
install_stage="starting"
install_detail=""
install_percent=""

# Updates the install's state from the log line `$1`; fails when the line says nothing of it.
read_install_line() {
  local line="$1"
  if [[ "$line" =~ \[Progress\]\ stage=([0-9]+)\ value=([0-9]+) ]]; then
    case "${BASH_REMATCH[1]}" in
      0 | 1) install_stage="the WebView2 runtime" ;;
      2) install_stage="installing Corvanta" ;;
      3) install_stage="failed" ;;
    esac
    install_percent="${BASH_REMATCH[2]}" install_detail=""
  elif [[ "$line" =~ \[Progress\]\ value=([0-9]+)\  ]]; then
    install_percent="${BASH_REMATCH[1]}"
  elif [[ "$line" == *'[WebView2] EnsureWebView2Runtime begin'* ]]; then
    install_stage="the WebView2 runtime" install_detail=""
  elif [[ "$line" == *'firing KNTSE_OnInstall'* ]]; then
    install_stage="installing Corvanta" install_detail="unpacking the payload"
  elif [[ "$line" == *'[AiToolInstall] helper process created'* ]]; then
    install_stage="corvanta_helper" install_detail="fetching its configuration"
  elif [[ "$line" =~ download\ state_transition\ .*\ to=(Downloading|Verifying) ]]; then
    install_detail="${BASH_REMATCH[1],,} the tool's package"
  elif [[ "$line" =~ phase=([a-z_]+)\ event=(started|selected|fallback|stability_wait_started)\  ]]
  then
    install_detail="${BASH_REMATCH[1]}"
  elif [[ "$line" == *'firing KNTSE_BeforeComplete'* ]]; then
    install_stage="finishing" install_detail="firewall rules, install report"
  elif [[ "$line" =~ (show_complete_view_shown|silent\ run\ ends\ with\ exit\ code\ 0) ]]; then
    install_stage="done" install_detail="" install_percent=100
  elif [[ "$line" =~ (silent\ run\ ends\ with\ exit\ code|WebView2\ prerequisite\ failed) ]]; then
    install_stage="failed" install_detail=""
  else
    return 1
  fi
}

# The install's state in one line.
install_state_text() {
  local text="== installing: $install_stage"
  [[ -z "$install_detail" ]] || text+=" ($install_detail)"
  [[ -z "$install_percent" ]] || text+=" — $install_percent %"
  echo "$text"
}

# The newest installer log in the machine's temporary folder `$1`, if there is one.
newest_install_log() { ls -t "$1"/Install_*.log 2>/dev/null | head -n 1 || true; }

# Follows the installer's log in the folder `$1` and shows the install's stage and percent: in
# place on a terminal (with the helper's phase), a plain line at each new stage otherwise. Reads
# what is left once the file `$2` exists (the installer has ended) and stops; stops as well when
# the process `$3` (the demo) is gone. Only complete lines are read: a line still being written is
# read on the next round. The log is a file of the day: a new day's file is read from its start.
follow_install_log() {
  local log_dir="$1" stop="$2" demo="$3" log read_from="" read_lines=0 line last_stage="" shown=""
  local ended=0
  while ((!ended)); do
    [[ -e "$stop" ]] && ended=1
    kill -0 "$demo" 2>/dev/null || return 0
    log="$(newest_install_log "$log_dir")"
    [[ "$log" == "$read_from" ]] || read_from="$log" read_lines=0
    if [[ -n "$log" ]]; then
      while IFS= read -r line; do
        read_lines=$((read_lines + 1))
        read_install_line "$line" || continue
        if progress_on_terminal; then
          progress_show "$(install_state_text)"
        elif [[ "$install_stage" != "$last_stage" ]]; then
          shown="$(install_state_text)"
          echo "$shown"
        fi
        last_stage="$install_stage"
      done < <(tail -n "+$((read_lines + 1))" "$log")
    fi
    ((ended)) || sleep 0.2
  done
  progress_clear
  # The last state, as a line of its own (unless the plain lines have just said it).
  [[ "$(install_state_text)" == "$shown" ]] || install_state_text
}

# Starts following the installer's log in the folder `$1` beside the installer's run;
# `end_install_progress` stops it once the installer has ended.
start_install_progress() {
  install_progress_stop="$(mktemp -u /tmp/corvanta-demo-installed-XXXXXX)"
  follow_install_log "$1" "$install_progress_stop" "$$" &
  install_progress_follower=$!
}

# Lets the follower read the log's last lines and print the install's last state, and waits
# for it (it stops after one more round).
end_install_progress() {
  touch "$install_progress_stop"
  wait "$install_progress_follower" || true
  rm -f "$install_progress_stop"
}
