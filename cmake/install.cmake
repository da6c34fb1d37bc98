# What `make install` puts where, under the prefix (PREFIX, /usr/local by default) and DESTDIR.

install(TARGETS voxta voxtag dirvox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The media module (SDL2, libpulse, libchafa) in a library folder of ours, where the programs
# look for it from their own path (VOXTANE_MEDIA_DIR, set beside the module's target).
install(TARGETS voxtane_media LIBRARY DESTINATION ${VOXTANE_MEDIA_DIR})

# voxtag looks for its graphics driver files beside the program, then in the current directory,
# then in the data directory share/voxtane beside the program's bin/ folder (found from the
# program's own path, so an installed tree can be moved as a whole).
set(VOXTANE_DRIVER_FILES EGAVGA.BGI HERC.BGI CGA.BGI)
foreach(driver ${VOXTANE_DRIVER_FILES})
  install(FILES ${CMAKE_BINARY_DIR}/${driver} DESTINATION ${CMAKE_INSTALL_DATADIR}/voxtane)
endforeach()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/voxtane)
install(FILES README.md packaging/copyright DESTINATION ${doc_dir})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})
install(FILES ${CMAKE_BINARY_DIR}/demo.voc ${CMAKE_BINARY_DIR}/demo.wav DESTINATION ${doc_dir}/examples)
if(EXISTS ${CMAKE_SOURCE_DIR}/examples)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${doc_dir}/examples)
endif()

# bash-completion loads a completion by the command's name.
foreach(app voxta voxtag dirvox)
  install(FILES completion/voxtane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${app})
endforeach()

# The change log, compressed the way Debian wants it (no name or time stamp inside).
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "'${GZIP}' -9 -n -c '${CMAKE_SOURCE_DIR}/packaging/changelog' > '${CMAKE_BINARY_DIR}/packaging/changelog.gz'"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
