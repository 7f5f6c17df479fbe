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
  libzip-dev libdeflate-dev
)

# What the tests need beyond the build: GoogleTest, a real FTP server, a display server for
# the window tests, the reference OSM tools for the differential filter tests, zip checkers,
# strace (a rewrite's sync before its rename) and prlimit (a full disk) of util-linux, clang
# with libFuzzer for the fuzz targets, clang-tidy, a decimal-comma locale, the tools that
# build and check the Debian package, its desktop entry and its systemd units, and a browser
# that opens the coverage report headless.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev python3 python3-pyftpdlib xvfb xauth
  osmctools osmium-tool unzip locales clang libclang-rt-14-dev clang-tidy util-linux strace
  dpkg-dev desktop-file-utils appstream lintian systemd chromium
)

# Generates a UTF-8 locale (de_DE.UTF-8) when it is missing. Fails, saying so, when it is still
# missing afterwards: the tests that need it would only skip.
ensure_locale() {
  local wanted="$1"
  have_locale "$wanted" && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # localedef -c may warn with a non-zero status and still write the locale: the result counts.
  local status=0
  $sudo localedef -i "${wanted%%.*}" -c -f UTF-8 "$wanted" || status=$?
  if ! have_locale "$wanted"; then
    echo "Cannot generate the locale $wanted: localedef exited with $status." >&2
    return 1
  fi
}

have_locale() {
  locale -a 2>/dev/null | grep -qi "^${1%%.*}\.utf-\?8$"
}
