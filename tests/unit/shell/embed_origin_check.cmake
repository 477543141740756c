# Runs the built-in file generator for a service origin other than the release one, and checks that
# the compressed page names that origin's application address and is otherwise the source page.
#   cmake -DBROTLI_EXECUTABLE=... -DSOURCE_DIR=.../desktop/shell -DEMBED_SCRIPT=...
#         -DWORK_DIR=... -P embed_origin_check.cmake
set(release_app_url "https://corvelle.app/app")
set(test_app_url "https://service.test:8443/app")

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}"
    "-DBROTLI_EXECUTABLE=${BROTLI_EXECUTABLE}" "-DSOURCE_DIR=${SOURCE_DIR}" "-DFILES=index.html"
    "-DWORK_DIR=${WORK_DIR}/expanded" "-DOUTPUT=${WORK_DIR}/builtin_files.cpp"
    "-DRELEASE_APP_URL=${release_app_url}" "-DAPP_URL=${test_app_url}" -P "${EMBED_SCRIPT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed")
endif()

execute_process(
  COMMAND "${BROTLI_EXECUTABLE}" --decompress --stdout "${WORK_DIR}/expanded/index.html.br"
  OUTPUT_FILE "${WORK_DIR}/roundtrip.html"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the compressed page does not expand")
endif()

# Compared as hexadecimal text: file(READ) in text mode would drop the carriage returns.
file(READ "${SOURCE_DIR}/index.html" expected HEX)
file(READ "${WORK_DIR}/roundtrip.html" actual HEX)
string(HEX "${release_app_url}" release_hex)
string(HEX "${test_app_url}" test_hex)
string(REPLACE "${release_hex}" "${test_hex}" expected "${expected}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "the embedded page is not the source page with ${test_app_url}")
endif()

file(READ "${WORK_DIR}/roundtrip.html" roundtrip)
string(FIND "${roundtrip}" "${release_app_url}" stale)
string(FIND "${roundtrip}" "\"${test_app_url}\"" fresh)
if(NOT stale EQUAL -1 OR fresh EQUAL -1)
  message(FATAL_ERROR "the embedded page does not fall back to ${test_app_url}")
endif()

file(SIZE "${WORK_DIR}/roundtrip.html" size)
file(READ "${WORK_DIR}/builtin_files.cpp" generated)
string(FIND "${generated}" "{\"/index.html\", \"text/html\", k_index_html, ${size}}" entry)
if(entry EQUAL -1)
  message(FATAL_ERROR "the generated table has no entry for /index.html of ${size} bytes")
endif()
