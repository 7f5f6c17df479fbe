# Installs Debian packages that are missing; runs `apt-get update` once, only when needed.
# Sourced by run.sh and test.sh.

ensure_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# What the build and the programs need (the window's texts are laid out for DejaVu Sans).
BUILD_PACKAGES=(
  cmake g++ make ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core libcurl4-openssl-dev ca-certificates
  libosmium2-dev libprotozero-dev libboost-dev zlib1g-dev libbz2-dev libexpat1-dev
  libzip-dev
)

# What the tests need beyond the build: GoogleTest, a real FTP server, a display server for
# the window tests, the reference OSM tools for the differential filter tests, zip checkers,
# clang with libFuzzer for the fuzz targets, a decimal-comma locale, and the tools that build
# and check the Debian package.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev python3 python3-pyftpdlib xvfb xauth
  osmctools osmium-tool unzip locales clang libclang-rt-14-dev util-linux
  dpkg-dev desktop-file-utils appstream lintian
)

ensure_locale() {
  local wanted="$1"
  if ! locale -a 2>/dev/null | grep -qi "^${wanted%%.*}\.utf-\?8$"; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo localedef -i "${wanted%%.*}" -c -f UTF-8 "$wanted" || true
  fi
}
