# The Windows product: what `cmake --install` puts into the game folder, and
# the Turkish installer (NSIS) and the portable zip that CPack makes from it
# (scripts/package-windows.sh). Included by cmake/windows.cmake.

set(BW_INSTALL_LAUNCHER_INI ${PROJECT_SOURCE_DIR}/tools/demo-content/install/launcher.ini
    CACHE FILEPATH "launcher.ini that the installer puts into the game folder")
set(BW_INSTALL_REPORT_INI ${PROJECT_SOURCE_DIR}/tools/demo-content/install/report.ini
    CACHE FILEPATH "report.ini that the installer puts into the game folder")
# The demo's background picture, made like the one scripts/demo.sh makes.
set(_main_png ${CMAKE_BINARY_DIR}/generated/main.png)
if(BW_CONVERT AND NOT EXISTS ${_main_png})
  execute_process(COMMAND ${BW_CONVERT} -size 700x500 "gradient:#1b3a1f-#6a1b9a" ${_main_png})
endif()
set(_extra)
foreach(_file ${BW_LAUNCHER_ICO} ${_main_png})
  if(EXISTS ${_file})
    list(APPEND _extra ${_file})
  endif()
endforeach()
set(BW_INSTALL_EXTRA_FILES "${_extra}"
    CACHE STRING "Further files for the game folder (list), e.g. the operator's main.png")
set(BW_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 certificate to sign the programs and the installer with (password: environment BW_SIGN_PASSWORD)")
set(BW_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server for the signatures (optional)")

foreach(_ini LAUNCHER REPORT)
  if(NOT EXISTS "${BW_INSTALL_${_ini}_INI}")
    message(FATAL_ERROR "BW_INSTALL_${_ini}_INI: no file ${BW_INSTALL_${_ini}_INI}")
  endif()
endforeach()
install(FILES ${BW_INSTALL_LAUNCHER_INI} DESTINATION . RENAME launcher.ini COMPONENT programs)
install(FILES ${BW_INSTALL_REPORT_INI} DESTINATION . RENAME report.ini COMPONENT programs)
install(FILES ${BW_INSTALL_EXTRA_FILES} DESTINATION . COMPONENT programs)

set(CPACK_PACKAGE_NAME Brambleway)
set(CPACK_PACKAGE_VENDOR ${BW_COMPANY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};programs;/")
# The programs without their symbol tables: about half their size.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME Brambleway-Kurulum-${PROJECT_VERSION})
set(CPACK_BW_ZIP_FILE_NAME Brambleway-Tasinabilir-${PROJECT_VERSION})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_generator.cmake)
# Our own installer script: per user, Turkish, 64-bit (cmake/nsis/).
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/nsis)
set(CPACK_BW_PRODUCT_NAME ${BW_PRODUCT_NAME})
set(CPACK_BW_COPYRIGHT ${BW_COPYRIGHT})
set(CPACK_BW_LAUNCHER_ICO ${BW_LAUNCHER_ICO})
set(CPACK_BW_NSIS_COMPRESSOR "/SOLID lzma")
# Signing: the staged programs before they are packed, the installer after,
# the uninstaller inside it while makensis writes it.
set(CPACK_BW_SIGN_PKCS12 ${BW_SIGN_PKCS12})
set(CPACK_BW_SIGN_TIMESTAMP_URL ${BW_SIGN_TIMESTAMP_URL})
set(CPACK_BW_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
set(CPACK_BW_CMAKE_COMMAND ${CMAKE_COMMAND})
set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_BW_SIGN_SCRIPT})
set(CPACK_POST_BUILD_SCRIPTS ${CPACK_BW_SIGN_SCRIPT})
include(CPack)
