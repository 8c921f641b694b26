#!/usr/bin/env bash
# Fails when a C or C++ file under src/, tools/, tests/, bench/, fuzz/ or python/src/ is not as clang-format
# (with the repository's .clang-format) would write it. Tables and drawings keep their layout
# between // clang-format off and // clang-format on.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- src tools tests bench fuzz python/src | grep -E '\.(c|cc|cpp|h|inc)$')
clang-format --dry-run -Werror "${files[@]}"
