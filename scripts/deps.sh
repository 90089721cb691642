#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need. Idempotent: quiet and
# quick when everything is present.
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build ccache pkg-config git python3
  rapidjson-dev libutfcpp-dev libgoogle-glog-dev libicu-dev libssl-dev uuid-dev
  libvectorscan-dev libmagic-dev file p7zip-full libsqlite3-dev sqlite3
  libpoppler-cpp-dev libxml2-dev libzip-dev zlib1g-dev poppler-utils libuchardet-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev ripgrep clang libclang-rt-14-dev
  libcups2-dev cups-daemon cups-client cups-bsd
  fuse3 libfuse3-dev rsync dosfstools
  librelp-dev rsyslog rsyslog-relp rsyslog-gnutls openssl
  dpkg-dev lintian systemd
  libreoffice-writer-nogui
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
