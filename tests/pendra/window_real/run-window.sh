#!/bin/sh
# Runs inside xvfb-run: starts openbox, then pendra, waits until the main window has taken its
# settings (or a time limit passes), writes its properties and geometry into $2, ends both.
pendra=$1
out=$2
openbox --sm-disable >/dev/null 2>&1 &
ob=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1)); [ $i -gt 200 ] && break; sleep 0.05
done
"$pendra" >"$out/pendra.out" 2>"$out/pendra.err" &
pid=$!
wid=""
i=0
while [ -z "$wid" ] && [ $i -lt 300 ]; do
  wid=$(xwininfo -root -tree 2>/dev/null | awk '/"Tervane"/ { print $1; exit }')
  i=$((i + 1)); sleep 0.05
done
if [ -n "$wid" ]; then
  i=0
  while [ $i -lt 200 ]; do
    xprop -id "$wid" _NET_WM_STATE WM_NORMAL_HINTS >"$out/props" 2>&1
    xwininfo -id "$wid" >"$out/geometry" 2>&1
    if grep -q _NET_WM_STATE_ABOVE "$out/props" && grep -q "Width: $3\$" "$out/geometry" &&
      grep -q "Height: $4\$" "$out/geometry"; then
      break
    fi
    i=$((i + 1)); sleep 0.05
  done
fi
kill "$pid" "$ob" 2>/dev/null
wait "$pid" 2>/dev/null
wait "$ob" 2>/dev/null
exit 0
