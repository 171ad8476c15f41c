#!/bin/bash
# Every ELF program and shared library under the given folders has run paths without
# an empty entry: an empty entry means the current folder, so the program would load
# its libraries (libstdc++.so.6, libqx.so) from wherever it is started.
set -u
status=0
checked=0
for dir in "$@"; do
  while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    checked=$((checked + 1))
    while IFS= read -r paths; do
      case ":$paths:" in
        *::*)
          echo "empty run path entry in $file: [$paths]"
          status=1
          ;;
      esac
    done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  done < <(find "$dir" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
done
if [ "$checked" -eq 0 ]; then
  echo "no ELF file found under: $*"
  exit 1
fi
echo "$checked files checked"
exit $status
