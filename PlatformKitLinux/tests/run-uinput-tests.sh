#!/bin/sh
# Runs the input-device tests of the given test executable over virtual devices made through
# /dev/uinput. Exits 77 (skipped) when /dev/uinput is missing or cannot be written.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 <PlatformKitLinuxTests> [gtest arguments...]" >&2
    exit 2
fi
tests=$1
shift

if [ ! -w /dev/uinput ]; then
    echo "SKIPPED: /dev/uinput is missing or cannot be written here, so no virtual input device can be made to test the input-device backends end to end." >&2
    exit 77
fi
exec "$tests" --gtest_filter='EvdevUinput*' "$@"
