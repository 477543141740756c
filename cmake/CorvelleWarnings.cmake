# Warnings for the project's own code; third-party headers come in as system includes.
add_library(corvelle_warnings INTERFACE)
target_compile_options(corvelle_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor)
# GCC 12 at -O3 reports overlapping copies inside std::string's operator+ that cannot happen
# (GCC bug 105329); the warning is only trustworthy from GCC 13 on.
target_compile_options(corvelle_warnings INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

# corvelle_library(NAME SOURCES... ) - a static library of our own code with the project's warnings.
function(corvelle_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE corvelle_warnings)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
