#!/usr/bin/env bash
# The code blocks of README and of the pages of docs/, checked against the
# tree: each script they run by its path exists, starts with #!, and is
# stored with its run bit (in git's index where this is a checkout, as a
# clone gets it); each program they run from a build or an unpacked
# archive is one the build makes; each preset they name exists.
#
# usage: readme.sh SOURCE
set -uo pipefail
. "$(dirname "$0")/../lib/readme.sh"
source=$1
cd "$source" || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The code blocks' lines, comments after a # dropped.
commands=$(code_lines README.md docs/*.md | sed 's/[[:space:]]#.*//')
[ -n "$commands" ] || fail "README.md shows no code block"

programs=$(grep -rhoE '(add_executable|korvane_program)\(([a-z_]+)' \
  CMakeLists.txt bench/CMakeLists.txt | sed 's/.*(//' | sort -u)
in_git=no
[ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] && in_git=yes
checked=0

# Each simple command, split at &&, ||, | and ;, whose name is a path into
# the tree, a build folder or an unpacked archive (the rest of a block is
# a sample of output, or a command from a package).
while IFS= read -r command; do
  read -ra words <<<"$command"
  # Skip variable settings and sudo before the command's name.
  i=0
  while [ $i -lt ${#words[@]} ] && [[ ${words[$i]} == *=* || ${words[$i]} == sudo || ${words[$i]} == "(" ]]; do
    i=$((i + 1))
  done
  [ $i -lt ${#words[@]} ] || continue
  word=${words[$i]#(}
  top=${word%%/*}
  [ "$top" != "$word" ] || continue
  case $top in
  build | korvane-*)
    program=$(basename "$word")
    grep -qx "${program%.exe}" <<<"$programs" ||
      fail "README runs $word, but the build makes no program ${program%.exe}"
    ;;
  *)
    [ -d "$top" ] || continue
    if [ ! -f "$word" ]; then
      fail "README runs $word, which is not in the tree"
    elif [ "$(head -c 2 "$word")" != '#!' ]; then
      fail "README runs $word, which has no #! line"
    elif [ $in_git = yes ]; then
      mode=$(git ls-files -s -- "$word" | cut -d ' ' -f 1)
      [ "$mode" = 100755 ] || fail "README runs $word, stored without its run bit (mode ${mode:-untracked})"
    else
      [ -x "$word" ] || fail "README runs $word, which has no run bit"
    fi
    ;;
  esac
  echo "README runs $word"
  checked=$((checked + 1))
done < <(sed -e 's/&&/\n/g' -e 's/||/\n/g' -e 's/[|;]/\n/g' <<<"$commands")
[ $checked -gt 0 ] || fail "no command with a path found in README's code blocks"

presets=$(grep -oE -- '--preset [a-z0-9-]+' <<<"$commands" | awk '{ print $2 }' | sort -u)
for preset in $presets; do
  grep -q "\"name\": \"$preset\"" CMakePresets.json ||
    fail "README names the preset $preset, which CMakePresets.json does not define"
done
[ $failed -eq 0 ] || exit 1
echo "$checked commands run by their path: all there and runnable; presets $(echo $presets): all defined"
