# cmake --install BUILD --prefix P: the programs in P/bin; what the client finds relative to
# itself (libunrar.so, unrar/unrar, images/) in P/lib/tavilon/, the place
# platform/WorkingFolders.cpp looks for beside ../lib/tavilon/; the desktop entry and its icon
# under P/share.
set(TAVILON_INSTALL_FILES_DIR lib/tavilon)

install(TARGETS tavilon tavilon-catalogue tavilon-filehost tavilon-metadata tavilon-pack
                tavilon-fetch
        RUNTIME DESTINATION bin)
install(TARGETS unrar LIBRARY DESTINATION ${TAVILON_INSTALL_FILES_DIR})
install(TARGETS unrar_extractor RUNTIME DESTINATION ${TAVILON_INSTALL_FILES_DIR}/unrar)
install(FILES ${CMAKE_SOURCE_DIR}/resources/images/noimage.png
        DESTINATION ${TAVILON_INSTALL_FILES_DIR}/images)
install(FILES ${CMAKE_SOURCE_DIR}/resources/tavilon.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/tavilon.svg
        DESTINATION share/icons/hicolor/scalable/apps)
