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

# Static OpenSSL's libcrypto uses Winsock and the certificate store API.
target_link_libraries(bw_core PUBLIC ws2_32 crypt32)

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
