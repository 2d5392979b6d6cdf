#!/usr/bin/env bash
# Cross-builds the Windows launcher start.exe with Debian's mingw-w64 and tests
# it under wine.
#
#   1. installs the toolchain and wine (scripts/install-deps.sh);
#   2. builds the static dependency prefix build/win-deps from Debian's own
#      source packages (OpenSSL, nettle, libcurl, libzip, uriparser, Tcl/Tk, the JSON
#      headers, and 7-Zip's 7zr.exe for the tests) and GoogleTest, fetched
#      with apt-get through a private apt configuration and checked against
#      the signed source index; the prefix is kept for the next run while what
#      it was built from stays the same;
#   3. cross-builds start.exe and its tests in build/win with
#      cmake/mingw-w64-x86_64.cmake;
#   4. lays out the distributable folder build/win/dist;
#   5. checks that folder copied beside a Tresk.exe (scripts/check-windows-dist.sh)
#      and runs the tests through CTest under wine (skip both with --no-tests).
#
#   scripts/build-windows.sh [--deps-only] [--no-tests] [-DNAME=VALUE]...
# -D arguments go to the configure step of build/win as they are, as with a
# Linux build: the build-time values of a release (ORLAMO_LOCAL_STATE_KEY_B64,
# ORLAMO_SERVER_BASE_URL, ORLAMO_DIAG_UNLOCK_FLAG; README "Making a release").
# Like any CMake cache entry they stay in build/win for the next run.
# ORLAMO_JOBS sets the parallel jobs (default: all cores); ORLAMO_WERROR=ON
# treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

deps_only=0
run_tests=1
settings=()
for argument in "$@"; do
  case $argument in
    --deps-only) deps_only=1 ;;
    --no-tests) run_tests=0 ;;
    -D?*=*) settings+=("$argument") ;;
    *) echo "usage: scripts/build-windows.sh [--deps-only] [--no-tests] [-DNAME=VALUE]..." >&2; exit 2 ;;
  esac
done

jobs=${ORLAMO_JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
prefix=$root/build/win-deps
sources=$root/build/win-src
build=$root/build/win
# Suites whose deb-src lines are read: the system's own, and the next release
# for uriparser, whose bookworm tarball is missing from the archive.
next_suite=trixie

log() { echo "build-windows: $*"; }

# --- 1. toolchain -----------------------------------------------------------
bash scripts/install-deps.sh

# --- 2. dependency prefix ---------------------------------------------------

# A private apt configuration with deb-src lines for the URIs and suites of
# the system's own Debian sources (deb822 files in sources.list.d, or one-line
# entries); the system's configuration is left untouched.
# $1: folder, $2: suites to use ("system" or a suite name).
private_apt() {
  local dir=$1 suites=$2
  mkdir -p "$dir"/lists/partial "$dir"/cache/archives/partial "$dir"/sources.list.d
  local list=$dir/sources.list.d/deb-src.sources
  : >"$list"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk -v suites="$suites" '
      BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; own = ""; comps = ""; key = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) uris = substr($i, 6)
          if ($i ~ /^Suites:/) own = substr($i, 8)
          if ($i ~ /^Components:/) comps = substr($i, 12)
          if ($i ~ /^Signed-By:/) key = substr($i, 11)
        }
        if (uris !~ /^ *https?:\/\/[a-z.]*debian\.org\//) next
        if (suites == "system") use = own
        else if (uris ~ /security/) next
        else use = " " suites
        printf "Types: deb-src\nURIs:%s\nSuites:%s\nComponents:%s\n", uris, use, comps
        if (key != "") printf "Signed-By:%s\n", key
        printf "\n"
      }' "$file" >>"$list"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk -v suites="$suites" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps " " $j
        if (uri !~ /^https?:\/\/[a-z.]*debian\.org\//) next
        if (suites != "system") { if (uri ~ /security/) next; suite = suites }
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", uri, suite, comps
      }' "$file" >>"$list"
  done
  if [[ ! -s $list ]]; then
    echo "build-windows: no Debian archive among the system's apt sources" >&2
    return 1
  fi
  cat >"$dir"/apt.conf <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "/dev/null";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
// The downloads land in this build folder, which apt's own user cannot write.
APT::Sandbox::User "root";
CONF
  if ! APT_CONFIG=$dir/apt.conf apt-get update -qq --error-on=any; then
    # Offline: the index of the last run still names (and checks) the same
    # tarballs, so a kept prefix stays usable.
    compgen -G "$dir/lists/*Sources*" >/dev/null || return 1
    log "the source index could not be refreshed; using the one of the last run"
  fi
}

# Prints "URI FILE SHA256" of the upstream tarball of source package $1, read
# from the signed Sources index of the apt configuration $2.
orig_tarball() {
  APT_CONFIG=$2/apt.conf apt-get source --print-uris -qq "$1" |
    awk '$2 ~ /\.orig\.tar\.(gz|xz|bz2)$/ { gsub("\x27", "", $1); sub("SHA256:", "", $4); print $1, $2, $4; exit }'
}

# Downloads (once) and verifies the upstream tarball of $1; prints its path.
fetch_source() {
  local package=$1 config=$2 uri file sha
  read -r uri file sha < <(orig_tarball "$package" "$config")
  if [[ -z ${sha:-} ]]; then
    echo "build-windows: no source tarball of $package in the index" >&2
    return 1
  fi
  mkdir -p "$sources"/tarballs
  local path=$sources/tarballs/$file
  if [[ ! -f $path ]] || ! echo "$sha  $path" | sha256sum -c --quiet - >/dev/null 2>&1; then
    rm -f "$path"
    APT_CONFIG=$config/apt.conf /usr/lib/apt/apt-helper -qq download-file "$uri" "$path.part" "SHA256:$sha" >&2
    mv "$path.part" "$path"
  fi
  echo "$sha  $path" | sha256sum -c --quiet - >&2
  echo "$path"
}

# Unpacks tarball $1 into a fresh folder $2 (its top folder stripped).
unpack() {
  rm -rf "$2"
  mkdir -p "$2"
  tar -xf "$1" -C "$2" --strip-components=1
}

# The newest file time in the unpacked source folder $1, the release's own
# date: tools that stamp their output (OpenSSL's "built on", the linker's PE
# time) take it from SOURCE_DATE_EPOCH, so the prefix does not change with the
# day it is built.
source_date() {
  find "$1" -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1
}

cross_env=(CC=$triplet-gcc-posix CXX=$triplet-g++-posix AR=$triplet-gcc-ar-posix
  RANLIB=$triplet-gcc-ranlib-posix RC=$triplet-windres WINDRES=$triplet-windres)
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORLAMO_WIN_DEPS="$prefix"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

build_openssl() {
  unpack "$1" "$sources"/work/openssl
  cd "$sources"/work/openssl
  local -x SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(source_date .)
  # The configuration file's compiled-in place must not be this build
  # folder's path, which on a user's machine names a folder on the current
  # drive that anyone may create (a planted file could load any module):
  # OpenSSL's own Windows default, writable by administrators only. It is read
  # only when the launcher asks (before TLS), never on its own.
  # (Set for make: Configure would read a Windows path as one under the prefix.)
  # The same holds for the engine and provider module folders, which also
  # must not name this machine's folders: OpenSSL's own Windows defaults.
  local dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
    MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules")
  ./Configure mingw64 no-shared no-tests no-autoload-config --cross-compile-prefix=$triplet- \
    CC=gcc-posix AR=gcc-ar-posix RANLIB=gcc-ranlib-posix \
    --prefix="$prefix" --libdir=lib >/dev/null
  make -j"$jobs" build_libs "${dirs[@]}" >/dev/null
  make install_dev "${dirs[@]}" >/dev/null
}

build_curl() {
  unpack "$1" "$sources"/work/curl
  cd "$sources"/work/curl
  # Static libcrypto needs these; its .pc lists them only as private.
  env "${cross_env[@]}" LIBS="-lcrypt32 -lws2_32 -lgdi32 -lbcrypt" \
    ./configure --host=$triplet --build="$(gcc -dumpmachine)" --prefix="$prefix" \
    --disable-shared --enable-static --with-openssl="$prefix" --without-zlib \
    --disable-openssl-auto-load-config \
    --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 \
    --without-librtmp --without-libssh2 --without-ngtcp2 --without-nghttp3 \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-ftp --disable-file --disable-manual \
    --disable-docs --enable-ipv6 >/dev/null
  make -j"$jobs" -C lib >/dev/null
  make -C lib install >/dev/null
  make -C include install >/dev/null
  make install-pkgconfigDATA >/dev/null
}

build_libzip() {
  unpack "$1" "$sources"/work/libzip
  cmake -S "$sources"/work/libzip -B "$sources"/work/libzip/build "${cmake_cross[@]}" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include >/dev/null
  cmake --build "$sources"/work/libzip/build --parallel "$jobs" >/dev/null
  cmake --install "$sources"/work/libzip/build >/dev/null
}

build_uriparser() {
  unpack "$1" "$sources"/work/uriparser
  cmake -S "$sources"/work/uriparser -B "$sources"/work/uriparser/build "${cmake_cross[@]}" \
    -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TESTS=OFF -DURIPARSER_BUILD_TOOLS=OFF \
    -DURIPARSER_BUILD_WCHAR_T=ON >/dev/null
  cmake --build "$sources"/work/uriparser/build --parallel "$jobs" >/dev/null
  cmake --install "$sources"/work/uriparser/build >/dev/null
}

build_nettle() {
  unpack "$1" "$sources"/work/nettle
  cd "$sources"/work/nettle
  # Digests only: the public-key half would need GMP. Its debug information
  # names the build folder relative to the work folder.
  env "${cross_env[@]}" CFLAGS="-g -O2 -ffile-prefix-map=$sources/work/=" \
    ./configure --host=$triplet --build="$(gcc -dumpmachine)" \
    --prefix="$prefix" --libdir="$prefix"/lib --disable-shared --enable-static --enable-fat \
    --disable-public-key --disable-documentation --disable-openssl >/dev/null
  make -j"$jobs" libnettle.a >/dev/null
  make install-headers install-static install-pkgconfig >/dev/null
}

build_json() {
  unpack "$1" "$sources"/work/json
  cmake -S "$sources"/work/json -B "$sources"/work/json/build "${cmake_cross[@]}" \
    -DJSON_BuildTests=OFF -DJSON_Install=ON >/dev/null
  cmake --install "$sources"/work/json/build >/dev/null
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$sources"/work/googletest "${cmake_cross[@]}" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$sources"/work/googletest --parallel "$jobs" >/dev/null
  cmake --install "$sources"/work/googletest >/dev/null
}

build_tcl() {
  unpack "$1" "$sources"/work/tcl
  # Debian's tarball leaves out the prebuilt zlib that Tcl's Windows build
  # links; Debian's own mingw-w64 zlib takes its place.
  mkdir -p "$sources"/work/tcl/compat/zlib/win64
  local -x SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(source_date "$sources"/work/tcl)
  cp /usr/$triplet/lib/libz.dll.a /usr/$triplet/lib/zlib1.dll "$sources"/work/tcl/compat/zlib/win64/
  cd "$sources"/work/tcl/win
  env "${cross_env[@]}" ./configure --host=$triplet --build="$(gcc -dumpmachine)" \
    --prefix="$prefix" --enable-64bit --enable-threads >/dev/null
  # The folders that ::tcl::pkgconfig reports are compiled into tcl86.dll:
  # there, those of the distributable folder, not this machine's prefix. The
  # linker orders the import tables by the import libraries' paths, so zlib's
  # is taken from the cross sysroot, not from this folder.
  make -j"$jobs" binaries libraries prefix=tcl exec_prefix=tcl libdir=tcl/lib \
    LIBS="-lnetapi32 -lkernel32 -luser32 -ladvapi32 -luserenv -lws2_32 /usr/$triplet/lib/libz.dll.a" >/dev/null
  make install-binaries install-libraries >/dev/null
}

build_tk() {
  unpack "$1" "$sources"/work/tk
  local -x SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(source_date "$sources"/work/tk)
  cd "$sources"/work/tk/win
  env "${cross_env[@]}" ./configure --host=$triplet --build="$(gcc -dumpmachine)" \
    --prefix="$prefix" --enable-64bit --enable-threads --with-tcl="$sources"/work/tcl/win >/dev/null
  make -j"$jobs" binaries libraries >/dev/null
  make install-binaries install-libraries >/dev/null
}

# 7-Zip's console program for Windows (7zr.exe, 7z archives only), for the
# tests of 7z releases under wine; the launcher does not ship it.
build_7zr() {
  unpack "$1" "$sources"/work/7zip
  cd "$sources"/work/7zip/CPP/7zip/Bundles/Alone7z
  make -f makefile.gcc -j"$jobs" IS_MINGW=1 MSYSTEM=1 IS_X64=1 \
    CC=$triplet-gcc-posix CXX=$triplet-g++-posix RC=$triplet-windres >/dev/null
  install -D -m 755 _o/7zr.exe "$prefix"/tools/7zr.exe
}

# Starts step NAME (a command) in the background, its output in a log file.
step_pids=()
step_names=()
start_step() {
  local name=$1
  shift
  (
    started=$SECONDS
    "$@"
    echo "$((SECONDS - started))" >"$sources/logs/$name.seconds"
  ) >"$sources/logs/$name.log" 2>&1 &
  step_pids+=($!)
  step_names+=("$name")
}

# Waits for every started step; shows the log of each that failed.
finish_steps() {
  local i failed=0
  for i in "${!step_pids[@]}"; do
    local name=${step_names[$i]}
    if wait "${step_pids[$i]}"; then
      log "$name built in $(cat "$sources/logs/$name.seconds") s"
    else
      echo "build-windows: building $name failed (log: $sources/logs/$name.log):" >&2
      tail -n 40 "$sources/logs/$name.log" >&2
      failed=1
    fi
  done
  step_pids=()
  step_names=()
  return "$failed"
}

chain_tls() { build_openssl "$1"; build_curl "$2"; }
chain_toolkit() { build_tcl "$1"; build_tk "$2"; }
chain_small() { build_libzip "$1"; build_uriparser "$2"; build_json "$3"; build_nettle "$4"; build_googletest; }

build_prefix() {
  local system_apt=$sources/apt-system next_apt=$sources/apt-$next_suite
  log "reading the source index"
  private_apt "$system_apt" system
  private_apt "$next_apt" "$next_suite"

  local openssl nettle curl libzip uriparser tcl tk json sevenzip
  openssl=$(fetch_source openssl "$system_apt")
  nettle=$(fetch_source nettle "$system_apt")
  curl=$(fetch_source curl "$system_apt")
  libzip=$(fetch_source libzip "$system_apt")
  uriparser=$(fetch_source uriparser "$next_apt")
  tcl=$(fetch_source tcl8.6 "$system_apt")
  tk=$(fetch_source tk8.6 "$system_apt")
  json=$(fetch_source nlohmann-json3 "$system_apt")
  sevenzip=$(fetch_source 7zip "$system_apt")

  # What the prefix is built from: the tarballs, the toolchain, GoogleTest,
  # Debian's mingw-w64 zlib and the build steps themselves.
  local key
  key=$({
    sha256sum "$openssl" "$nettle" "$curl" "$libzip" "$uriparser" "$tcl" "$tk" "$json" "$sevenzip" |
      awk '{ print $1 }'
    $triplet-g++-posix --version | head -n 1
    dpkg-query -W -f='${Package} ${Version}\n' googletest libz-mingw-w64-dev mingw-w64-common
    declare -f build_openssl build_curl build_libzip build_uriparser build_json build_nettle \
      build_googletest build_tcl build_tk build_7zr unpack source_date chain_tls chain_toolkit chain_small
    printf '%s\n' "${cross_env[@]}" "${cmake_cross[@]}"
    cat "$toolchain"
  } | sha256sum | awk '{ print $1 }')
  if [[ -f $prefix/.built-from && $(cat "$prefix/.built-from") == "$key" ]]; then
    log "dependency prefix $prefix is current"
    return
  fi

  log "building the dependency prefix $prefix ($jobs jobs)"
  local started=$SECONDS
  rm -rf "$prefix" "$sources"/work
  mkdir -p "$prefix" "$sources"/work "$sources"/logs
  # Independent chains side by side.
  start_step openssl+curl chain_tls "$openssl" "$curl"
  start_step tcl+tk chain_toolkit "$tcl" "$tk"
  start_step libzip+uriparser+json+nettle+googletest chain_small "$libzip" "$uriparser" "$json" \
    "$nettle"
  start_step 7zr build_7zr "$sevenzip"
  finish_steps
  echo "$key" >"$prefix/.built-from"
  log "dependency prefix built in $((SECONDS - started)) s"
}

build_prefix
if ((deps_only)); then
  exit 0
fi

# --- 3. start.exe and its tests -------------------------------------------
log "building start.exe and its tests in $build"
# A refused build-time value stops here with its message on standard error.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORLAMO_WIN_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DORLAMO_WERROR="${ORLAMO_WERROR:-OFF}" -DORLAMO_BUILD_BENCH=OFF \
  "${settings[@]}" | { grep -F "Development build-time values" || true; }
cmake --build "$build" --parallel "$jobs"

# --- 4. the distributable folder ------------------------------------------
rm -rf "$build"/dist
cmake --install "$build" --prefix "$build"/dist --strip >/dev/null
log "distributable folder $build/dist: $(du -sh "$build"/dist | cut -f1)"

# --- 5. tests under wine ---------------------------------------------------
if ((run_tests)); then
  wine_run=$root/cmake/wine-run.sh
  trap '"$wine_run" "$build" --down' EXIT
  log "starting the wine prefix $build/wine-prefix"
  "$wine_run" "$build" --up
  # The prefix's first window starts wine's desktop process, which lives on:
  # started here, detached from every pipe, it cannot hold a test's output open.
  ORLAMO_TEST_APP_MODE=window ORLAMO_TEST_APP_LINGER_MS=0 \
    "$wine_run" "$build" "$build"/tests/support/orlamo_test_app.exe </dev/null >/dev/null 2>&1 || true
  bash scripts/check-windows-dist.sh "$build"
  # A test under wine that needs minutes has hung: the longest real ones take
  # about 30 s. Now and then wine fails to start one of the many processes
  # (a test program ends at once without a word, or a start fails with
  # Windows error 1359): the tests that failed run once more, by name, and
  # must pass then; a fault of the launcher fails both times.
  if ! (cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 180); then
    log "rerunning once the tests that failed above"
    (cd "$build" && ctest --rerun-failed --output-on-failure --timeout 180)
  fi
fi
