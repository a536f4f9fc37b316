#!/bin/sh
# expect_exit.sh <status> <pattern> <command…>
# Runs the command and passes when it ends with <status> and its notable
# output lines (events, verdicts, our own stderr lines; the engine's own
# noise left out), joined with "|", match the extended regular expression
# <pattern>.
want=$1
pattern=$2
shift 2
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
joined=$(printf '%s\n' "$out" |
  grep -E '^(run:|window:|menu:|bridge:|SCENARIO|FAIL|Failed to setup|engine host could not start)' |
  tr '\n' '|' | sed 's/|$//')
echo "events: $joined"
if [ "$status" -ne "$want" ]; then
  echo "expected exit status $want, got $status"
  exit 1
fi
if ! printf '%s' "$joined" | grep -Eq -- "$pattern"; then
  echo "events do not match: $pattern"
  exit 1
fi
exit 0
