#!/bin/sh
# Builds the Debian package of the tools from a build folder and runs lintian on it (when
# installed); installs it with apt when run as root on Debian (with its dependencies, removed
# again at the end), otherwise unpacks it into a scratch root; runs the installed tools. Then
# installs the engine with cmake --install into a scratch prefix and builds the README's example
# against it with find_package(rezireri), in a project that sets no C++ standard, and runs it.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
installed_by_apt=no
cleanup() {
    if [ "$installed_by_apt" = yes ]; then
        apt-get remove -y -q rezireri >/dev/null 2>&1 || echo "could not remove the test's rezireri"
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

cd "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >cpack.log 2>&1 ||
    { cat cpack.log; exit 1; }
deb=$(ls "$scratch"/pkg/rezireri_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in bin/rezireri man1/rezireri.1.gz bin/majauto-sign man1/majauto-sign.1.gz \
    doc/rezireri/copyright doc/rezireri/changelog.gz; do
    echo "$contents" | grep -E "$f\$" || { echo "the package lacks $f"; exit 1; }
done

# Lintian's verdict, every tag shown; any error or warning fails the test. The tags that stay
# are overridden in the package and explained in the README.
if command -v lintian >/dev/null; then
    lintian --no-cfg "$deb" >lintian.log 2>&1 || true
    grep -v 'running with root privileges' lintian.log || true
    if grep -q '^[EW]: ' lintian.log; then echo "lintian reports errors or warnings"; exit 1; fi
    echo "lintian: no error or warning"
fi

# Installed for real where that can be done (root on Debian, as in CI, and not over a rezireri
# installed otherwise); elsewhere unpacked.
root="$scratch/root"
if [ "$(id -u)" -eq 0 ] && [ -f /etc/debian_version ] && command -v apt-get >/dev/null &&
    ! dpkg-query -W -f='${db:Status-Status}' rezireri 2>/dev/null | grep -q installed; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 "$deb" \
        >apt.log 2>&1 || { cat apt.log; exit 1; }
    installed_by_apt=yes
    root=""
    echo "installed with apt-get install $(basename "$deb")"
else
    dpkg-deb -x "$deb" "$root"
fi
for tool in rezireri majauto-sign; do
    file -L "$root/usr/bin/$tool" | grep -q ", stripped" || { echo "$tool is not stripped"; exit 1; }
done
version=$("$root/usr/bin/rezireri" --version)
echo "installed tool: $version"
case "$version" in "rezireri "[0-9]*) ;; *) echo "unexpected --version output"; exit 1 ;; esac
man -l "$root/usr/share/man/man1/rezireri.1.gz" 2>/dev/null | grep -q "rezireri - list" ||
    { echo "the man page does not render"; exit 1; }
signer=$("$root/usr/bin/majauto-sign" --version)
echo "installed signing tool: $signer"
case "$signer" in "majauto-sign "[0-9]*) ;; *) echo "unexpected majauto-sign --version"; exit 1 ;; esac
man -l "$root/usr/share/man/man1/majauto-sign.1.gz" 2>/dev/null | grep -q "majauto-sign - sign" ||
    { echo "the majauto-sign man page does not render"; exit 1; }

# The engine as a CMake package, used by a project on the compiler's default C++ standard.
cmake --install "$build" --prefix "$scratch/prefix" >install.log 2>&1 || { cat install.log; exit 1; }
test -f "$scratch/prefix/lib/cmake/rezireri/rezireriConfig.cmake"
mkdir consumer
cat >consumer/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(rezireri REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE rezireri::rzengine)
CMAKE
# The README's example, as it stands there.
sed -n '/^<!-- engine-example -->$/,/^```$/p' "$source/README.md" | sed '1,2d;$d' >consumer/main.cpp
grep -q 'int main' consumer/main.cpp || { echo "no example in the README"; exit 1; }
cmake -S consumer -B consumer/build -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" \
    >consumer.log 2>&1 && cmake --build consumer/build >>consumer.log 2>&1 ||
    { cat consumer.log; exit 1; }

mkdir -p data/docs out
printf 'read me\n' >data/docs/readme.txt
(cd data && tar -cf ../example.tar docs)
listing=$(consumer/build/consumer example.tar out)
echo "README example on a tar:"
echo "$listing"
echo "$listing" | grep -qx '       8 docs/readme.txt' || { echo "unexpected listing"; exit 1; }
test "$(cat out/docs/readme.txt)" = "read me" || { echo "the example did not extract"; exit 1; }
status=0
consumer/build/consumer "$build/CPackConfig.cmake" out 2>err.log || status=$?
test "$status" -eq 2 || { echo "a file that is no archive: exit $status, not 2"; exit 1; }
