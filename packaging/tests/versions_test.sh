#!/usr/bin/env bash
# Every program prints the one version set in CMake: "NAME VERSION".
# Usage: versions_test.sh VERSION PROGRAM...
set -uo pipefail
version=$1
shift
status=0
for program in "$@"; do
  name=$(basename "$program")
  printed=$("$program" --version 2>&1)
  code=$?
  if [ $code -ne 0 ] || [ "$printed" != "$name $version" ]; then
    echo "FAIL: $name --version printed '$printed' (status $code), expected '$name $version'"
    status=1
  fi
done
[ $status -eq 0 ] && echo "all programs print version $version"
exit $status
