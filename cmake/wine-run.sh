#!/bin/sh
# Runs a Windows program under Wine for ctest: its output goes to files
# first and is passed on when the program has ended. A Wine process that the
# program starts and that outlives it (the desktop process, which the first
# program that draws starts when none runs) inherits the files, not ctest's
# pipes, so ctest sees the end of the output when the program ends.
out="$(mktemp)" || exit 125
err="$(mktemp)" || exit 125
wine "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$status"
