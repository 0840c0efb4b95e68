#!/usr/bin/env bash
# The manual pages are the reference for the report; where a page and its
# program can disagree beyond the example block, this checks them against
# each other: korvane_detect(1)'s number of lines and list of topics against
# the lines the program prints, its list of first failed tests against
# those the source can print, korvane(1)'s kernels against korvane_detect's
# runs and skips, and each page's exit statuses against those the program
# gives for a report written and one that cannot be.
#
# usage: pages.sh KORVANE_PAGE DETECT_PAGE KORVANE DETECT DETECT_SOURCE
set -uo pipefail
. "$(dirname "$0")/../lib/report.sh"
korvane_page=$1 detect_page=$2 korvane=$3 detect=$4 detect_source=$5
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# section PAGE NAME: the lines of PAGE's section NAME.
section() {
  awk -v name="$2" '/^\.SH / { on = ($0 == ".SH " name); next } on' "$1"
}

out=$("$detect") || fail "korvane_detect: exit status $?"
lines=$(wc -l <<<"$out")

# The number of lines, as the page writes it out.
numbers=(zero one two three four five six seven eight nine ten eleven twelve
  thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty)
word=$(section "$detect_page" REPORT | head -n 1 | awk '{ print tolower($1) }')
said=-1
for i in "${!numbers[@]}"; do [ "${numbers[$i]}" = "$word" ] && said=$i; done
[ "$said" -eq "$lines" ] ||
  fail "korvane_detect(1) says its report has '$word' lines; korvane_detect prints $lines"

# The topics of both decisions, in the page's order and the program's.
page_topics=$(section "$detect_page" REPORT | grep -oE '"(sse|avx) [^"]+"' | tr -d '"')
program_topics=$(sed -n 's/^\(\(sse\|avx\) [^:]*\):.*/\1/p' <<<"$out")
if [ "$page_topics" = "$program_topics" ]; then
  echo "korvane_detect(1) lists the $(wc -l <<<"$page_topics") topics of both decisions korvane_detect prints, in its order"
else
  fail "korvane_detect(1)'s topics differ from the program's:"$'\n'"$(diff <(echo "$page_topics") <(echo "$program_topics"))"
fi
# The others: the header, the processor, AVX-512 for korvane_bench, and
# what korvane runs and skips.
others=$(sed -n '2,$s/^\([a-z][a-z0-9 ()-]*\): .*/\1/p' <<<"$out" | grep -vE '^(sse|avx) ')
[ "$(echo $others)" = "cpu avx512 (korvane-bench only) korvane runs korvane skips" ] ||
  fail "korvane_detect prints topics the page does not describe: $(echo $others)"
section "$detect_page" REPORT | grep -q "processor's brand string" ||
  fail "korvane_detect(1) does not describe the cpu line"
section "$detect_page" REPORT | grep -qF '"avx512 (korvane-bench only)"' ||
  fail "korvane_detect(1) does not describe the avx512 line"
section "$detect_page" REPORT | grep -q 'korvane runs and skips' ||
  fail "korvane_detect(1) does not describe the runs and skips lines"

# Every first failed test the source can print, and no other, on the page.
page_tests=$(section "$detect_page" REPORT |
  awk '/first failed test is one of/ { on = 1; next }
       on && /^\.TP/ { getline; sub(/^\.B /, ""); print }' | sort -u)
source_tests=$(grep -oE '(sse|avx) first failed test: [^\\"]+' "$detect_source" |
  sed 's/.*: //' | sort -u)
if [ -n "$page_tests" ] && [ "$page_tests" = "$source_tests" ]; then
  echo "korvane_detect(1) lists the first failed tests the source prints: $(echo $page_tests | tr '\n' ' ')"
else
  fail "korvane_detect(1)'s first failed tests differ from the source's:"$'\n'"$(diff <(echo "$page_tests") <(echo "$source_tests"))"
fi

# korvane(1)'s kernels, in order: what korvane_detect says korvane runs or
# skips, together.
page_kernels=$(section "$korvane_page" DESCRIPTION | sed -n 's/^\.B \(korvane_[a-z0-9_]*\)$/\1/p')
all_kernels=$( (detect_fact "$out" "korvane runs"; detect_fact "$out" "korvane skips") |
  tr ' ' '\n' | grep -vx -e '' -e none | sort)
if [ "$(sort <<<"$page_kernels")" = "$all_kernels" ]; then
  echo "korvane(1) lists the kernels korvane_detect runs or skips: $(echo $page_kernels)"
else
  fail "korvane(1) lists the kernels $(echo $page_kernels); korvane_detect knows $(echo $all_kernels)"
fi

# The exit statuses: 0 for a report written, 1 with one line on standard
# error for one that cannot be (a full device), and nothing else listed.
statuses() { section "$1" 'EXIT STATUS' | awk '/^\.TP/ { getline; sub(/^\.B /, ""); print }' | sort -u; }
for pair in "$korvane_page=$korvane" "$detect_page=$detect"; do
  page=${pair%%=*} program=${pair#*=}
  name=$(basename "$program")
  [ "$(echo $(statuses "$page"))" = "0 1" ] ||
    fail "$(basename "$page") lists the exit statuses $(echo $(statuses "$page")), not 0 and 1"
  report=$("$program")
  status=$?
  [ $status -eq 0 ] || fail "$name: exit status $status for a report written"
  expected=$(detect_fact "$out" "korvane runs")
  if [ "$name" = korvane ]; then
    # shellcheck disable=SC2086
    check_report "$report" $expected || fail "$name's report is not of its page's form"
  fi
  err=$("$program" 2>&1 >/dev/full)
  status=$?
  [ $status -eq 1 ] || fail "$name >/dev/full: exit status $status, not 1"
  [ "$(grep -c . <<<"$err")" -eq 1 ] || fail "$name >/dev/full: not one line on standard error: $err"
  echo "$name exits 0 with its report and 1 when it cannot be written, as $(basename "$page") says"
done
[ $failed -eq 0 ] || exit 1
