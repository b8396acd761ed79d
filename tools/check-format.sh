#!/usr/bin/env bash
# The repository's own sources against their checkers: every C and C++ file against
# .clang-format (clang-format --dry-run), every shell script under shellcheck, every Python
# script under pyflakes3. The files are those git knows or would add (without git: the tree
# less build/); a script is known by its extension (.sh, .py) or its #! line.
# Prints what the checkers report; exit status 1 if any reported something, 2 if one of them
# is not installed (tools/setup-debian.sh installs all three).
#
# Usage: tools/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in clang-format shellcheck pyflakes3; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-format: $tool not found (tools/setup-debian.sh installs it)" >&2
    exit 2
  fi
done

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t all < <(git ls-files --cached --others --exclude-standard)
else
  mapfile -t all < <(find . -path ./build -prune -o -path ./.git -prune -o -type f -print |
                       sed 's|^\./||')
fi

cxx=()
shell=()
python=()
for f in "${all[@]}"; do
  [ -f "$f" ] || continue
  case "$f" in
    *.c | *.cc | *.cpp | *.h) cxx+=("$f") ;;
    *.sh) shell+=("$f") ;;
    *.py) python+=("$f") ;;
    *)
      first=""
      IFS= read -r first <"$f" 2>/dev/null || true
      case "$first" in
        '#!'*python*) python+=("$f") ;;
        '#!'*bash* | '#!'*/sh | '#!'*' sh') shell+=("$f") ;;
      esac
      ;;
  esac
done

failed=0
echo "check-format: clang-format on ${#cxx[@]} C/C++ files" >&2
clang-format --dry-run -Werror "${cxx[@]}" || failed=1
echo "check-format: shellcheck on ${#shell[@]} shell scripts" >&2
shellcheck "${shell[@]}" || failed=1
echo "check-format: pyflakes3 on ${#python[@]} Python scripts" >&2
pyflakes3 "${python[@]}" || failed=1
exit "$failed"
