#!/bin/sh
# Runs a command with a runtime folder of its own, outside the build tree.
# The accessibility bus puts its socket there (without one, under
# $HOME/.cache), and the engine's sandbox takes that socket's path from the
# bus address as it stands: a space, which the address escapes, is never
# unescaped, so a build tree whose path has one would fail every engine test.
set -eu
dir=$(mktemp -d /tmp/lumvane-runtime.XXXXXX)
trap 'rm -rf "$dir"' EXIT
XDG_RUNTIME_DIR=$dir "$@"
