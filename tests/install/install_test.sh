#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds a small C host
# against the installed copy twice, through find_package and through
# pkg-config, and runs both.
# Usage: install_test.sh <build dir> <source dir of the host>
set -euo pipefail
build=$1
host_src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
libdir=$(cd "$prefix" && ls -d lib*/ | head -n 1)
libdir=$prefix/${libdir%/}
for f in include/orvanta/ecr.h bin/ecrctl bin/ecr-sim; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -e "$libdir/pkgconfig/orvanta.pc" ] || { echo "not installed: orvanta.pc"; exit 1; }
[ -e "$libdir/cmake/orvanta/orvantaConfig.cmake" ] || { echo "not installed: orvantaConfig.cmake"; exit 1; }
soname=$(objdump -p "$libdir/liborvanta.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "liborvanta.so.1" ] || { echo "unexpected soname: $soname"; exit 1; }
[ -e "$libdir/$soname" ] || { echo "the soname link is missing"; exit 1; }

echo "== the components: runtime the shared library alone, dev what a host is built with, tools the programs"
install_component() {   # <component> <prefix>
    cmake --install "$build" --prefix "$2" --component "$1" >"$work/$1.log" || { cat "$work/$1.log"; exit 1; }
}
listing() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); }
rlib=${libdir#"$prefix"/}
real=$(basename "$(readlink -f "$libdir/$soname")")
install_component runtime "$work/runtime"
expected=$(printf '%s\n' "$rlib/$real" "$rlib/$soname" | sort -u)
[ "$(listing "$work/runtime")" = "$expected" ] || { echo "runtime component holds:"; listing "$work/runtime"; exit 1; }
install_component dev "$work/dev"
for f in include/orvanta/ecr.h "$rlib/liborvanta.so" "$rlib/pkgconfig/orvanta.pc" \
         "$rlib/cmake/orvanta/orvantaConfig.cmake" "$rlib/cmake/orvanta/orvantaConfigVersion.cmake" \
         "$rlib/cmake/orvanta/orvantaTargets.cmake"; do
    [ -e "$work/dev/$f" ] || [ -L "$work/dev/$f" ] || { echo "dev component lacks: $f"; exit 1; }
done
for f in "$rlib/$real" "$rlib/$soname" bin/ecrctl bin/ecr-sim; do
    [ ! -e "$work/dev/$f" ] || { echo "dev component holds: $f"; exit 1; }
done
install_component tools "$work/tools"
[ "$(listing "$work/tools")" = "$(printf '%s\n' bin/ecr-sim bin/ecrctl)" ] || { echo "tools component holds:"; listing "$work/tools"; exit 1; }
# runtime and dev installed one after the other build and run a host.
install_component runtime "$work/both"
install_component dev "$work/both"
# shellcheck disable=SC2046
cc -std=c11 -o "$work/both-host" "$host_src/host.c" $(PKG_CONFIG_PATH="$work/both/$rlib/pkgconfig" pkg-config --cflags --libs orvanta)
LD_LIBRARY_PATH="$work/both/$rlib" "$work/both-host"

echo "== the header's version is the package's and the soname's"
cat >"$work/version.c" <<'EOF'
#include <stdio.h>
#include <orvanta/ecr.h>
int main(void) {
    printf("%d.%d.%d\n", ORVANTA_VERSION_MAJOR, ORVANTA_VERSION_MINOR, ORVANTA_VERSION_PATCH);
    return 0;
}
EOF
cc -std=c11 -I"$prefix/include" -o "$work/version" "$work/version.c"
header_version=$("$work/version")
pc_version=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion orvanta)
[ "$header_version" = "$pc_version" ] || { echo "header $header_version, orvanta.pc $pc_version"; exit 1; }
[ "$soname" = "liborvanta.so.${header_version%%.*}" ] || { echo "header $header_version, soname $soname"; exit 1; }
[ "$real" = "liborvanta.so.$header_version" ] || { echo "header $header_version, library file $real"; exit 1; }
grep -q "set(PACKAGE_VERSION \"$header_version\")" "$libdir/cmake/orvanta/orvantaConfigVersion.cmake" ||
    { echo "the CMake package's version is not $header_version"; exit 1; }
echo "version $header_version: header, orvanta.pc, CMake package and $soname agree"

echo "== find_package"
cmake -S "$host_src" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >"$work/host.log" || { cat "$work/host.log"; exit 1; }
cmake --build "$work/cmake-host" >>"$work/host.log" || { cat "$work/host.log"; exit 1; }
LD_LIBRARY_PATH="$libdir" "$work/cmake-host/host"

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -o "$work/pc-host" "$host_src/host.c" $(pkg-config --cflags --libs orvanta)
LD_LIBRARY_PATH="$libdir" "$work/pc-host"

echo "== the README's example host"
readme=$host_src/../../../README.md
awk '/^```c$/{f=1;next} /^```$/{if(f){exit}} f' "$readme" >"$work/example.c"
[ -s "$work/example.c" ] || { echo "no C example in the README"; exit 1; }
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/example" "$work/example.c" $(pkg-config --cflags --libs orvanta)
# Run as the README runs it: against the simulator it starts first.
. "$(dirname "$0")/../../scripts/start-sim.sh"
start_sim "$prefix/bin/ecr-sim" "$work" --device elzab
status=0
LD_LIBRARY_PATH="$libdir" "$work/example" || status=$?
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
[ "$status" -eq 0 ] || { echo "the README's example failed against the simulator ($status)"; cat "$work/sim.err"; exit 1; }

echo "== installed ecrctl finds its library"
"$prefix/bin/ecrctl" --help >/dev/null
