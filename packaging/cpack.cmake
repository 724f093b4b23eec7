# The Debian package, built by scripts/package (cpack -G DEB). Its version is
# the project's; its dependencies come from dpkg-shlibdeps, read from the
# programs themselves.
set(ZRX_PACKAGE_MAINTAINER "ZRX maintainers <maintainers@users.noreply.c-seed-7c549f29.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zrx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ZRX developers")
set(CPACK_PACKAGE_CONTACT "${ZRX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen panorama viewer with head tracking")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
# Directories made while staging get Debian's usual mode whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zrx_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZRX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZRX shows one panoramic photograph full screen or in a window and redraws,
as fast as the machine allows, the part of it that lies in the current view
direction, warped into a flat perspective picture. The view follows the
keyboard and the mouse, or a head tracker on a serial port.

It reads circular fisheye photographs, cylindrical strips and 360-degree
equirectangular photos (JPEG or PNG, as phones and 360 cameras make them),
its own ZRX and ZRJ panorama files, PPM pictures and QuickTime VR panorama
movies.

The package also holds zrxrender (renders views without a display), zrxpack
(writes panorama files, and synthetic test scenes) and zrxtracksim (a head
tracker simulator on a pseudo-terminal).")

include(CPack)
