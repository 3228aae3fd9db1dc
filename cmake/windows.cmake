# Windows specifics of the build, included only when the target is Windows
# (scripts/build-windows.sh cross-builds with a static Qt).

# The MinGW runtime (libstdc++, libgcc, winpthread) goes into every .exe,
# so a program runs without DLLs beside it.
if(MINGW)
  foreach(target launcher brambleway-cli quill unit_tests sync_tests game_tests)
    if(TARGET ${target})
      target_link_options(${target} PRIVATE -static)
    endif()
  endforeach()
endif()

# Static OpenSSL's libcrypto uses Winsock and the certificate store API;
# the platform layer accepts connections through Winsock.
target_link_libraries(bw_core PUBLIC ws2_32 crypt32)
target_link_libraries(bw_platform PUBLIC ws2_32)

# A static Qt links only the plugins named: the platforms (windows for the
# player, offscreen for the tests under Wine), the picture formats the chat
# decodes, and the Schannel TLS back end for HTTPS.
if(QT_FEATURE_static OR NOT BUILD_SHARED_LIBS)
  foreach(target launcher unit_tests sync_tests game_tests)
    if(TARGET ${target})
      qt_import_plugins(${target}
        INCLUDE Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin
                Qt6::QJpegPlugin Qt6::QGifPlugin Qt6::QICOPlugin Qt6::QSchannelBackendPlugin)
    endif()
  endforeach()
  qt_import_plugins(brambleway-cli INCLUDE Qt6::QSchannelBackendPlugin)
endif()

# The launcher's icon in Explorer and on its shortcut: the compiled-in
# Icon.png as a Windows icon resource (ImageMagick makes the .ico when the
# build is configured).
find_program(BW_CONVERT convert)
if(BW_CONVERT AND TARGET launcher)
  enable_language(RC)
  set(_icon ${PROJECT_SOURCE_DIR}/resources/Icon.png)
  set(_ico ${CMAKE_BINARY_DIR}/generated/launcher.ico)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_icon})
  execute_process(COMMAND ${BW_CONVERT} ${_icon} -define icon:auto-resize=48,32,16 ${_ico}
                  RESULT_VARIABLE _converted)
  if(_converted EQUAL 0)
    file(WRITE ${CMAKE_BINARY_DIR}/generated/launcher.rc "1 ICON \"${_ico}\"\n")
    target_sources(launcher PRIVATE ${CMAKE_BINARY_DIR}/generated/launcher.rc)
  endif()
endif()
