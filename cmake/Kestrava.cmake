# Build settings shared by every target, and the test helper.
option(KESTRAVA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_compile_options(-Wall -Wextra -Wpedantic)

if(WIN32)
  set(KESTRAVA_DEPS_PREFIX "$ENV{HOME}/.cache/kestrava-deps/mingw" CACHE PATH
      "Windows builds of the dependencies (made by scripts/setup)")
  list(APPEND CMAKE_FIND_ROOT_PATH "${KESTRAVA_DEPS_PREFIX}")
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
  # The shipped programs' build stays free of warnings.
  add_compile_options(-Werror)
  # Every Windows test is a GoogleTest program (kestrava_add_test): it passes
  # only with the report it writes at its end.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/scripts/wine-exec;${PROJECT_BINARY_DIR}/wineprefix;--gtest")
  find_package(zstd CONFIG REQUIRED)

  # libsodium, built static by scripts/setup.
  find_library(SODIUM_LIBRARY NAMES libsodium.a REQUIRED)
  find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  add_library(sodium STATIC IMPORTED)
  set_target_properties(sodium PROPERTIES
    IMPORTED_LOCATION ${SODIUM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

  # Debian's mingw-w64 ships no import library for xmllite.dll: made from a .def.
  set(xmllite_import ${PROJECT_BINARY_DIR}/libxmllite.a)
  add_custom_command(OUTPUT ${xmllite_import}
    COMMAND ${CMAKE_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/platform/update/xmllite.def -l ${xmllite_import}
    DEPENDS ${PROJECT_SOURCE_DIR}/platform/update/xmllite.def)
  add_custom_target(xmllite_import_library DEPENDS ${xmllite_import})
  add_library(xmllite INTERFACE)
  target_link_libraries(xmllite INTERFACE ${xmllite_import})
  add_dependencies(xmllite xmllite_import_library)

  # Where the agent looks for updates, and the key that updates must be signed
  # with. The defaults reach no one and verify nothing.
  set(KESTRAVA_UPDATE_FEED_URL "https://updates.kestrava.invalid/appcast.xml" CACHE STRING
      "URL of the update feed (https, ending in /appcast.xml)")
  set(KESTRAVA_UPDATE_PUBLIC_KEY "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" CACHE STRING
      "Ed25519 public key of the update signer, Base64 (44 characters)")
  if(NOT KESTRAVA_UPDATE_FEED_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~/-]*/)?appcast\\.xml$")
    message(FATAL_ERROR "KESTRAVA_UPDATE_FEED_URL must be an https URL ending in /appcast.xml")
  endif()
  string(LENGTH "${KESTRAVA_UPDATE_PUBLIC_KEY}" key_length)
  if(NOT key_length EQUAL 44 OR NOT KESTRAVA_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "KESTRAVA_UPDATE_PUBLIC_KEY must be an Ed25519 key in Base64 (44 characters)")
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  if(KESTRAVA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

find_package(GTest CONFIG REQUIRED)

# The version of the programs, from the project's VERSION, for code and
# resource scripts alike.
set(KESTRAVA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/resources/kestrava_version.h.in ${KESTRAVA_GENERATED_DIR}/kestrava_version.h @ONLY)
add_library(kestrava_version INTERFACE)
target_include_directories(kestrava_version INTERFACE ${KESTRAVA_GENERATED_DIR})

# zstd: the Windows build made by scripts/setup, or the host's libzstd-dev.
add_library(kestrava_zstd INTERFACE)
if(WIN32)
  target_link_libraries(kestrava_zstd INTERFACE zstd::libzstd_static)
else()
  target_link_libraries(kestrava_zstd INTERFACE PkgConfig::ZSTD)
endif()

# stb is header-only, from libstb-dev in both presets.
add_library(stb_headers INTERFACE)
target_include_directories(stb_headers SYSTEM INTERFACE /usr/include/stb)

# Where the fake web service (tests/support) keeps its state and ports file.
set(KESTRAVA_FAKE_SERVICE_STATE ${PROJECT_BINARY_DIR}/tests/support/fake_service)

# kestrava_add_test(NAME SOURCES src... LIBS lib... [PARALLEL] [FAKE_SERVICE])
# One executable per module. Windows tests share one Wine prefix (its registry,
# services and data folder), so they run one at a time unless marked PARALLEL.
# FAKE_SERVICE runs the test with the fake web service and tells it where the
# service's ports are.
function(kestrava_add_test name)
  cmake_parse_arguments(T "PARALLEL;FAKE_SERVICE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(WIN32)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine_prefix)
    if(NOT T_PARALLEL)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wineprefix)
    endif()
  endif()
  if(T_FAKE_SERVICE)
    target_compile_definitions(${name} PRIVATE KESTRAVA_FAKE_SERVICE_PORTS="Z:${KESTRAVA_FAKE_SERVICE_STATE}/ports")
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED fake_service)
  endif()
endfunction()
