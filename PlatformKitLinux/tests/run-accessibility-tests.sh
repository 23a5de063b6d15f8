#!/bin/sh
# Runs the accessibility-bus selection tests of the given test executable in a private D-Bus
# session, whose bus starts at-spi2-core's bus launcher (and nothing else) on demand and the
# launcher the registry, with fresh HOME
# and XDG_RUNTIME_DIR folders (the launcher keeps its socket there) removed afterwards.
# Exits 77 (skipped) when the tools are missing.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 <PlatformKitLinuxTests> [gtest arguments...]" >&2
    exit 2
fi
tests=$1
shift

if ! command -v dbus-run-session >/dev/null 2>&1; then
    echo "SKIPPED: dbus-run-session is not installed (package dbus), so no private accessibility bus can be started." >&2
    exit 77
fi

if [ ! -e /usr/share/dbus-1/services/org.a11y.Bus.service ]; then
    echo "SKIPPED: at-spi2-core is not installed, so no accessibility bus can be started." >&2
    exit 77
fi

. "$(dirname "$0")/private-bus-config.sh"

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/pellory-accessibility-XXXXXX")
mkdir -m 700 "$sandbox/home" "$sandbox/runtime" "$sandbox/services"
cp /usr/share/dbus-1/services/org.a11y.Bus.service "$sandbox/services/"
write_bus_config "$sandbox/bus.conf" "$sandbox/services"
status=0
env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS \
    HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" \
    XDG_CACHE_HOME="$sandbox/home/.cache" XDG_CONFIG_HOME="$sandbox/home/.config" \
    PELLORY_PRIVATE_ACCESSIBILITY_BUS=1 \
    dbus-run-session --config-file="$sandbox/bus.conf" -- "$tests" --gtest_filter='AccessibilityBusSelection*' "$@" || status=$?
rm -rf "$sandbox"
exit "$status"
