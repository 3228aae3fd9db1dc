# Signs Windows programs with Authenticode through osslsigncode, when a
# PKCS#12 certificate is given (BW_SIGN_PKCS12); its password comes from the
# environment variable BW_SIGN_PASSWORD and is handed over in a file that
# only this user can read, never on a command line. Without a certificate
# nothing is signed.
#
# Run three ways: by CPack before it packs (every staged .exe), by CPack
# after it packed (the installer), and by makensis for the uninstaller it
# writes (cmake -DBW_SIGN_PKCS12=... -DBW_SIGN_FILES=... -P sign.cmake).

if(DEFINED CPACK_BW_SIGN_PKCS12)
  set(BW_SIGN_PKCS12 "${CPACK_BW_SIGN_PKCS12}")
  set(BW_SIGN_TIMESTAMP_URL "${CPACK_BW_SIGN_TIMESTAMP_URL}")
  if(DEFINED CPACK_PACKAGE_FILES)
    set(BW_SIGN_FILES ${CPACK_PACKAGE_FILES})
    list(FILTER BW_SIGN_FILES INCLUDE REGEX "\\.[eE][xX][eE]$")
  else()
    file(GLOB_RECURSE BW_SIGN_FILES "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
  endif()
endif()
if(NOT BW_SIGN_PKCS12)
  return()
endif()

find_program(BW_OSSLSIGNCODE osslsigncode REQUIRED)
string(RANDOM LENGTH 16 _name)
set(_tmp "$ENV{TMPDIR}")
if(NOT _tmp)
  set(_tmp /tmp)
endif()
set(_pass "${_tmp}/bw-sign-${_name}")
file(WRITE "${_pass}" "")
file(CHMOD "${_pass}" PERMISSIONS OWNER_READ OWNER_WRITE)
file(WRITE "${_pass}" "$ENV{BW_SIGN_PASSWORD}")
set(_timestamp)
if(BW_SIGN_TIMESTAMP_URL)
  set(_timestamp -ts "${BW_SIGN_TIMESTAMP_URL}")
endif()
foreach(_file ${BW_SIGN_FILES})
  execute_process(
    COMMAND "${BW_OSSLSIGNCODE}" sign -pkcs12 "${BW_SIGN_PKCS12}" -readpass "${_pass}" -h sha256
            -n "Brambleway" ${_timestamp} -in "${_file}" -out "${_file}.signed"
    RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    file(REMOVE "${_pass}" "${_file}.signed")
    message(FATAL_ERROR "signing ${_file} failed:\n${_output}")
  endif()
  file(RENAME "${_file}.signed" "${_file}")
  message(STATUS "signed ${_file}")
endforeach()
file(REMOVE "${_pass}")
