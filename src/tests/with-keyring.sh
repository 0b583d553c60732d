#!/bin/sh
# Runs a command inside a private D-Bus session whose Secret Service is a fresh gnome-keyring with
# its login keyring unlocked (password "test"). With --no-secret-service the session has no
# Secret Service at all; with --no-session-bus there is no session bus either. The bus knows no
# service files, so nothing is started on demand: an unlock prompt finds no prompter and fails
# instead of waiting for a person. Home and XDG folders are temporary, removed at the end.
set -eu
mode=keyring
case "${1:-}" in
--no-secret-service) mode=none; shift ;;
--no-session-bus) mode=nobus; shift ;;
esac

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-keyring.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"
export XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# Not exec'd: the trap removes the folder once the session has ended.
status=0
if [ "$mode" = nobus ]; then
    "$@" || status=$?
elif [ "$mode" = none ]; then
    dbus-run-session --config-file="$dir/session.conf" -- "$@" || status=$?
else
    dbus-run-session --config-file="$dir/session.conf" -- sh -c '
        printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        # The daemon answers before it has taken its name on the bus.
        tries=0
        until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
            tries=$((tries + 1))
            [ "$tries" -lt 200 ] || { echo "gnome-keyring did not start" >&2; exit 1; }
            sleep 0.025
        done
        exec "$@"' sh "$@" || status=$?
fi
exit "$status"
