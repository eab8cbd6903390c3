#!/usr/bin/env bash
# The product must load nothing but system DLLs from the KnownDLLs list, so that no DLL
# planted beside it in a download folder can load.
#   usage: check_imports.sh EXE   (exit 77: that build is absent)
set -euo pipefail
exe=$1
if [ ! -f "$exe" ]; then
  echo "skipped: $exe is not built"
  exit 77
fi
allowed='^(KERNEL32|ADVAPI32|USER32|SHELL32|WS2_32|msvcrt|ole32|OLEAUT32|GDI32|COMDLG32|SHLWAPI|RPCRT4|IMM32|sechost|combase|NSI|PSAPI|Setupapi)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || { echo "no imports read from $exe"; exit 1; }
bad=$(echo "$imports" | grep -viE "$allowed" || true)
echo "imports: $(echo $imports)"
if [ -n "$bad" ]; then
  echo "not a KnownDLL: $bad"
  exit 1
fi
