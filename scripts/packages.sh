# Debian 12 packages the build, the program and the tests need.
QS_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-5compat-dev qt6-svg-dev qt6-qpa-plugins libgl-dev
    zlib1g-dev libbz2-dev liblzma-dev libminizip-dev libcurl4-openssl-dev
    bzip2 xz-utils zip unzip gzip openssl p7zip-full libarchive-tools
    fonts-liberation fonts-roboto-unhinted
    dbus util-linux bindfs strace xdg-utils
    xvfb xauth python3 python3-xlib
)

# Installs whatever of QS_PACKAGES is missing (as root, or through sudo).
qs_install_packages() {
    local missing=()
    for p in "${QS_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds into the given folder with extra CMake arguments.
qs_build() {
    local dir=$1; shift
    cmake -S "$QS_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}
