# The self-contained build (preset "dist"): only the C library stays a shared library.
# libcurl, Abseil, libstdc++ and libgcc are linked in, and OpenSSL too unless
# SOLVARINE_DIST_SYSTEM_OPENSSL is on (the top-level file asks FindOpenSSL for the archives).
# Everything here changes linking only: the sources compile exactly as in the release build, so
# the two builds share one compiler cache.

# libcurl: Debian's curl source, HTTPS only, built by scripts/build-curl.sh. The code keeps
# compiling against the system's curl headers, which that script checks are this source's own.
# (CURL_STATICLIB only matters on Windows, so no definition is added.)
set(SOLVARINE_CURL_LIBRARY ${PROJECT_SOURCE_DIR}/build-curl/lib/libcurl.a CACHE FILEPATH
    "The static libcurl of the self-contained build (scripts/build-curl.sh)")
if(NOT EXISTS ${SOLVARINE_CURL_LIBRARY})
  message(FATAL_ERROR "${SOLVARINE_CURL_LIBRARY} not found: run scripts/build-curl.sh first")
endif()
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${SOLVARINE_CURL_LIBRARY}
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;Threads::Threads")

# The archive that Debian ships beside a shared library.
function(solvarine_dist_archive library out)
  string(REGEX REPLACE "\\.so(\\.[0-9.]+)?$" ".a" archive "${library}")
  if(archive STREQUAL library OR NOT EXISTS ${archive})
    message(FATAL_ERROR "no static archive beside ${library}")
  endif()
  set(${out} ${archive} PARENT_SCOPE)
endfunction()

# Abseil's package describes its shared libraries only; each gets its archive instead.
get_directory_property(imported IMPORTED_TARGETS)
foreach(target IN LISTS imported)
  get_target_property(type ${target} TYPE)
  if(NOT target MATCHES "^absl::" OR NOT type STREQUAL "SHARED_LIBRARY")
    continue()
  endif()
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  foreach(config IN LISTS configs)
    get_target_property(library ${target} IMPORTED_LOCATION_${config})
    solvarine_dist_archive(${library} archive)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${config} ${archive})
  endforeach()
endforeach()

add_link_options(-static-libstdc++ -static-libgcc)

# The tests whose code runs on the libraries linked in here: the whole process (alone, and
# against the fake market through proxies), the service client (TLS trust, proxies) and the
# live stream; and the converter, whose header-only exact arithmetic is compiled with the
# shipping optimisation only here (the test builds use -O1). The rest would only repeat the
# release build.
set(SOLVARINE_DIST_TESTS process_test live_process_test service_test feed_test converter_test
    dist_test)
