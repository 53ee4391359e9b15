#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them without installing:
# dependencies found by dpkg-shlibdeps, the files each package holds, and a zu
# that runs from the unpacked package. scripts/package-check installs them on
# a fresh machine.
# usage: package_test.sh <build directory>
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  fail "cpack -G DEB failed"
}
client=$(echo "$out"/zu_*.deb)
service=$(echo "$out"/zu-service_*.deb)
[ -f "$client" ] && [ -f "$service" ] || fail "cpack made $(ls "$out"/*.deb 2>/dev/null | xargs -n1 basename)"

depends=$(dpkg-deb -f "$client" Depends)
for lib in libc6 libssl3 libicu72 libpsl5 libstdc++6; do
  [[ $depends == *"$lib "* || $depends == *"$lib,"* || $depends == *"$lib" ]] || fail "zu does not depend on $lib: $depends"
done
[[ $depends != *curl* ]] || fail "zu depends on libcurl, which it does not use: $depends"
[[ $depends != *sqlite* ]] || fail "zu depends on SQLite, which only zu-service uses: $depends"
[[ $(dpkg-deb -f "$service" Depends) == *libsqlite3-0* ]] || fail "zu-service does not depend on libsqlite3-0"

files=$(dpkg-deb -c "$client" | awk '{print $6}')
for f in ./usr/bin/zu ./usr/share/man/man1/zu.1 ./usr/share/man/man1/zu-get-item.1 \
  ./usr/share/bash-completion/completions/zu ./usr/share/zsh/vendor-completions/_zu \
  ./usr/share/fish/vendor_completions.d/zu.fish; do
  grep -qx -- "$f" <<<"$files" || fail "the zu package lacks $f"
done
grep -q zu-service <<<"$files" && fail "the zu package holds zu-service"
dpkg-deb -c "$service" | awk '{print $6}' | grep -qx ./usr/bin/zu-service || fail "the zu-service package lacks its program"

dpkg-deb -x "$client" "$out/root"
[ "$("$out/root/usr/bin/zu" --version || true)" = "$(dpkg-deb -f "$client" Version)" ] ||
  fail "the packaged zu's version differs from the package's"
echo "packages: ok ($(basename "$client"), $(basename "$service"))"
