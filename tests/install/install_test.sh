#!/usr/bin/env bash
# Installs the build into a staging folder as `cmake --install` does for a user
# and checks what the user gets: the programs, the completion files where the
# shells look for them, and man pages that render without a warning and say
# what `zu <command> --help` says.
# usage: install_test.sh <build directory>
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
root=$stage/usr/local
for f in bin/zu bin/zu-service share/man/man1/zu.1 share/man/man1/zu-get-item.1 share/man/man1/zu-create-user.1 \
  share/bash-completion/completions/zu share/zsh/site-functions/_zu share/fish/vendor_completions.d/zu.fish; do
  [ -e "$root/$f" ] || fail "cmake --install did not install $f"
done
zu=$root/bin/zu
version=$("$zu" --version || true)
[ -n "$version" ] || fail "the installed zu prints no version"
[ "$(MANPATH=$root/share/man man -w zu)" = "$root/share/man/man1/zu.1" ] || fail "man -w zu does not find zu(1)"

# The rendered page as plain text, one trimmed line per line.
rendered() { MANWIDTH=1000 LC_ALL=C man -l "$1" 2>/dev/null | col -bx | sed 's/^[[:space:]]*//; s/[[:space:]]*$//'; }
# Fails unless every non-blank line of $2 (trimmed) is a line of the page $1, in order.
page_says() {
  local page=$1 text=$2 line
  local -a have want
  mapfile -t have < <(rendered "$page")
  mapfile -t want < <(printf '%s\n' "$text" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; /^$/d')
  local i=0
  for line in "${want[@]}"; do
    while [ "$i" -lt "${#have[@]}" ] && [ "${have[$i]}" != "$line" ]; do i=$((i + 1)); done
    [ "$i" -lt "${#have[@]}" ] || fail "$(basename "$page") lacks or misorders the help line: $line"
    i=$((i + 1))
  done
}

pages=("$root"/share/man/man1/*.1)
[ "${#pages[@]}" -ge 40 ] || fail "only ${#pages[@]} man pages"
for page in "${pages[@]}"; do
  name=$(basename "$page" .1)
  warnings=$( (groff -man -ww -z "$page") 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $name: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $name: $warnings"
  head -n 5 "$page" | grep -q "^$(printf '%s' "$name" | sed 's/-/\\\\-/g') \\\\- " || fail "$name has no NAME line"

  if [ "$name" = zu ]; then
    page_says "$page" "$("$zu" || true)"
    continue
  fi
  IFS=- read -r -a words <<<"${name#zu-}"
  # A beta command's page says so, and its help is there only with beta on.
  beta=false
  grep -q 'ZU_ENABLE_BETA' "$page" && beta=true
  help=$(ZU_ENABLE_BETA=$beta "$zu" "${words[@]}" --help || true)
  # The usage line is the page's synopsis, without its "usage: ".
  help=$(printf '%s\n' "$help" | sed '1s/^[Uu]sage: //')
  page_says "$page" "$help"
done
echo "install and man pages: ok (${#pages[@]} pages)"
