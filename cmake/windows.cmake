# Windows specifics of the build, included only when the target is Windows
# (scripts/build-windows.sh cross-builds with a static Qt).

# The MinGW runtime (libstdc++, libgcc, winpthread) goes into every .exe,
# so a program runs without DLLs beside it.
if(MINGW)
  foreach(target launcher brambleway-cli quill unit_tests sync_tests game_tests install_tests)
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
  foreach(target launcher unit_tests sync_tests game_tests install_tests)
    if(TARGET ${target})
      qt_import_plugins(${target}
        INCLUDE Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin
                Qt6::QJpegPlugin Qt6::QGifPlugin Qt6::QICOPlugin Qt6::QSchannelBackendPlugin)
    endif()
  endforeach()
  qt_import_plugins(brambleway-cli INCLUDE Qt6::QSchannelBackendPlugin)
endif()

# Every program carries a version resource (what Explorer shows in its
# properties); the launcher also its icon in Explorer and on its shortcuts,
# the compiled-in Icon.png as a Windows icon (ImageMagick makes the .ico
# when the build is configured).
set(BW_PRODUCT_NAME "Brambleway Launcher" CACHE STRING "Product name in the version resources")
set(BW_COMPANY "Brambleway" CACHE STRING "Company in the version resources; publisher of the installer")
set(BW_COPYRIGHT "© 2026 Brambleway" CACHE STRING "Copyright line in the version resources")
enable_language(RC)
find_program(BW_CONVERT convert)
set(BW_LAUNCHER_ICO ${CMAKE_BINARY_DIR}/generated/launcher.ico)
set(_converted 1)
if(BW_CONVERT)
  set(_icon ${PROJECT_SOURCE_DIR}/resources/Icon.png)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_icon})
  execute_process(COMMAND ${BW_CONVERT} ${_icon} -define icon:auto-resize=48,32,16 ${BW_LAUNCHER_ICO}
                  RESULT_VARIABLE _converted)
endif()

function(bw_version_resource target file description)
  set(BW_RC_FILE ${file})
  set(BW_RC_DESCRIPTION ${description})
  set(BW_RC_ICON "")
  if(target STREQUAL "launcher" AND _converted EQUAL 0)
    set(BW_RC_ICON "1 ICON \"${BW_LAUNCHER_ICO}\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                 ${CMAKE_BINARY_DIR}/generated/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${target}.rc)
endfunction()
bw_version_resource(launcher launcher.exe "Brambleway Başlatıcı")
bw_version_resource(brambleway-cli brambleway-cli.exe "Brambleway komut satırı aracı")
bw_version_resource(quill Quill.exe "Quill oyun istemcisi (deneme sürümü)")

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
