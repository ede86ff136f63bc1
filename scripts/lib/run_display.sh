# Sourced by scripts/run: the tray app's real windows on a private X server, and the walk that
# clicks through them and pictures each step.
#
# The server is an Xvfb of our own (1920 × 1080) with trayer as the tray host along the top
# right, so the app's tray icon exists and its flyout opens under it. It is never a display the
# user may already have: the walk moves the pointer, clicks and photographs the whole screen,
# which on a desktop would click into the user's windows and picture them, and the app runs as
# root here. Without Xvfb the app runs offscreen as before: its own pictures, no clicks.
#
# Needs from the script: $root, $shots, $app_out, $app_log, $app_pid, $host_markers, $stopping,
# check_own_session and app_line. start_display runs under `set -e`; the rest after `set +e`.

display_dir="$root/display"
xvfb="" trayer="" app_display="" app_xauthority="" display_shots=0

# The X server and the tray host; sets app_display. A number is taken from 90 up that no other
# server holds; the server admits only clients with this run's cookie.
start_display() {
  unset DISPLAY XAUTHORITY WAYLAND_DISPLAY
  if ! command -v Xvfb >/dev/null; then
    echo ">>> no Xvfb here: the tray app runs offscreen (its own pictures only, no walk through its windows)" >&2
    return 0
  fi
  install -d -m 0700 "$display_dir"
  app_xauthority="$display_dir/Xauthority"
  local n
  for n in $(seq 90 139); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    rm -f "$app_xauthority"
    ( umask 077; : > "$app_xauthority" )
    xauth -q -f "$app_xauthority" add ":$n" . "$(mcookie)"
    setsid Xvfb ":$n" -auth "$app_xauthority" -screen 0 1920x1080x24 -nolisten tcp -noreset \
      > "$display_dir/xvfb.log" 2>&1 3>&- &
    xvfb=$!
    for _ in $(seq 1 100); do
      kill -0 "$xvfb" 2>/dev/null || break
      if DISPLAY=":$n" XAUTHORITY="$app_xauthority" xdotool getdisplaygeometry >/dev/null 2>&1; then
        app_display=":$n"
        break 2
      fi
      sleep 0.1
    done
    # Another server took the number first (or this one failed): the next one.
    kill -TERM "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
  done
  if [ -z "$app_display" ]; then
    echo ">>> the private X server did not start (see $display_dir/xvfb.log); the tray app runs offscreen" >&2
    return 0
  fi
  check_own_session "$xvfb" "The X server"
  # The tray host: a light strip at the top right holding the icons (the app's is the only one),
  # as the Mac's menu bar holds its status items. The top 32 px are left out of the screen's work
  # area, as a window manager would publish it and as the menu bar is left out on a Mac, so the
  # flyout opens below the icon rather than over it.
  on_display setsid trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --SetPartialStrut true --transparent true --alpha 0 --tint 0xeceff3 --padding 6 --iconspacing 4 \
    > "$display_dir/trayer.log" 2>&1 3>&- &
  trayer=$!
  on_display xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 32, 1920, 1048"
  for _ in $(seq 1 50); do
    tray_window >/dev/null && break
    sleep 0.1
  done
  if tray_window >/dev/null; then
    echo ">>> X server $app_display (1920 x 1080) with trayer as the tray host; display pictures in $shots"
  else
    echo ">>> trayer did not start (see $display_dir/trayer.log): without a tray host the shell opens its main window" >&2
  fi
  # The app started again by the daemon's frontend monitor shows here too (testing/mac-tools/open).
  export VARN_RUN_DISPLAY="$app_display" VARN_RUN_XAUTHORITY="$app_xauthority"
}

stop_display() {
  if [ -n "$trayer" ] && kill -0 "$trayer" 2>/dev/null; then
    kill -TERM "$trayer" 2>/dev/null
    wait "$trayer" 2>/dev/null
  fi
  trayer=""
  if [ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null; then
    kill -TERM "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  xvfb=""
}

on_display() { DISPLAY="$app_display" XAUTHORITY="$app_xauthority" "$@"; }

# The environment the tray app starts in: its windows on the private server, or offscreen.
app_platform_env() {
  if [ -n "$app_display" ]; then
    printf '%s\n' QT_QPA_PLATFORM=xcb "DISPLAY=$app_display" "XAUTHORITY=$app_xauthority"
  else
    printf '%s\n' QT_QPA_PLATFORM=offscreen
  fi
}

# The tray host's window ("X Y WIDTH HEIGHT"), when it is on screen.
tray_window() {
  local id
  id=$(on_display xdotool search --onlyvisible --class '^trayer$' 2>/dev/null | head -n 1)
  [ -n "$id" ] || return 1
  on_display xdotool getwindowgeometry --shell "$id" 2>/dev/null |
    awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END {if (w > 0) print x, y, w, h; else exit 1}'
}

# One picture of the whole screen per step: "display-<nn>-<step>.png" beside the app's own.
display_shot() {
  [ -n "$app_display" ] || return 0
  display_shots=$((display_shots + 1))
  local file
  file=$(printf '%s/display-%02d-%s.png' "$shots" "$display_shots" "$1")
  if ( umask 077; on_display import -window root "$file" 2>/dev/null ); then
    echo ">>> display: $(basename "$file") ($2)"
  else
    echo ">>> display: no picture for $1" >&2
  fi
}

# Waits until the screen stands still (two pictures in a row the same), at most `$1` times: an
# entrance animation draws from one snapshot until it ends, so a picture taken during it shows
# the content faded and as it was laid out when the animation began.
display_still() {
  [ -n "$app_display" ] || return 0
  local last now
  last=$(on_display import -window root rgb:- 2>/dev/null | md5sum)
  for _ in $(seq 1 "$1"); do
    [ -n "$stopping" ] && return 1
    sleep 0.1
    now=$(on_display import -window root rgb:- 2>/dev/null | md5sum)
    [ "$now" = "$last" ] && return 0
    last=$now
  done
  return 1
}

# A left click at a point of the screen, the pointer moved there first.
click_at() { on_display xdotool mousemove --sync "$1" "$2" click 1; }

# A click on the tray icon: the middle of the tray host's strip, which holds only the app's icon.
click_tray() {
  local place x y w h
  place=$(tray_window) || return 1
  read -r x y w h <<<"$place"
  click_at "$((x + w / 2))" "$((y + h / 2))"
}

# The app's visible top-level windows other than the tray icon, one "ID X Y WIDTH HEIGHT" a line.
app_windows() {
  local pid="$1" id
  for id in $(on_display xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    on_display xdotool getwindowgeometry --shell "$id" 2>/dev/null |
      awk -F= -v id="$id" '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END {if (w > 64 || h > 64) print id, x, y, w, h}'
  done
}

# The count of lines holding `$1` in the app's output (to wait for the next one).
app_lines() { grep -c -- "$1" "$app_out" 2>/dev/null || true; }
# Waits at most `$3` tenths of a second for more than `$2` lines holding `$1`; prints the last.
app_line_after() {
  local now
  for _ in $(seq 1 "$3"); do
    [ -n "$stopping" ] && return 1
    now=$(app_lines "$1")
    if [ "${now:-0}" -gt "$2" ]; then
      echo ">>> tray app: $(grep -- "$1" "$app_out" | tail -n 1)"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits until the app has pictured its window after the `$1`-th picture line (its pictures come
# once the window settled and painted), at most `$2` tenths of a second.
app_pictured_after() { app_line_after "Screenshots: [0-9]*-" "$1" "$2" >/dev/null; }

# Waits until the app shows no window but its tray icon, at most `$2` tenths of a second.
app_windows_gone() {
  for _ in $(seq 1 "$2"); do
    [ -n "$stopping" ] && return 1
    [ -z "$(app_windows "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

# First-run setup with the VPN configuration's marker missing: the setup screen holds the window.
# Once the marker is written the window goes back to the shell and the flyout opens under the
# tray icon; a click on the icon closes it and another opens it again.
walk_first_run() {
  local pictures flyouts
  if ! app_line "Setup: the setup screen holds the window" 300; then
    echo ">>> the tray app showed no setup screen; see $app_log" >&2
    return 0
  fi
  app_line "Screenshots: [0-9]*-" 100 >/dev/null
  display_shot setup "the setup screen, the VPN configuration not yet added"
  pictures=$(app_lines "Screenshots: [0-9]*-")
  flyouts=$(app_lines "Shell: open flyout")
  echo ">>> the VPN configuration is added (its marker written)"
  printf '%s\n' configured > "$host_markers/vpn_config"
  chown 0:0 "$host_markers/vpn_config"
  chmod 0644 "$host_markers/vpn_config"
  app_line "Setup: every permission is granted" 300 || echo ">>> the setup screen did not give the window back; see $app_log" >&2
  if ! app_line_after "Shell: open flyout" "$flyouts" 300; then
    app_line "Shell: no tray icon" 10 && echo ">>> (no tray host: the shell shows its main window instead)"
    app_pictured_after "$pictures" 100
    display_shot after-setup "setup done, the shell's window"
    return 0
  fi
  app_pictured_after "$pictures" 100
  display_shot flyout "setup done: the flyout under the tray icon"
  [ -n "$app_display" ] || return 0
  # The tray icon: a click closes the flyout, the next opens it again.
  flyouts=$(app_lines "Shell: open flyout")
  click_tray || { echo ">>> no tray icon to click" >&2; return 0; }
  if app_windows_gone "$app_pid" 50; then
    display_shot tray-closed "a click on the tray icon closed the flyout"
  else
    echo ">>> the flyout stayed open after a click on the tray icon" >&2
  fi
  pictures=$(app_lines "Screenshots: [0-9]*-")
  click_tray
  if app_line_after "Shell: open flyout" "$flyouts" 50; then
    app_pictured_after "$pictures" 100
    display_shot tray-opened "another click opened it again"
  else
    echo ">>> a second click on the tray icon opened no flyout" >&2
  fi
}

# The daemon's notice of a blocked open shows as a toast in the screen's corner; a click on it
# opens the main window's inbox on that event. `$1`: the count of security toasts before it.
walk_toast() {
  [ -n "$app_display" ] || return 0
  local place="" x y w h pictures opens
  pictures=$(app_lines "Screenshots: [0-9]*-")
  if ! app_line_after 'Host toasts: a toast of group "varn-security" shown' "$1" 300 >/dev/null; then
    echo ">>> the tray app showed no toast of the blocked open; see $app_log" >&2
    return 0
  fi
  # The toast: the app's window of the host's toast width (360 px), newest first.
  for _ in $(seq 1 50); do
    [ -n "$stopping" ] && return 0
    place=$(app_windows "$app_pid" | awk '$4 == 360 { print $2, $3, $4, $5 }' | tail -n 1)
    [ -n "$place" ] && break
    sleep 0.1
  done
  if [ -z "$place" ]; then
    echo ">>> the toast of the blocked open is not on screen" >&2
    return 0
  fi
  app_pictured_after "$pictures" 50  # the app pictured it: it has painted
  display_shot toast "the toast of the blocked open"
  read -r x y w h <<<"$place"
  pictures=$(app_lines "Screenshots: [0-9]*-")
  opens=$(app_lines "Shell: open ")
  click_at "$((x + w / 2))" "$((y + h / 2))"
  if app_line_after "Shell: open " "$opens" 50; then
    app_pictured_after "$pictures" 100
    display_shot inbox "a click on the toast opened the inbox on that event"
  else
    echo ">>> a click on the toast opened nothing; see $app_log" >&2
  fi
}

# A due campaign waits while the app's window is in use (the flyout the tray clicks left open):
# once the feed has applied, a click on the tray icon closes the flyout and the campaign takes
# the window as the card window in the screen's corner by the tray. Offscreen, nothing holds the window.
walk_card() {
  local cards pictures
  cards=$(app_lines "Card window: (")
  pictures=$(app_lines "Screenshots: [0-9]*-")
  if [ -n "$app_display" ] && [ "${cards:-0}" -eq 0 ] && [ -n "$(app_windows "$app_pid")" ]; then
    if click_tray && app_windows_gone "$app_pid" 50; then
      echo ">>> a click on the tray icon closed the flyout: the app's window is free for a campaign"
    else
      echo ">>> the app's window stayed open after a click on the tray icon" >&2
    fi
  fi
  if ! app_line_after "Card window: (" "$cards" 150; then
    echo ">>> no campaign took the card window (the app's window stayed in use); see $app_log" >&2
    return 0
  fi
  app_pictured_after "$pictures" 100
  display_still 50 || echo ">>> the card window was still moving after 5 s" >&2
  display_shot card "the first campaign in the card window, in the screen's corner by the tray"
}
