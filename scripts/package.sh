#!/usr/bin/env bash
# Builds the Debian package of the program into out/package/: the build of build.sh, so the
# package talks to the local stand-in of the services and says so in its description. Install it
# with `apt install ./out/package/quorvane-desktop_*.deb`.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$REPO_ROOT/scripts/install-deps.sh"
bash "$REPO_ROOT/scripts/build.sh"
log "cpack"
package_dir="$REPO_ROOT/out/package"
rm -rf "$package_dir"
(cd "$BUILD_DIR" && cpack -G DEB -B "$package_dir" >/dev/null)
rm -rf "$package_dir/_CPack_Packages"
ls "$package_dir"/*.deb
