#!/usr/bin/env bash
# install_test.sh BUILD_DIR WORK_DIR LIBDIR CXX CMAKE GENERATOR PKG_CONFIG
# Installs the build into WORK_DIR/prefix, then builds the consumer of this folder against the
# installed host twice, through find_package(jobcore) and through pkg-config, and runs both: each
# must load the installed libjobcore.so by default, initialize it and call an EntryPoint. Also
# checks that the installed headers find everything they include, that the installed jobcore-run
# loads the installed library, and that lensprobe and the Mach-O library are installed.
set -euo pipefail
build=$1 work=$2 libdir=$3 cxx=$4 cmake=$5 generator=$6 pkg_config=$7
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
fail() {
    echo "install test: $*" >&2
    exit 1
}
# Only the installed files may be found: no library chosen through the environment.
unset JOBCORE_LIBRARY LD_LIBRARY_PATH
rm -rf "$work"
mkdir -p "$work"

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install failed (see $work/install.log)"
library=$prefix/$libdir/libjobcore.so
[ -f "$library" ] || fail "$library is not installed"
[ -x "$prefix/bin/lensprobe" ] || fail "lensprobe is not installed"
macho=$prefix/$libdir/macos/libjobcore.dylib
[ "$(od -An -tx1 -N4 "$macho" 2>/dev/null | tr -d ' ')" = cffaedfe ] ||
    fail "$macho is not a 64-bit Mach-O file"

"$cmake" -S "$here/consumer" -B "$work/find-package" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >"$work/find-package.log" 2>&1 &&
    "$cmake" --build "$work/find-package" >>"$work/find-package.log" 2>&1 ||
    fail "the consumer does not build through find_package (see $work/find-package.log)"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -ra flags < <("$pkg_config" --cflags --libs jobcore-host) || fail "pkg-config jobcore-host failed"
"$cxx" -std=c++20 "$here/consumer/consumer.cpp" "${flags[@]}" -o "$work/consumer-pkg-config" ||
    fail "the consumer does not build through pkg-config"

expected="loaded $library
ReturnOne answered 1"
for consumer in "$work/find-package/consumer" "$work/consumer-pkg-config"; do
    output=$("$consumer" 2>&1) || fail "$consumer failed: $output"
    [ "$output" = "$expected" ] || fail "$consumer printed \"$output\", expected \"$expected\""
done

# Every installed header of the host, with what it includes from the installed tree only.
read -ra cflags < <("$pkg_config" --cflags jobcore-host)
(cd "$prefix/include/jobcore" && find engine -name '*.h' | sort | sed 's/.*/#include "&"/') >"$work/all_headers.cpp"
"$cxx" -std=c++20 -fsyntax-only "${cflags[@]}" "$work/all_headers.cpp" ||
    fail "the installed headers do not compile with the installed include folder alone"

info=$("$prefix/bin/jobcore-run" info 2>&1) || fail "the installed jobcore-run info failed: $info"
grep -qx "library *$library" <<<"$info" || fail "the installed jobcore-run did not load $library: $info"

rm -rf "$work"
echo "install test: installed, built against through find_package and pkg-config, ran"
