# Builds the C++ source of the program's built-in file table: every file is Brotli-compressed with
# the brotli command-line tool and written out as a byte array, next to its served path, media type
# and expanded size. Run in script mode at build time:
#
#   cmake -DBROTLI_EXECUTABLE=... -DSOURCE_DIR=... -DFILES=a.html,b.css -DWORK_DIR=...
#         -DOUTPUT=.../builtin_files.cpp -DRELEASE_APP_URL=https://corvelle.app/app
#         -DAPP_URL=https://example.test/app [-DTABLE_FUNCTION=builtinFileTable] -P EmbedBrotli.cmake
#
# TABLE_FUNCTION names the generated function that returns the table (default builtinFileTable).
#
# The pages in the source tree carry the release address of the application page. A build whose
# service origin differs gets that address replaced with its own before compression, so the page's
# fallback matches the address the program itself opens.
cmake_minimum_required(VERSION 3.25)

foreach(var BROTLI_EXECUTABLE SOURCE_DIR FILES WORK_DIR OUTPUT RELEASE_APP_URL APP_URL)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "EmbedBrotli.cmake: ${var} is not set")
  endif()
endforeach()

# Media types of the kinds of file the start page may grow to; anything else is served as bytes.
function(media_type_of name out)
  get_filename_component(ext "${name}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  if(ext STREQUAL ".html")
    set(type "text/html")
  elseif(ext STREQUAL ".css")
    set(type "text/css")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".json")
    set(type "application/json")
  else()
    set(type "application/octet-stream")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

# Replaces every byte-aligned occurrence of `from` in `hex` with `to`; all three are hexadecimal.
# `count` receives the number of replacements.
function(replace_bytes hex from to out count)
  set(found 0)
  string(LENGTH "${from}" from_length)
  set(result "")
  set(pos 0)
  while(TRUE)
    string(SUBSTRING "${hex}" ${pos} -1 rest)
    string(FIND "${rest}" "${from}" at)
    if(at EQUAL -1)
      string(APPEND result "${rest}")
      break()
    endif()
    math(EXPR odd "(${pos} + ${at}) % 2")
    if(odd)
      # Straddles two bytes: not a match. Keep its first digit and search on.
      math(EXPR keep "${at} + 1")
      string(SUBSTRING "${rest}" 0 ${keep} head)
      string(APPEND result "${head}")
      math(EXPR pos "${pos} + ${keep}")
    else()
      string(SUBSTRING "${rest}" 0 ${at} head)
      string(APPEND result "${head}${to}")
      math(EXPR found "${found} + 1")
      math(EXPR pos "${pos} + ${at} + ${from_length}")
    endif()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
  set(${count} ${found} PARENT_SCOPE)
endfunction()

# Turns hexadecimal text back into the bytes it spells. CMake strings cannot hold NUL, which no
# text page contains.
function(hex_to_bytes hex out)
  string(LENGTH "${hex}" length)
  set(result "")
  set(pos 0)
  while(pos LESS length)
    string(SUBSTRING "${hex}" ${pos} 2 pair)
    if(pair STREQUAL "00")
      message(FATAL_ERROR "EmbedBrotli.cmake: a NUL byte in a text file")
    endif()
    math(EXPR value "0x${pair}")
    string(ASCII ${value} char)
    string(APPEND result "${char}")
    math(EXPR pos "${pos} + 2")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Formats hexadecimal text as the lines of a C++ byte array, twelve bytes a line.
function(hex_to_array_lines hex out)
  string(LENGTH "${hex}" length)
  set(result "")
  set(pos 0)
  while(pos LESS length)
    string(SUBSTRING "${hex}" ${pos} 24 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" " 0x\\1," line "${chunk}")
    string(APPEND result "   ${line}\n")
    math(EXPR pos "${pos} + 24")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED TABLE_FUNCTION OR TABLE_FUNCTION STREQUAL "")
  set(TABLE_FUNCTION builtinFileTable)
endif()

string(HEX "${RELEASE_APP_URL}" release_hex)
string(HEX "${APP_URL}" app_hex)
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPLACE "," ";" file_list "${FILES}")

set(arrays "")
set(entries "")
foreach(name IN LISTS file_list)
  set(source "${SOURCE_DIR}/${name}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "EmbedBrotli.cmake: ${source} does not exist")
  endif()
  string(MAKE_C_IDENTIFIER "${name}" stem)
  set(expanded "${WORK_DIR}/${name}")
  get_filename_component(expanded_dir "${expanded}" DIRECTORY)
  file(MAKE_DIRECTORY "${expanded_dir}")

  # file(READ) in text mode drops carriage returns, so the page is handled as hexadecimal text and
  # its line ends and every other byte stay exactly as they are.
  file(READ "${source}" content HEX)
  replace_bytes("${content}" "${release_hex}" "${app_hex}" content replaced)
  if(name STREQUAL "index.html" AND replaced EQUAL 0)
    message(FATAL_ERROR "EmbedBrotli.cmake: ${source} does not contain ${RELEASE_APP_URL}")
  endif()
  if(APP_URL STREQUAL RELEASE_APP_URL)
    file(COPY_FILE "${source}" "${expanded}" ONLY_IF_DIFFERENT)
  else()
    hex_to_bytes("${content}" text)
    file(WRITE "${expanded}.tmp" "${text}")
    file(COPY_FILE "${expanded}.tmp" "${expanded}" ONLY_IF_DIFFERENT)
    file(REMOVE "${expanded}.tmp")
  endif()
  file(SIZE "${expanded}" expanded_size)

  execute_process(
    COMMAND "${BROTLI_EXECUTABLE}" --quality=11 --force --no-copy-stat
            "--output=${expanded}.br" -- "${expanded}"
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "EmbedBrotli.cmake: brotli failed on ${expanded}: ${errors}")
  endif()
  file(SIZE "${expanded}.br" compressed_size)

  file(READ "${expanded}.br" hex HEX)
  hex_to_array_lines("${hex}" bytes)

  string(APPEND arrays
    "// ${name}: ${expanded_size} bytes, ${compressed_size} compressed\n"
    "constexpr uint8_t k_${stem}[] = {\n${bytes}};\n\n")
  media_type_of("${name}" type)
  string(APPEND entries "    {\"/${name}\", \"${type}\", k_${stem}, ${expanded_size}},\n")
endforeach()

file(WRITE "${OUTPUT}"
  "// Generated at build time by cmake/EmbedBrotli.cmake from desktop/shell. Do not edit.\n"
  "#include \"config/builtin_files.h\"\n\n"
  "namespace corvelle {\n"
  "namespace {\n\n"
  "${arrays}"
  "constexpr BuiltinFile kTable[] = {\n"
  "${entries}"
  "};\n\n"
  "}  // namespace\n\n"
  "std::span<const BuiltinFile> ${TABLE_FUNCTION}() { return kTable; }\n\n"
  "}  // namespace corvelle\n")
