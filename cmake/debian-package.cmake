# The Debian package: cpack -G DEB --config build/CPackConfig.cmake makes
# tabvert_<version>_<architecture>.deb of what app/ installs under /usr (scripts/build-deb.sh).
# Its dependencies are read off the programs by dpkg-shlibdeps; the programs are stripped, as
# lintian wants them.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabvert)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tabvert developers <tabvert@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tabvert.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window opens each result with xdg-open; converting works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
# The first line is the synopsis; each further line is one of the long description (under 80
# columns), an empty one separating paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "convert CSV files into Excel 2.1 worksheets
Tabvert turns comma-separated text files into Excel 2.1 (BIFF2) .xls
worksheets, one text cell per field, each written beside its source. Its small
window, which stays above the others, converts the files dropped on it and
opens each result; tabvert-convert does the same from a terminal or a script.

UTF-8 files are written in the first Windows code page that holds all their
characters, so that spreadsheet programs show them right. An existing
worksheet is only ever replaced by a complete new one.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders get the usual 0755 whatever the umask of the one who packages.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
