# The Debian package of the installed files (cpack -G DEB in the build folder). Depends comes
# from the program's libraries (dpkg-shlibdeps), plus what it loads only at run time: QtKeychain
# opens libsecret itself, the session token needs a Secret Service provider, and the system
# dialogs take their Italian texts from Qt's translations.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane-desktop)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Quorvane <desktop@quorvane.it>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, gnome-keyring | org.freedesktop.secrets, qt6-translations-l10n")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Proves that documents existed unchanged at a given time")

# The service addresses are fixed when the program is built: a package says which services it uses.
if(QV_API_BASE_URL MATCHES "^http://(127\\.0\\.0\\.1|localhost)[:/]")
  set(qv_services_note "This build talks to the local development stand-in of the services
at ${QV_API_BASE_URL} (dev-service/ in the source tree), not to the
production services: Bitcoin anchoring is simulated there and its proofs
have no value.")
elseif(NOT QV_API_BASE_URL STREQUAL "")
  set(qv_services_note "This build talks to the notarization service at ${QV_API_BASE_URL}.")
else()
  set(qv_services_note "This build talks to the production services.")
endif()
set(CPACK_PACKAGE_DESCRIPTION "Quorvane Desktop Enterprise fingerprints documents (SHA-256) on this
machine, registers the fingerprints with the notarization service and saves
an OpenTimestamps proof beside each document; it keeps a register with PDF
certificates and verifies files against it. The user interface is Italian.

${qv_services_note}")

include(CPack)
