#!/usr/bin/env bash
# Installs, with apt-get, every Debian package listed in scripts/packages/*.txt that is not
# installed yet. Each list belongs to one part of the project; comments start with '#'. Then the
# npm packages of the avatar tests, exactly as their lock file pins them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
mapfile -t wanted < <(sed 's/#.*//' "$here"/packages/*.txt | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The glTF validator and three.js for tests/avatar, whenever node_modules is missing or older than
# the lock file. Debian's nodejs comes without npm (other builds of Node.js bring their own).
browser_tools=$here/../tests/avatar/browser
if [ ! -f "$browser_tools/node_modules/.package-lock.json" ] ||
   [ "$browser_tools/package-lock.json" -nt "$browser_tools/node_modules/.package-lock.json" ]; then
  if ! command -v npm >/dev/null; then
    echo "installing: npm" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  echo "installing the npm packages of tests/avatar/browser" >&2
  (cd "$browser_tools" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
