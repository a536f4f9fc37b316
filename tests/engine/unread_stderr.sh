#!/bin/sh
# unread_stderr.sh <command…>
# Runs the command with its standard error going into a pipe that is held
# open but never read, as a parent that never drains it would leave it: once
# the pipe is full, a write to it waits for ever. Ends with the command's
# status.
dir=$(mktemp -d) || exit 1
mkfifo "$dir/stderr" || exit 1
exec 3<>"$dir/stderr"
"$@" 2>"$dir/stderr"
status=$?
exec 3>&-
rm -rf "$dir"
exit $status
