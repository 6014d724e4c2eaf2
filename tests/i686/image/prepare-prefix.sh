# First boot of a new image: make the 32-bit Wine prefix the scenarios start from.
set -eu
export WINEPREFIX=/root/.wine WINEARCH=win32 WINEDEBUG=-all DISPLAY=:1
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
Xvfb :1 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
start=$(date +%s)
wineboot -i
wineserver -w
# Without a window manager Wine draws no title bar unless it manages the windows itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
wineserver -w
# The prefix links Desktop, Documents... to the home folder: make them plain folders.
for link in "$WINEPREFIX"/drive_c/users/root/*; do
  if [ -L "$link" ]; then rm "$link"; mkdir "$link"; fi
done
echo "prefix made in $(($(date +%s) - start)) s"
wine cmd /c ver
wineserver -w
sync
