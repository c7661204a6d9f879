# The window of scrivo's dialog on screen, for scripts that drive the program with xdotool. Its
# dialogs are titled "scrivo", like the tray icon's small window, which the width tells apart.
dialog() {
  local w width
  for w in $(xdotool search --onlyvisible --name '^scrivo$' 2>/dev/null); do
    width=$(xdotool getwindowgeometry --shell "$w" | awk -F= '$1=="WIDTH"{print $2}')
    [ "${width:-0}" -gt 300 ] && { echo "$w"; return 0; }
  done
  return 1
}
