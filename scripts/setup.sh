#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running blobview need.
# Idempotent: does nothing (not even apt-get update) when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev zlib1g-dev
  libjpeg62-turbo-dev libpng-dev libdeflate-dev libsqlite3-dev libsqlite3-0 libgif-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libxi-dev libxcb1-dev
  clang-format clang libclang-rt-14-dev libxdamage-dev libxtst-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils openbox imagemagick fonts-dejavu-core
  desktop-file-utils shared-mime-info libglib2.0-bin groff-base sqlite3 gdal-bin sqlite-utils libjpeg-turbo-progs libimage-exiftool-perl xclip
  libheif-dev libjxl-dev qt6-svg-dev libheif-examples libavif-bin libjxl-tools librsvg2-bin
  libwebp-dev webp apngasm apngdis
  liblcms2-dev libgs-common
  libpq-dev postgresql-15
  strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi

if [[ -r /etc/debian_version ]] && [[ $(cut -d. -f1 /etc/debian_version) != 12 ]]; then
  echo "setup: warning: this is not Debian 12; package versions may differ" >&2
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
