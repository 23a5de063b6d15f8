#!/bin/sh
# Runs the Secret Service keychain tests of the given test executable against a private keyring:
# its own D-Bus session (dbus-run-session), a gnome-keyring-daemon whose login keyring is created
# and unlocked with a throwaway password, and fresh HOME and XDG_RUNTIME_DIR folders that are
# removed afterwards. No display is passed on, so the keyring can never show a prompt.
# Tests that lock the keyring run in sessions of their own: the backend's, then the vault's.
# Exits 77 (skipped) when the tools are missing.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 <PlatformKitLinuxTests> [gtest arguments...]" >&2
    exit 2
fi
tests=$1
shift

for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (packages dbus and gnome-keyring), so no private Secret Service can be started." >&2
        exit 77
    fi
done

. "$(dirname "$0")/private-bus-config.sh"

# One private session: the daemon runs until the test executable ends, then the session ends and
# takes the daemon with it.
run_session() {
    filter=$1
    shift
    sandbox=$(mktemp -d "${TMPDIR:-/tmp}/pellory-secret-service-XXXXXX")
    mkdir -m 700 "$sandbox/home" "$sandbox/runtime"
    # No service folder: the keyring the session starts is the only Secret Service.
    write_bus_config "$sandbox/bus.conf"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
        HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" \
        XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CONFIG_HOME="$sandbox/home/.config" \
        XDG_CACHE_HOME="$sandbox/home/.cache" \
        PELLORY_PRIVATE_SECRET_SERVICE=1 \
        dbus-run-session --config-file="$sandbox/bus.conf" -- sh -c '
            if printf "pellory-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
                # The daemon takes the bus name a moment after --unlock returns; a call made
                # before that would find no Secret Service.
                tries=0
                until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                        grep -q "boolean true"; do
                    tries=$((tries + 1))
                    if [ "$tries" -ge 100 ]; then
                        echo "gnome-keyring-daemon never took the Secret Service name." >&2
                        break
                    fi
                    sleep 0.1
                done
            else
                echo "gnome-keyring-daemon did not start; the Secret Service tests will skip." >&2
            fi
            tests=$1
            shift
            exec "$tests" "$@"
        ' sh "$tests" --gtest_filter="$filter" "$@" || status=$?
    rm -rf "$sandbox"
    return "$status"
}

result=0
run_session 'SecretService*:-*LockedKeyring*' "$@" || result=$?
run_session 'SecretService*LockedKeyring*:-SecretServiceVault*' "$@" || result=$?
run_session 'SecretServiceVault*LockedKeyring*' "$@" || result=$?
exit "$result"
