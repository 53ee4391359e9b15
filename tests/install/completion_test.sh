#!/usr/bin/env bash
# The generated bash, zsh and fish completion of zu: command words, flags,
# beta commands, and the account shorthands read from the configuration file
# (an unreadable or malformed one gives no shorthands and no error output).
# bash is driven through its completion function in a non-interactive shell,
# zsh through the completion function with compadd recorded, fish through
# `complete -C`.
# usage: completion_test.sh <build directory>
set -uo pipefail
dir=$(cd "$1" && pwd)/docs/completion
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

joined() { sort | paste -sd ' ' -; }
# The candidates for a command line (completed at its end), one line, sorted,
# as each shell offers them; stderr is kept to catch any error output.
bash_candidates() {
  HOME=$home bash --norc --noprofile -c '
    source "$1/zu.bash"
    complete -p zu >/dev/null || exit 3
    COMP_LINE=$2 COMP_POINT=${#2}
    _zu
    printf "%s\n" "${COMPREPLY[@]}"' _ "$dir" "$1" 2>&1 | joined
}
zsh_candidates() {
  HOME=$home zsh -f -c '
    compadd() { while [[ $1 == -* && $1 != -- ]]; do shift $(( $1 == -S ? 2 : 1 )); done; shift; print -l -- "$@"; }
    _files() { print @files; }
    words=("${(z)1}"); [[ $1 == *" " ]] && words+=("")
    CURRENT=${#words} PREFIX=${words[-1]}
    eval "_zu() { $(<"$2/_zu") }"
    _zu' _ "$1" "$dir" 2>&1 | joined
}
fish_candidates() {
  HOME=$home fish --no-config -c 'source $argv[2]/zu.fish; complete -C"$argv[1]"' "$1" "$dir" 2>&1 | joined
}

config() { printf '%s' "$1" >"$home/.zu/config"; }
mkdir -p "$home/.zu"
config '{
	"latest_signin": "work",
	"accounts": [
		{
			"shorthand": "acme",
			"url": "https://acme.quillon.com",
			"email": "a@example.com"
		},
		{"Shorthand": "work", "extra": [1, -2.5e3, true, null, {"a": "\"}"}]},
		{"shorthand": "\u0041bc"}
	]
}'

# line | expected candidates (sorted; "-" for none), for every shell; bash
# splits words at "=", so it offers only what follows the "=".
cases=(
  "zu |add create delete edit encode get list reactivate remove signin signout suspend update"
  "zu --|--help --version"
  "zu g|get"
  "zu get it|item"
  "zu get |account document group item template totp user vault"
  "zu list i|items"
  "zu create |document group item vault"
  "zu create user |-"
  "zu nosuch |-"
  "zu get item Foo --v|--vault="
  "zu get item --in|--include-trash"
  "zu get user bob --|--account= --fingerprint --help --log-file= --log-level= --log-output= --me --publickey --session="
  "zu edit group g --a|--account= --addpermissions="
  "zu get --|--help"
  "zu signin --sh|--shorthand="
  "zu update --|--account= --beta= --help --log-file= --log-level= --log-output= --output= --session="
  "zu signin |acme work"
  "zu signin w|work"
  "zu signin acme |-"
  "zu list items --account=|--account=acme --account=work"
  "zu list items --account=a|--account=acme"
  "zu list items ---Account=w|---Account=work"
)
for shell in bash zsh fish; do
  for case in "${cases[@]}"; do
    line=${case%%|*} want=${case#*|}
    [ "$want" = - ] && want=
    if [ "$shell" = bash ] && [[ $line == *=* ]]; then
      want=$(for w in $want; do printf '%s\n' "${w##*=}"; done | joined)
    fi
    got=$("${shell}_candidates" "$line")
    [ "$got" = "$want" ] || fail "$shell: '$line' offers '$got', expected '$want'"
  done
done

# Beta commands only with the switch on; a file name where create document wants one.
for shell in bash zsh fish; do
  got=$(ZU_ENABLE_BETA=true "${shell}_candidates" "zu create ")
  [ "$got" = "document group item user vault" ] || fail "$shell with beta on offers '$got'"
  got=$(ZU_ENABLE_BETA=true "${shell}_candidates" "zu con")
  [ "$got" = "" ] || fail "$shell offers '$got' for a two-word beta command's first word alone"
done
[ "$(zsh_candidates "zu create document ")" = @files ] || fail "zsh: create document does not complete file names"
touch "$home/report.pdf"
[ "$(cd "$home" && bash_candidates "zu create document rep")" = report.pdf ] || fail "bash: create document does not complete file names"

# A configuration that cannot be read or parsed: no shorthands, no error output,
# and the rest of the completion still works.
bad_configs=(
  ''
  '{"accounts": [{"shorthand": "acme"}'
  '{"accounts": [{"shorthand": "acme"}]} trailing'
  '{"accounts": [{"shorthand": "acme",}]}'
  '{"accounts": [{"shorthand": "ac
me"}]}'
  'not json'
)
for bad in "${bad_configs[@]}"; do
  config "$bad"
  for shell in bash zsh fish; do
    got=$("${shell}_candidates" "zu signin ")
    [ -z "$got" ] || fail "$shell: configuration '$bad' gives '$got'"
  done
done
rm -f "$home/.zu/config"
mkdir "$home/.zu/config" # a folder where the file should be: unreadable
for shell in bash zsh fish; do
  for line in "zu signin " "zu get item --account=" "zu get item --session=x --account=a"; do
    got=$("${shell}_candidates" "$line")
    [ -z "$got" ] || fail "$shell: unreadable configuration gives '$got' for '$line'"
  done
  got=$("${shell}_candidates" "zu signi")
  [ "$got" = signin ] || fail "$shell: unreadable configuration breaks command completion ('$got')"
done
rmdir "$home/.zu/config"
got=$(HOME= bash_candidates "zu signin ")
[ -z "$got" ] || fail "bash without HOME offers '$got'"

[ "$failures" -eq 0 ] || exit 1
echo "completion: ok (bash, zsh, fish)"
