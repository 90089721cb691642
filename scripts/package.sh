#!/usr/bin/env bash
# Builds the Debian package from these sources in a build folder of its own (default
# build-package; CG_BUILD_DIR chooses another), checks it with lintian and prints its path.
# Install it with `sudo dpkg -i build-package/channelguard_VERSION_amd64.deb` (docs/package.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

dir=${CG_BUILD_DIR:-build-package}
jobs=${CG_BUILD_JOBS:-$(nproc)}
echo "== configure $dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCG_BUILD_TESTS=OFF -DCG_BUILD_BENCH=OFF \
  >/dev/null
echo "== build $dir"
cmake --build "$dir" -j"$jobs"
echo "== package"
(cd "$dir" && cpack -G DEB -B "$PWD" >/dev/null)
deb=$(ls -t "$dir"/channelguard_*_amd64.deb | head -n 1)
echo "== lintian $deb"
# Errors fail the build of the package; warnings are shown.
if lintian --tag-display-limit 0 "$deb" | tee /dev/stderr | grep -q '^E: '; then
  echo "package: lintian found errors" >&2
  exit 1
fi
echo "$deb"
