#!/usr/bin/env bash
# Installs every package the build and the tests need. Quick no-op when all is present.
set -euo pipefail

BOOKWORM_PKGS=(build-essential cmake ninja-build pkg-config ccache libglfw3-dev libgl-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libavformat-dev libavcodec-dev
  libavutil-dev libswscale-dev libswresample-dev libopencv-core-dev libopencv-imgproc-dev libfftw3-dev
  libmatio-dev libhdf5-dev libusb-1.0-0-dev libudev-dev libtbb-dev libstb-dev libgtk-3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth ffmpeg fonts-roboto fonts-fork-awesome
  python3 openssl clang libclang-rt-14-dev libisal-dev clang-format-14)

# Packages bookworm lacks, fetched from newer suites of the machine's own Debian mirror.
declare -A EXTRA_PKGS=(
  [libimgui-dev]="1.90.1+ds-1"
  [libexprtk-dev]="0.0.3-3"
  [libminiaudio-dev]="0.11.22+dfsg-1"
  [librapidfuzz-cpp-dev]="3.1.1-1~bpo12+1"
)

# One query for every package (one per package took seconds at each start on a busy machine). It prints a line for
# each architecture a package is known for and nothing, with a failing exit code, for one it does not know. A
# package's lines are joined as a query of it alone prints them: it counts as installed when that gives exactly
# "install ok installed", or "hold ok installed" for one held at its version (apt-mark hold), for whichever
# architecture (the names above carry none).
declare -A status_of=()
while read -r name status; do
  status_of[$name]+="$status"
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${BOOKWORM_PKGS[@]}" "${!EXTRA_PKGS[@]}" 2>/dev/null || true)

missing_of() {
  for p in "$@"; do
    case "${status_of[$p]:-}" in
      "install ok installed" | "hold ok installed") ;;
      *) echo "$p" ;;
    esac
  done
}

mapfile -t missing < <(missing_of "${BOOKWORM_PKGS[@]}")
mapfile -t missing_extra < <(missing_of "${!EXTRA_PKGS[@]}")

if [[ ${#missing[@]} -eq 0 && ${#missing_extra[@]} -eq 0 ]]; then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ ${#missing_extra[@]} -gt 0 ]]; then
  echo "setup: fetching ${missing_extra[*]} from newer Debian suites"
  # Derive the mirror from the machine's own Debian source entry; never hard-code a host.
  uri="" key=""
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    uri=$(awk '/^URIs:/ && $2 ~ /debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    key=$(awk '/^Signed-By:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
    uri=$(awk '$1=="deb" && $0 !~ /security/ { for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
  fi
  if [[ -z "$uri" ]]; then
    echo "setup: cannot find the machine's Debian mirror in /etc/apt" >&2
    exit 1
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/debs"
  printf 'Types: deb\nURIs: %s\nSuites: trixie bookworm-backports\nComponents: main\nSigned-By: %s\n' \
    "$uri" "${key:-/usr/share/keyrings/debian-archive-keyring.gpg}" > "$tmp/extra.sources"
  chmod 755 "$tmp"
  $SUDO chown _apt "$tmp/debs" 2>/dev/null || true
  O=(-o Dir::Etc::sourcelist="$tmp/extra.sources" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp/cache")
  $SUDO apt-get "${O[@]}" update -q
  wanted=()
  for p in "${missing_extra[@]}"; do
    v="${EXTRA_PKGS[$p]}"
    if apt-cache "${O[@]}" show "$p=$v" >/dev/null 2>&1; then
      wanted+=("$p=$v")
    else
      echo "setup: warning: $p $v is gone from the mirror, taking the newest $p" >&2
      wanted+=("$p")
    fi
  done
  (cd "$tmp/debs" && $SUDO apt-get "${O[@]}" download "${wanted[@]}")
  $SUDO apt-get install -y -q --no-install-recommends "$tmp"/debs/*.deb
fi
echo "setup: done"
