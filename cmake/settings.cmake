# Build settings shared by the programs and the application. Checked here so
# that a malformed value never reaches a binary.
set(QEV_INSTALL_KEY "3f9c2a7be1d04c6f8a5b93e2d7c1f06a4b8e2d9c71a3f5e0b6d48c2a9f1e7b3d"
    CACHE STRING "Obfuscated installation key: 64 lowercase hexadecimal digits")
set(QEV_KEY_MASK "0x5a3c96e1"
    CACHE STRING "32-bit key mask of the key de-obfuscation: 0x and 8 hexadecimal digits")
set(QEV_TOKEN_TEMPLATE "%xqevlaunch%xtokenseeds%x"
    CACHE STRING "Launch token template: 25 characters, exactly three %x and no other %")

if(NOT QEV_INSTALL_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "QEV_INSTALL_KEY must be 64 lowercase hexadecimal digits, got '${QEV_INSTALL_KEY}'")
endif()
string(LENGTH "${QEV_INSTALL_KEY}" _qev_len)
if(NOT _qev_len EQUAL 64)
  message(FATAL_ERROR "QEV_INSTALL_KEY must be 64 lowercase hexadecimal digits, got ${_qev_len} characters")
endif()

if(NOT QEV_KEY_MASK MATCHES "^0x[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
  message(FATAL_ERROR "QEV_KEY_MASK must be written 0x and 8 hexadecimal digits, got '${QEV_KEY_MASK}'")
endif()

string(LENGTH "${QEV_TOKEN_TEMPLATE}" _qev_len)
string(REGEX MATCHALL "%" _qev_pct "${QEV_TOKEN_TEMPLATE}")
string(REGEX MATCHALL "%x" _qev_conv "${QEV_TOKEN_TEMPLATE}")
list(LENGTH _qev_pct _qev_npct)
list(LENGTH _qev_conv _qev_nconv)
if(NOT _qev_len EQUAL 25 OR NOT _qev_nconv EQUAL 3 OR NOT _qev_npct EQUAL 3
   OR QEV_TOKEN_TEMPLATE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "QEV_TOKEN_TEMPLATE must be 25 characters with exactly three %x and no other % "
                      "(and no quote or backslash), got '${QEV_TOKEN_TEMPLATE}'")
endif()

# The packagers' Ed25519 public keys this build trusts: qev.sig must carry a
# detached signature by one of them. Two allow a roll-over: packages signed
# by the old key and by the new one both start while hosts move over.
set(QEV_TRUSTED_KEYS "" CACHE STRING
    "Trusted packager public keys (qev-sign --make-key): a list of 64 lowercase hexadecimal digits each")
# Tests and the demo make key pairs of their own in the build directory and
# trust them; their private keys lie in the build tree, so a product is never
# released from such a build (scripts/release warns).
option(QEV_TEST_SIGNING_KEY "Make test key pairs in the build directory and trust them (never for a release)" OFF)
# A setting, so that a build made again from this one's settings trusts the
# same test keys.
set(QEV_TEST_KEY_DIR "${CMAKE_BINARY_DIR}/test-keys" CACHE PATH
    "Where QEV_TEST_SIGNING_KEY keeps its key pairs (packager.key/.pub, rollover.key/.pub)")

set(_qev_keys ${QEV_TRUSTED_KEYS})
if(QEV_TEST_SIGNING_KEY)
  foreach(_qev_name packager rollover)
    if(NOT EXISTS "${QEV_TEST_KEY_DIR}/${_qev_name}.pub" OR NOT EXISTS "${QEV_TEST_KEY_DIR}/${_qev_name}.key")
      file(MAKE_DIRECTORY "${QEV_TEST_KEY_DIR}")
      try_run(_qev_run _qev_built "${CMAKE_BINARY_DIR}/CMakeFiles/qev-test-key"
              "${CMAKE_CURRENT_LIST_DIR}/make_test_key.c"
              CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${SODIUM_INCLUDE_DIRS}"
              LINK_LIBRARIES ${SODIUM_LINK_LIBRARIES}
              COMPILE_OUTPUT_VARIABLE _qev_out RUN_OUTPUT_VARIABLE _qev_out
              ARGS "${QEV_TEST_KEY_DIR}/${_qev_name}")
      if(NOT _qev_built OR NOT _qev_run EQUAL 0)
        message(FATAL_ERROR "cannot make the test key pair ${QEV_TEST_KEY_DIR}/${_qev_name}: ${_qev_out}")
      endif()
    endif()
    file(READ "${QEV_TEST_KEY_DIR}/${_qev_name}.pub" _qev_pub)
    string(STRIP "${_qev_pub}" _qev_pub)
    list(APPEND _qev_keys "${_qev_pub}")
  endforeach()
endif()
list(REMOVE_DUPLICATES _qev_keys)
set(QEV_TRUSTED_KEYS_TEXT "")
list(LENGTH _qev_keys QEV_TRUSTED_KEY_COUNT)
foreach(_qev_k IN LISTS _qev_keys)
  string(LENGTH "${_qev_k}" _qev_len)
  if(NOT _qev_k MATCHES "^[0-9a-f]+$" OR NOT _qev_len EQUAL 64)
    message(FATAL_ERROR "QEV_TRUSTED_KEYS: each key must be 64 lowercase hexadecimal digits "
                        "(an Ed25519 public key, as qev-sign --make-key writes it), got '${_qev_k}'")
  endif()
  string(APPEND QEV_TRUSTED_KEYS_TEXT "${_qev_k}")
endforeach()
if(QEV_TRUSTED_KEY_COUNT EQUAL 0)
  message(WARNING "QEV_TRUSTED_KEYS is empty: this build trusts no packager key and checks no "
                  "signature over qev.sig; anyone holding the obfuscated key (every package has it) "
                  "can sign files for it. scripts/release refuses it unless told -u (unsigned).")
else()
  message(STATUS "qev.sig signatures: ${QEV_TRUSTED_KEY_COUNT} trusted packager key(s)")
endif()

# Tells builds apart without giving the key away: the first 12 hexadecimal
# digits of SHA3-256 over the settings that decide what a qev.sig and a launch
# token look like. The tools print it, the wrapper carries it as a marker a
# packager's tool can read from the file.
string(TOLOWER "${QEV_KEY_MASK}" _qev_mask)
string(SHA3_256 _qev_fp "QEV_INSTALL_KEY=${QEV_INSTALL_KEY}\nQEV_KEY_MASK=${_qev_mask}\nQEV_TOKEN_TEMPLATE=${QEV_TOKEN_TEMPLATE}\n")
string(SUBSTRING "${_qev_fp}" 0 12 QEV_BUILD_FINGERPRINT)

set(QEV_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
               "${QEV_GENERATED_DIR}/build_settings.h" @ONLY)
