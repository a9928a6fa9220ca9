#!/usr/bin/env bash
# "licenses <path>" through the real executable: a new file receives exactly the archive the build
# produced; an existing file or a missing folder ends with exit code 1, an "Error: " line on
# standard error, and nothing changed.
# Called as: licenses_e2e.sh <quillbeam.exe> <quillbeam-testserver.exe>, with QB_WINE_RUN and
# QB_BUILD_DIR set by the test registration.
set -euo pipefail
exe=$1
: "${QB_WINE_RUN:?}" "${QB_BUILD_DIR:?}"
built="$QB_BUILD_DIR/apps/desktop/Quillbeam-licenses.zip"

fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
[ -s "$built" ] || fail "the build's archive $built is missing"

work=$(mktemp -d "$QB_BUILD_DIR/licenses-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs "licenses <path>"; leaves the exit code in $rc and standard error in $work/err.
run_licenses() {
  set +e
  "$QB_WINE_RUN" "$exe" licenses "$(winpath "$1")" >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  set -e
}

# A new file, with a Korean name and a blank on the way through the command line.
target="$work/오픈소스 고지.zip"
run_licenses "$target"
[ "$rc" = 0 ] || fail "licenses into a new file: exit code $rc; stderr: $(cat "$work/err")"
[ -f "$target" ] || fail "no file was written"
unzip -tq "$target" >/dev/null || fail "unzip -t rejects the written archive"
cmp -s "$target" "$built" || fail "the written archive differs from the build's"
echo "ok: new file"

# An existing file stays as it was.
existing="$work/existing.zip"
printf 'keep me' >"$existing"
run_licenses "$existing"
[ "$rc" = 1 ] || fail "licenses onto an existing file: exit code $rc"
grep -q '^Error: ' "$work/err" || fail "no 'Error: ' line on stderr: $(cat "$work/err")"
[ "$(cat "$existing")" = "keep me" ] || fail "the existing file was changed"
echo "ok: existing file"

# A folder that does not exist: nothing is created.
run_licenses "$work/missing/licenses.zip"
[ "$rc" = 1 ] || fail "licenses into a missing folder: exit code $rc"
grep -q '^Error: ' "$work/err" || fail "no 'Error: ' line on stderr: $(cat "$work/err")"
[ ! -e "$work/missing" ] || fail "the missing folder was created"
echo "ok: missing folder"
