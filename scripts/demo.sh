#!/usr/bin/env bash
# Builds the program and runs the main job on a fresh copy of the example node,
# then shows what happened: the console, the exit code, the log and the files
# of the node.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
rm -rf out/node && mkdir -p out && cp -r examples/node out/node
if [ ! -x build/bin/tessera ]; then
  echo "the tessera program is not built yet"
  exit 1
fi
# The phases run in the order scan, announce, toss: the files this run
# tosses are announced by the next run.
echo "--- build/bin/tessera TOSS ANNOUNCE SCAN -CONFIG out/node"
rc=0
build/bin/tessera TOSS ANNOUNCE SCAN -CONFIG out/node || rc=$?
echo "--- exit code $rc"
echo "--- build/bin/tessera ANNOUNCE -CONFIG out/node"
build/bin/tessera ANNOUNCE -CONFIG out/node || rc=$?
echo "--- exit code $rc"
echo "--- log (out/node/log/tessera.log)"
cat out/node/log/tessera.log 2>/dev/null || echo "(no log written)"
echo "--- where the files of the sample inbound went"
for f in examples/node/inbound/*; do
  name=$(basename "$f")
  where=$(cd out/node && find . -type f -name "$name" ! -path './inbound/*' | sort | tr '\n' ' ')
  echo "  $name -> ${where:-still in the inbound}"
  case "$name" in
    *.tic) if [ -f "out/node/bad/$name" ]; then echo "     $(tail -n 1 "out/node/bad/$name" | tr -d '\r')"; fi ;;
  esac
done
echo "--- the tossed ZIP (LINUX.SOFT/fidoutil.zip): its files and its comment"
zip_path=out/node/fileecho/linux.soft/fidoutil.zip
if [ -f "$zip_path" ]; then
  unzip -Z1 "$zip_path" | sed 's/^/  /'
  unzip -z "$zip_path" | tail -n +2 | sed 's/^/   | /'
fi
echo "--- FILES.BBS of LINUX.SOFT (descriptions, from FILE_ID.DIZ when the archive has one)"
if [ -f out/node/fileecho/linux.soft/files.bbs ]; then
  tr -d '\r' < out/node/fileecho/linux.soft/files.bbs | sed 's/^/  /'
else
  echo "  (none)"
fi
echo "--- netmail after the scan: the robot's answers to the point's request (netmail/1.msg)"
field() { dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr -d '\0'; }
for m in out/node/netmail/*.msg; do
  [ -e "$m" ] || continue
  echo "  $(basename "$m"): from \"$(field "$m" 0 36)\" to \"$(field "$m" 36 36)\", subject \"$(field "$m" 72 72)\""
  tail -c +191 "$m" | tr -d '\0' | tr '\r' '\n' | grep -av $'^\x01' | sed 's/^/     | /'
done
echo "--- the announcement of the new files, as a reader sees the JAM area msgbase/newfiles"
build/bin/msgview EJ out/node/msgbase/newfiles | sed 's/^/     | /' || rc=$?
echo "--- the fileecho NODEDIFF created for the uplink's file (appended to tessera.cfg)"
sed -n '/^FechoArea NODEDIFF/,$p' out/node/tessera.cfg | tr -d '\r' | sed 's/^/     | /'
echo "--- forwards.dat (requests passed on to the uplink)"
cat out/node/forwards.dat 2>/dev/null || echo "(none)"
echo "--- files of the node after the run"
(cd out/node && find . -type f ! -name .keep ! -path './template/*' | sort)
exit "$rc"
