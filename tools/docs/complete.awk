# The candidates for one completion of zu, shared by the bash, zsh and fish
# scripts. The generator puts the command data first (calls of cmd()); the
# arguments are the words typed after "zu" and, last, the word being completed.
# Prints one candidate per line, or "@files" where a file name is wanted.
# Names, flags and beta rows come from the command table; the account
# shorthands from the configuration file, read only when they are wanted.
function cmd(name, beta, flags,   w) {
  if (beta && !betaOn) return
  known[name] = 1
  flagsOf[name] = flags
  if (split(name, w, " ") == 1) { top = top " " name; return }
  subs[w[1]] = subs[w[1]] " " w[2]
  parent[w[1]] = 1
}
function begins(text) { return cur == "" || index(text, cur) == 1 }
function offer(list,   n, i, c) {
  n = split(list, c, " ")
  for (i = 1; i <= n; i++) if (begins(c[i])) print c[i]
}
# A strict JSON reader: a file that is not valid JSON gives no
# shorthands at all. ctx says where the value stands: "top", "accounts" (the
# list), "account" (one entry), "shorthand" (its name), "" (elsewhere).
function fail() { bad = 1; p = L + 1; return "" }
function ws() { while (p <= L && index(" \t\r\n", substr(s, p, 1)) > 0) p++ }
function jstr(   out, c, i) {
  if (p > L || substr(s, p, 1) != "\"") return fail()
  p++
  out = ""
  while (p <= L) {
    c = substr(s, p, 1)
    if (c == "\"") { p++; return out }
    if (c == "\\") {
      c = substr(s, p + 1, 1)
      if (c == "u") {
        if (substr(s, p + 2, 4) !~ /^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$/) return fail()
        out = out "\n"  # not decoded: such a name is left out
        p += 6
        continue
      }
      i = index("\"\\/bfnrt", c)
      if (c == "" || i == 0) return fail()
      out = out substr("\"\\/\b\f\n\r\t", i, 1)
      p += 2
      continue
    }
    if (index(ctl, c) > 0) return fail()
    out = out c
    p++
  }
  return fail()
}
function child(ctx, key) {
  key = tolower(key)
  if (ctx == "top" && key == "accounts") return "accounts"
  if (ctx == "account" && key == "shorthand") return "shorthand"
  return ""
}
function val(ctx,   c, k, v) {
  ws()
  if (p > L) { fail(); return }
  c = substr(s, p, 1)
  if (c == "{") {
    p++
    ws()
    if (substr(s, p, 1) == "}") { p++; return }
    for (;;) {
      ws()
      k = jstr()
      ws()
      if (bad || substr(s, p, 1) != ":") { fail(); return }
      p++
      val(child(ctx, k))
      ws()
      c = substr(s, p, 1)
      p++
      if (bad || c == "}") return
      if (c != ",") { fail(); return }
    }
  }
  if (c == "[") {
    p++
    ws()
    if (substr(s, p, 1) == "]") { p++; return }
    for (;;) {
      val(ctx == "accounts" ? "account" : "")
      ws()
      c = substr(s, p, 1)
      p++
      if (bad || c == "]") return
      if (c != ",") { fail(); return }
    }
  }
  if (c == "\"") {
    v = jstr()
    if (!bad && ctx == "shorthand" && v != "" && v !~ /[ \t\n]/) names[++nnames] = v
    return
  }
  if (match(substr(s, p, 400), /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?/)) { p += RLENGTH; return }
  if (substr(s, p, 4) == "true" || substr(s, p, 4) == "null") { p += 4; return }
  if (substr(s, p, 5) == "false") { p += 5; return }
  fail()
}
# Prints prefix and each configured shorthand that, so joined, begins with cur.
function accounts(prefix,   home, file, line, r, i) {
  home = ENVIRON["HOME"]
  file = (home == "" ? "" : home "/") ".zu/config"
  s = ""
  while ((r = (getline line < file)) > 0) s = s line "\n"
  if (r < 0) return
  close(file)
  L = length(s)
  p = 1
  bad = 0
  val("top")
  ws()
  if (bad || p <= L) return
  for (i = 1; i <= nnames; i++) if (begins(prefix names[i])) print prefix names[i]
}
BEGIN {
  betaOn = ENVIRON["ZU_ENABLE_BETA"] == "true"
  for (i = 1; i < 32; i++) ctl = ctl sprintf("%c", i)
  commands()
  cur = ARGV[ARGC - 1]
  np = 0
  for (i = 1; i < ARGC - 1; i++) {
    if (ARGV[i] == "--") exit  # the program reads nothing after it
    if (substr(ARGV[i], 1, 1) != "-" && ARGV[i] != "") words[++np] = ARGV[i]
  }
  if (np == 0) {
    if (substr(cur, 1, 1) == "-") offer("--help --version")
    else offer(top)
    exit
  }
  name = words[1]
  if (!(name in known)) exit
  rest = np - 1
  if (np >= 2 && ((name " " words[2]) in known)) {
    name = name " " words[2]
    rest = np - 2
  } else if (name in parent) {
    if (rest == 0 && substr(cur, 1, 1) != "-") { offer(subs[name]); exit }
    if (substr(cur, 1, 1) == "-") offer("--help")
    exit
  }
  if (substr(cur, 1, 1) == "-") {
    if (match(cur, /^-+[Aa][Cc][Cc][Oo][Uu][Nn][Tt]=/)) { accounts(substr(cur, 1, RLENGTH)); exit }
    offer(flagsOf[name] " --help --account= --session= --log-level= --log-output= --log-file=")
    exit
  }
  if (name == "signin" && rest == 0) accounts("")
  if (name == "create document" && rest == 0) print "@files"
}
