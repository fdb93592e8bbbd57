#!/bin/bash
# The report's folders are layers, each using only those below it:
#   base < store < query < render < cli < serve
# with main.cc alone above them all. An include that runs up (a query including a renderer, a renderer the
# command line) is a finding; the run prints each and fails.
set -u
root=${1:-$(dirname "$0")/..}
layers=(base store query render cli serve)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && echo "$i" && return; done; echo -1; }
bad=0
for layer in "${layers[@]}"; do
  mine=$(rank "$layer")
  for file in "$root/$layer"/*.cc "$root/$layer"/*.h; do
    [ -e "$file" ] || continue
    while IFS= read -r used; do
      theirs=$(rank "${used%%/*}")
      if [ "$theirs" -lt 0 ]; then
        continue  # the dumper's headers, and other libraries
      elif [ "$theirs" -gt "$mine" ]; then
        echo "${file#"$root"/} includes $used: a layer above its own"
        bad=1
      fi
    done < <(sed -n 's/^#include "\([a-z]*\/[^"]*\)".*/\1/p' "$file")
  done
done
for file in "$root"/*.cc "$root"/*.h; do
  [ "${file##*/}" = main.cc ] && continue
  [ -e "$file" ] && { echo "${file#"$root"/} is in no layer's folder"; bad=1; }
done
exit $bad
