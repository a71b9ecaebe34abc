#!/usr/bin/env bash
# Runs the secure store's probe (runtime/secure_store/testing/secure_store_probe.cc)
# under Wine in the prefix the consoles of tools/windows/console_under_wine.sh
# use, so a Linux test can read and clear the user that quillmere.exe keeps in
# that prefix's Credential Manager (QM_SECURE_STORE_COMMAND; see
# tools/test_windows.sh).
set -euo pipefail
: "${QM_WINE:?} ${QM_SECURE_STORE_PROBE:?} ${WINEPREFIX:?}"
exec "$QM_WINE" "$QM_SECURE_STORE_PROBE" "$@"
