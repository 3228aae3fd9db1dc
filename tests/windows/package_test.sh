#!/usr/bin/env bash
# The packages of the Windows product: the portable zip holds in one folder
# exactly the files the installer installs. Then Authenticode signing with a
# certificate made here: packs the installer again with CPACK_BW_SIGN_PKCS12
# set (as the CMake setting BW_SIGN_PKCS12 does), checks with osslsigncode
# that the installer and the programs it packed are signed with it, installs
# it silently under Wine to check the installed programs and the
# uninstaller, and checks that the build's own installer, made without a
# certificate, is not signed. Run by scripts/test-windows.sh:
#
#   package_test.sh BUILD_FOLDER   (WINEPREFIX etc. set; BW_WINE the loader)
set -euo pipefail
build=$(cd "$1" && pwd)
wine=${BW_WINE:-/usr/lib/wine/wine64}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
installer=Brambleway-Kurulum-$version.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# The zip: one folder, the installer's files (its uninstaller aside).
staged=$build/_CPack_Packages/win64/NSIS/Brambleway-Kurulum-$version
zipped=$(python3 -m zipfile -l "$build/Brambleway-Tasinabilir-$version.zip" | awk 'NR > 1 { print $1 }' |
  grep -v '/$' | sort)
expected=$(cd "$staged" && find . -type f | sed "s|^\./|Brambleway-Tasinabilir-$version/|" | sort)
[ -n "$expected" ] && [ "$zipped" = "$expected" ] ||
  fail "the zip holds other files than the installer: $(diff <(echo "$expected") <(echo "$zipped"))"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brambleway Test/O=Brambleway" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export BW_SIGN_PASSWORD="sinama-$RANDOM$RANDOM"
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/cert.p12" \
  -passout env:BW_SIGN_PASSWORD
# zlib: quicker to pack than the release's lzma, and signed the same way.
(cd "$build" && cpack -G NSIS -B "$work/out" -D CPACK_BW_SIGN_PKCS12="$work/cert.p12" \
  -D CPACK_BW_NSIS_COMPRESSOR=zlib) \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack with a certificate"; }
grep -q "$BW_SIGN_PASSWORD" "$work/cpack.log" && fail "the password shows in the packing output"

verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "not signed with the test certificate: $1"; }
}
verify "$work/out/$installer"
verify "$work/out/_CPack_Packages/win64/NSIS/Brambleway-Kurulum-$version/launcher.exe"
verify "$work/out/_CPack_Packages/win64/NSIS/Brambleway-Kurulum-$version/brambleway-cli.exe"
if osslsigncode verify -in "$build/$installer" >/dev/null 2>&1; then
  fail "the installer made without a certificate is signed"
fi

# The uninstaller exists only inside the installer: install, look, remove.
game=$work/game
"$wine" "$work/out/$installer" /S "/D=$("$wine" winepath -w "$game" 2>/dev/null | tr -d '\r')" ||
  fail "silent install of the signed installer"
verify "$game/Kaldir.exe"
verify "$game/launcher.exe"
"$wine" "$game/Kaldir.exe" /S "_?=$("$wine" winepath -w "$game" 2>/dev/null | tr -d '\r')" ||
  fail "silent uninstall"
echo "packages: the zip holds the installer's files; installer, programs and uninstaller signed"
