# tools/demo --window: the installer's window run. Sourced by tools/demo with $bin, $ctl,
# $machine and $log_dir (the installer's log folder) set and tools/demo-progress.sh sourced. On a
# desktop the window opens for the user; without one an Xvfb server of its own is started, the
# window is clicked through like a person (xdotool at the controls' places of the skin's
# 600 x 460 layout), and a screenshot of each view is saved and its path printed.

# Clicks at a point of the layout (100 % coordinates) inside the window `$1`.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.3
  xdotool click 1
}

run_window_demo() {
  if [[ -n "${DISPLAY:-}" && -z "${KNT_DEMO_HEADLESS:-}" ]]; then
    echo "== KNTInstaller (the install window on $DISPLAY)"
    start_install_progress "$log_dir"
    "$bin/KNTInstaller" && rc=0 || rc=$?
    end_install_progress
    echo "KNTInstaller exit code: $rc"
    return
  fi
  local shots="$machine/screenshots" fd_file
  mkdir -p "$shots"
  fd_file="$(mktemp)"
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$fd_file" 2>/dev/null &
  local xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' RETURN
  for _ in $(seq 100); do [[ -s "$fd_file" ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$fd_file")"
  rm -f "$fd_file"
  echo "== KNTInstaller on the Xvfb display $DISPLAY, clicked through with xdotool"
  start_install_progress "$log_dir"
  "$bin/KNTInstaller" &
  local installer=$!
  local window
  window="$(xdotool search --sync --onlyvisible --name 'Corvanta' | head -n1)"
  sleep 1
  "$bin/knt_screenshot" "$shots/1-options.png" '安装' >/dev/null
  click_in "$window" 300 280          # 快速安装
  sleep 2
  "$bin/knt_screenshot" "$shots/2-install.png" '安装' >/dev/null
  local final=""
  for _ in $(seq 600); do
    if grep -qs 'show_complete_view_shown' "$log_dir"/Install_*.log; then
      sleep 0.5
      final="$shots/3-complete.png"
      "$bin/knt_screenshot" "$final" '安装' >/dev/null
      click_in "$window" 300 260      # 立即使用
      break
    fi
    # A message box is a second visible window of the installer (xdotool cannot match the
    # Chinese caption by name).
    local box
    box="$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$window" | head -n1 || true)"
    if [[ -n "$box" ]]; then
      sleep 0.5
      final="$shots/3-failure-box.png"
      "$bin/knt_screenshot" "$final" >/dev/null
      # The box sizes itself to its text: its 确定 sits 60 x 29 pixels in from the bottom right.
      local size width height
      size="$(xdotool getwindowgeometry --shell "$box" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | tr '\n' ' ')"
      read -r width height <<<"$size"
      click_in "$box" $((width - 60)) $((height - 29))
      break
    fi
    kill -0 "$installer" 2>/dev/null || break
    sleep 0.5
  done
  wait "$installer" && rc=0 || rc=$?
  end_install_progress
  echo "KNTInstaller exit code: $rc"
  echo "screenshots:"
  echo "  $shots/1-options.png"
  echo "  $shots/2-install.png"
  [[ -n "$final" ]] && echo "  $final"
}
