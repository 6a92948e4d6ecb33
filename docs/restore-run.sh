#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# restore-run.sh CONFIG DRIVE_C
# Takes the door's pending requests and runs them in DOSBox without a
# screen, then files the run away under DRIVE_C/DONE. Start it in the
# door's working directory, where C: is a link to DRIVE_C, the folder that
# holds the tape utility and stands for drive C in DOSBox.
set -eu
cfg=$1
drive=$2
if [ -e "$drive/RUN.BAT" ] || [ -e "$drive/RUN.ORG" ]; then
    echo "restore-run: the last run's RUN.BAT or RUN.ORG is still in $drive" >&2
    exit 1
fi
status=0
voltriev-queue --take 'C:\RUN.BAT' "$cfg" || status=$?
[ "$status" -le 1 ] || exit "$status"   # 1: stray lines, kept in RUN.BAT
[ -e "$drive/RUN.BAT" ] || exit 0       # nothing was pending
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    dosbox -c "mount c \"$drive\"" -c 'c:' -c 'call RUN.BAT' -c 'exit' >/dev/null 2>&1
stamp=$(date +%Y%m%d-%H%M%S)
mkdir -p "$drive/DONE"
mv "$drive/RUN.BAT" "$drive/DONE/RUN-$stamp.BAT"
mv "$drive/RUN.ORG" "$drive/DONE/RUN-$stamp.ORG"
