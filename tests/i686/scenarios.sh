# The end-to-end scenarios of the stub, one after another in one Wine session. The same script
# runs the i686 stub in the emulated i386 system and the x86_64 stub under the host's 64-bit
# Wine; run_system_tests.py prepares the inputs and compares what each left in OUT.
#
# Environment: WINE (the wine command), DRIVE_C (Linux path of the prefix's C:), IN (stub.exe,
# wine-box-driver.exe, install.exe, damaged.exe, direct.exe, uztemp.zip), OUT (results).
set -u
C="$DRIVE_C/morvik"
rm -rf "$C"
mkdir -p "$C" "$OUT"
cp "$IN/wine-box-driver.exe" "$C/"
RUNONCE='HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce'
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

now() { date +%s; }
# run NAME ANSWERS CWD COMMANDLINE: under the box driver, which logs and answers every box.
run() {
  started=$(now)
  $WINE "$C/wine-box-driver.exe" --log "C:\\morvik\\$1.jsonl" --answers "$2" --timeout 600 --cwd "$3" \
    --cmdline "$4" >"$OUT/$1.wine.txt" 2>&1
  echo "$1 driver=$? seconds=$(($(now) - started))" >>"$OUT/times.txt"
  cp "$C/$1.jsonl" "$OUT/$1.boxes.jsonl" 2>/dev/null || true
}
# files FOLDER: every folder and file below it, files with their SHA-256.
files() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
    if [ -d "$p" ]; then echo "D $p"; else echo "F $(sha256sum <"$p" | cut -c1-64) $p"; fi
  done)
}
registry() {
  $WINE reg query "$RUNONCE" /s >"$OUT/$1.runonce.txt" 2>/dev/null
  $WINE reg query "$UNINSTALL" /s >"$OUT/$1.uninstall.txt" 2>/dev/null
}
temp_value() { $WINE reg add 'HKCU\Environment' /v TEMP /d "$1" /f >/dev/null 2>&1; }

echo "session seconds=$(now)" >"$OUT/times.txt"
registry baseline

# SIZE: the box with the stub's own size + 1.
mkdir -p "$C/size"
cp "$IN/stub.exe" "$C/size/morvik-stub.exe"
run size OK 'C:\morvik\size' '"C:\morvik\size\morvik-stub.exe" SIZE'

# The install run of a packed installer, started from a folder of its own.
for scene in install damaged; do
  mkdir -p "$C/$scene/Temp" "$C/$scene/start"
  cp "$IN/$scene.exe" "$C/$scene/Pkg.exe"
  temp_value "C:\\morvik\\$scene\\Temp"
  answers=
  [ $scene = damaged ] && answers=OK
  run $scene "$answers" "C:\\morvik\\$scene\\start" "\"C:\\morvik\\$scene\\Pkg.exe\""
  # The setup program may still be writing its record when the stub's tree has ended.
  sleep 2
  files "$C/$scene/Temp" >"$OUT/$scene.files.txt"
  cp "$C/$scene/Temp/Pkg/SETUP.EXE.ran" "$OUT/$scene.setup.jsonl" 2>/dev/null || true
  registry $scene
done

# "123": extract uztemp.zip beside the stub, then answer the question with No.
mkdir -p "$C/direct/src"
cp "$IN/direct.exe" "$C/direct/src/Pkg.exe"
cp "$IN/uztemp.zip" "$C/direct/src/uztemp.zip"
run direct No 'C:\morvik\direct' '"C:\morvik\direct\src\Pkg.exe" 123'
sleep 1
files "$C/direct/src" >"$OUT/direct.files.txt"
registry direct

# REMOVE: a folder inside Windows\Temp goes; one outside stays.
wintemp=$(ls -d "$DRIVE_C"/windows/[Tt][Ee][Mm][Pp] | head -1)
for place in "$wintemp/MorvikPkg" "$C/remove/Outside"; do
  mkdir -p "$place/sub"
  echo one >"$place/a.txt"
  echo two >"$place/sub/b.txt"
done
cp "$IN/stub.exe" "$C/remove/morvik_r.exe"
run remove '' 'C:\morvik\remove' '"C:\morvik\remove\morvik_r.exe" REMOVE "C:\windows\Temp\MorvikPkg"'
run remove_outside '' 'C:\morvik\remove' '"C:\morvik\remove\morvik_r.exe" REMOVE "C:\morvik\remove\Outside"'
{
  [ -e "$wintemp/MorvikPkg" ] && echo "inside present" || echo "inside gone"
  [ -e "$C/remove/Outside/sub/b.txt" ] && echo "outside present" || echo "outside gone"
} >"$OUT/remove.state.txt"

echo "end seconds=$(now)" >>"$OUT/times.txt"
