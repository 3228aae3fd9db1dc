#!/usr/bin/env bash
# Makes the Windows product from a built build-win/ (or the folder given),
# with CPack: the Turkish installer Brambleway-Kurulum-<version>.exe (our own
# NSIS script, cmake/nsis/NSIS.template.in, built with Debian's makensis)
# and the portable Brambleway-Tasinabilir-<version>.zip, both left in the
# build folder. Called by scripts/build-windows.sh.
#
# Signing: configure the build with -DBW_SIGN_PKCS12=/path/to/certificate.p12
# and give its password in the environment variable BW_SIGN_PASSWORD; the
# programs, the uninstaller and the installer are then signed with
# osslsigncode. Without the setting nothing is signed.
# Further arguments go to cpack (e.g. -G NSIS, -D CPACK_BW_SIGN_PKCS12=...).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-${BW_WIN_BUILD:-build-win}}
shift || true
[ -f "$dir/CPackConfig.cmake" ] || { echo "no CPack configuration in $dir: build it first" >&2; exit 1; }
(cd "$dir" && cpack "$@")
ls -l "$dir"/Brambleway-*.exe "$dir"/Brambleway-*.zip 2>/dev/null || true
