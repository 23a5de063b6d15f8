#!/bin/sh
# Runs the PAM owner-authentication tests of the given test executable under pam_wrapper, whose
# pam_matrix module checks passwords against files made here, so no real account is ever asked.
# Two services: "pellory" and "login", each with a password of its own, so a test can tell which
# one answered. Exits 77 (skipped) when pam_wrapper is missing.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 <PlatformKitLinuxTests> [gtest arguments...]" >&2
    exit 2
fi
tests=$1
shift

wrapper=$(pkg-config --libs pam_wrapper 2>/dev/null | awk '{print $1}')
modules=$(pkg-config --variable=modules pam_wrapper 2>/dev/null || true)
if [ ! -f "$wrapper" ] || [ ! -f "$modules/pam_matrix.so" ]; then
    echo "SKIPPED: pam_wrapper is not installed (package libpam-wrapper), so PAM cannot be tested without real accounts." >&2
    exit 77
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/pellory-pam-XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
mkdir "$sandbox/services"
user=$(id -un)
for service in pellory login; do
    printf '%s:%s-password:%s\n' "$user" "$service" "$service" >"$sandbox/$service.passdb"
    for kind in auth account; do
        printf '%s required %s passdb=%s\n' "$kind" "$modules/pam_matrix.so" "$sandbox/$service.passdb"
    done >"$sandbox/services/$service"
done
# PAM's own default for a service without a file: nobody's password works there.
: >"$sandbox/nobody.passdb"
for kind in auth account; do
    printf '%s required %s passdb=%s\n' "$kind" "$modules/pam_matrix.so" "$sandbox/nobody.passdb"
done >"$sandbox/services/other"

# pam_wrapper cannot come before the sanitizer's runtime nor bind deeply under it; version 1.1.4
# reads the deep-binding switch under the name of its sibling uid_wrapper.
env LD_PRELOAD="$wrapper" PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$sandbox/services" \
    PAM_WRAPPER_DISABLE_DEEPBIND=1 UID_WRAPPER_DISABLE_DEEPBIND=1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    PELLORY_PAM_TEST_SERVICES="$sandbox/services" \
    "$tests" --gtest_filter='PamOwnerAuthentication*' "$@"
