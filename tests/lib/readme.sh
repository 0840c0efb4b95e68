# Sourced by the scripts that check README's commands or run them.
# code_lines FILE...: the lines of the indented code blocks of FILE (four
# spaces after a blank line or another such line), the indent dropped, so
# that a test runs the very line a reader copies.
code_lines() {
  awk '/^$/ { blank = 1; next }
    /^    / && (blank || code) { code = 1; sub(/^    /, ""); print; next }
    { blank = 0; code = 0 }' "$@"
}
