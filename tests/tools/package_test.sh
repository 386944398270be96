#!/bin/sh
# Builds the Debian package of the tool from a build folder, unpacks it into a scratch root and
# runs the installed tool; then installs the engine with cmake --install into a scratch prefix and
# builds a small project against it with find_package(rezireri).
#   package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >cpack.log 2>&1 ||
    { cat cpack.log; exit 1; }
deb=$(ls "$scratch"/pkg/rezireri_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in bin/rezireri man1/rezireri.1 bin/majauto-sign man1/majauto-sign.1; do
    echo "$contents" | grep -E "$f\$" || { echo "the package lacks $f"; exit 1; }
done
dpkg-deb -x "$deb" "$scratch/root"
version=$("$scratch/root/usr/bin/rezireri" --version)
echo "installed tool: $version"
case "$version" in "rezireri "[0-9]*) ;; *) echo "unexpected --version output"; exit 1 ;; esac
man -l "$scratch/root/usr/share/man/man1/rezireri.1" 2>/dev/null | grep -q "rezireri - list" ||
    { echo "the man page does not render"; exit 1; }
signer=$("$scratch/root/usr/bin/majauto-sign" --version)
echo "installed signing tool: $signer"
case "$signer" in "majauto-sign "[0-9]*) ;; *) echo "unexpected majauto-sign --version"; exit 1 ;; esac
man -l "$scratch/root/usr/share/man/man1/majauto-sign.1" 2>/dev/null | grep -q "majauto-sign - sign" ||
    { echo "the majauto-sign man page does not render"; exit 1; }

# The engine as a CMake package.
cmake --install "$build" --prefix "$scratch/prefix" >install.log 2>&1 || { cat install.log; exit 1; }
test -f "$scratch/prefix/lib/cmake/rezireri/rezireriConfig.cmake"
test -f "$scratch/prefix/include/rezireri/archive/AbUnzper.h"
mkdir consumer
cat >consumer/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(rezireri REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE rezireri::rzengine)
CMAKE
cat >consumer/main.cpp <<'CPP'
#include <cstdio>
#include "archive/AbCrc32.h"
#include "archive/AbUnzper.h"
int main()
{
    TAbUnZipper unzipper;
    std::printf("%08x\n", AbCRC32OfText("123456789"));
    return unzipper.Archive() == nullptr ? 0 : 1;
}
CPP
cmake -S consumer -B consumer/build -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" \
    >consumer.log 2>&1 && cmake --build consumer/build >>consumer.log 2>&1 ||
    { cat consumer.log; exit 1; }
crc=$(consumer/build/consumer)
echo "find_package consumer: CRC-32 of 123456789 = $crc"
test "$crc" = "cbf43926"
