#!/bin/sh
# Started by WebKit's WebDriver in place of the program: runs it and records how it ended, so
# tests can check the exit status of a program the driver launched.
"$VELMORA_BIN" "$@"
status=$?
[ -n "$VELMORA_EXIT_FILE" ] && echo "$status" > "$VELMORA_EXIT_FILE.tmp" && mv "$VELMORA_EXIT_FILE.tmp" "$VELMORA_EXIT_FILE"
exit $status
