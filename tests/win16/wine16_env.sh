# Sourced by the 16-bit test and bench scripts: the Wine setting of
# wine_env.sh with a 32-bit prefix kept in the 16-bit build directory.
#   wine16_setup WIN16_BUILD  sets wine32, wineserver, directory (the build
#                             directory as Wine names it), work and ports
# It needs $meterlink, the Linux build's command.

# shellcheck source=tests/windows/wine_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../windows/wine_env.sh"

wine16_setup() {
  local build=$1
  wine32=$(wine_find /usr/lib/wine/wine) || { echo "the 32-bit Wine (wine32:i386) is not installed" >&2; exit 1; }
  wineserver=$(wine_find /usr/lib/wine/wineserver) || { echo "wineserver is not installed" >&2; exit 1; }
  # Wine's drive Z: is the root of the file system.
  directory="Z:${build//\//\\}"
  export WINEARCH=win32
  wine_setup "$wine32" "$build"
}
