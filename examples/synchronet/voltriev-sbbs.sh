#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Starts the door for Synchronet, whose command lines hold 100 characters
# at most: the settings that do not fit stand here. In SCFG:
#   voltriev-sbbs.sh %r [OPTION ...] [%nDOOR32.SYS]
# %r is the caller's rows: each page is that long where it is a length the
# door takes (10 to 200), else as the terminal tells. Options (--opt=VALUE
# for one with a value) and the drop file come after it. Copy this file
# beside the board's programs and set the three lines below.
VOLTRIEV=voltriev
CONFIG=voltriev.cfg
LOG=req.log
rows=$1
[ $# -gt 0 ] && shift
case $rows in
[1-9][0-9] | 1[0-9][0-9] | 200) ;;
*) rows=auto ;;
esac
options=
drop=
for arg in "$@"; do
    case $arg in
    --*) options="$options $arg" ;;
    *) drop=$arg ;;
    esac
done
# Options hold no blanks: each is a word of its own.
# shellcheck disable=SC2086
exec "$VOLTRIEV" --rows "$rows" --log "$LOG" $options "$CONFIG" ${drop:+"$drop"}
