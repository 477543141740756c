# Warnings for the project's own code; third-party headers come in as system includes.
add_library(corvelle_warnings INTERFACE)
target_compile_options(corvelle_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor)

# corvelle_library(NAME SOURCES... ) - a static library of our own code with the project's warnings.
function(corvelle_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE corvelle_warnings)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
