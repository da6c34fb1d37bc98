# `make deb`: a Debian package of the installed tree, through CPack. The dependencies are
# what dpkg-shlibdeps finds for the programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voxtane)
set(CPACK_PACKAGE_VERSION 0.99.04)
set(CPACK_PACKAGE_VENDOR "Voxtane developers")
set(CPACK_PACKAGE_CONTACT "Voxtane developers <voxtane@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play 8-bit sample files through emulated PC sound hardware")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mc | ranger | vifm")
# The long description, below the summary line.
set(CPACK_PACKAGE_DESCRIPTION "Three players of raw 8-bit, RIFF/WAVE and Creative Voice files, driven from
the keyboard like a tape transport: voxta shows a status line in the
terminal, voxtag a graphics screen with an oscilloscope, and dirvox a window
over a two-panel file manager. They are DOS programs running on an emulated
PC whose PC speaker, COVOX, DAC card and Sound Blaster are rendered to the
sound card, or to a WAV file.")

include(CPack)
