# Installing and packaging. `cmake --install` puts the server and brindle-passwd in bin/, the sample deployment in
# share/brindle/site/ and the service unit in lib/systemd/system/; `cpack -G DEB` in the build
# folder turns the same install into a Debian package for /usr, whose maintainer scripts set up
# the service user and its deployment in /var/lib/brindle.
include(GNUInstallDirs)

install(TARGETS brindle brindle-passwd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The example .env, templates/, static/ and data/ with its one page, ready to copy as a working
# deployment; named one by one, so that what a run of the sample left in site/ (pages, their
# history, the index, the outbox, an .owner) never goes into the package.
install(FILES site/.env DESTINATION ${CMAKE_INSTALL_DATADIR}/brindle/site)
install(DIRECTORY site/templates site/static DESTINATION ${CMAKE_INSTALL_DATADIR}/brindle/site)
install(FILES site/data/Welcome.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/brindle/site/data)
install(FILES deploy/nginx.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/brindle)

# The unit names the installed server, so it is written at install time for the prefix in use;
# so is brindle@.service, the same service for a further process on the port its instance names
# (PORT in the environment wins over .env): brindle@8081.service listens on 8081.
install(CODE "set(BRINDLE_UNIT_SOURCE \"${PROJECT_SOURCE_DIR}/deploy/brindle.service\")
  set(BRINDLE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  file(READ "${BRINDLE_UNIT_SOURCE}" unit)
  string(REPLACE "ExecStart=/usr/bin/brindle" "ExecStart=${CMAKE_INSTALL_PREFIX}/${BRINDLE_BINDIR}/brindle" unit "${unit}")
  string(REGEX REPLACE "\nDescription=([^\n]*)" "\nDescription=\\1, on port %i" instance "${unit}")
  string(REPLACE "\n[Service]\n" "\n[Service]\nEnvironment=PORT=%i\n" instance "${instance}")
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  foreach(name IN ITEMS brindle.service brindle@.service)
    message(STATUS "Installing: ${dir}/${name}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
  endforeach()
  file(WRITE "${dir}/brindle.service" "${unit}")
  file(WRITE "${dir}/brindle@.service" "${instance}")
]])

set(CPACK_PACKAGE_NAME brindle)
set(CPACK_BRINDLE_RELEASE 0.1.0)
set(CPACK_PACKAGE_VERSION ${CPACK_BRINDLE_RELEASE})
# cpack adds the commit to the version when it runs (package-version.cmake).
set(CPACK_BRINDLE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-version.cmake)
set(CPACK_PACKAGE_CONTACT "Brindle maintainers <brindle@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small web server for a personal site")
set(CPACK_PACKAGE_DESCRIPTION "Editable plain-text pages, a home page and a contact form sent by SMTP,
rendered from templates with contextual HTML escaping. Runs as the systemd service brindle in
/var/lib/brindle, behind a reverse proxy that ends TLS.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The package installs as if the prefix were /usr, so its unit names /usr/bin/brindle.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Written by hand only what the libraries do not tell: postinst creates the user with useradd.
set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nginx)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
  ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
  ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
