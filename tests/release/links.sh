#!/usr/bin/env bash
# The links between README and docs/: each relative link of README.md and
# docs/*.md names a file that exists, and README links every page of docs/,
# so that no page is out of a reader's reach.
#
# usage: links.sh SOURCE
set -uo pipefail
source=$1
cd "$source" || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

checked=0
for page in README.md docs/*.md; do
  [ -f "$page" ] || continue
  dir=$(dirname "$page")
  # Inline links and images, [text](target) and ![text](target); a
  # "#fragment" names a place in the file, not a file.
  while IFS= read -r target; do
    case $target in
    http://* | https://* | mailto:* | '#'*) continue ;;
    esac
    file=${target%%#*}
    if [ -e "$dir/$file" ]; then
      echo "$page links $target"
    else
      fail "$page links $target, which is not there"
    fi
    checked=$((checked + 1))
  done < <(grep -oE '\]\([^) ]+\)' "$page" | sed -e 's/^](//' -e 's/)$//')
done
[ $checked -gt 0 ] || fail "no relative link found in README.md or docs/"

for page in docs/*.md; do
  [ -f "$page" ] || continue
  grep -qF "]($page" README.md || fail "README.md does not link $page"
done
[ $failed -eq 0 ] || exit 1
echo "$checked relative links: every one names a file that exists; README links every page of docs/"
