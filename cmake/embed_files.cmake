# Writes a C++ source that holds files as byte arrays, so the program can
# read them without anything on disk. Run as a script:
#
#   cmake -DROOT=<dir> -DFILES=<a;b/c;...> -DOUT=<file.cpp> -DHEADER=<include>
#         -DNAMESPACE=<ns> -DFUNCTION=<name> -P embed_files.cmake
#
# FILES are paths relative to ROOT and become the names of the entries. The
# header must declare `struct EmbeddedFile { std::string_view Name, Data; }`
# and the function `std::span<const EmbeddedFile> FUNCTION()` in NAMESPACE.

foreach(var ROOT OUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_files.cmake: ${var} is not set")
  endif()
endforeach()

# CMake's regular expressions have no counted repeat: spell sixteen bytes out.
string(REPEAT "0x..," 16 sixteen)

set(arrays "")
set(entries "")
set(index 0)
list(SORT FILES)
foreach(rel IN LISTS FILES)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # Sixteen bytes to a line; a trailing zero keeps an empty file's array legal.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kData${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries
    "    {\"${rel}\", std::string_view(reinterpret_cast<const char*>(kData${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated at build time from ${ROOT}; do not edit.\n")
string(APPEND content "#include \"${HEADER}\"\n\n")
string(APPEND content "namespace ${NAMESPACE} {\n\nnamespace {\n\n${arrays}\n")
string(APPEND content "const EmbeddedFile kFiles[] = {\n${entries}")
if(index EQUAL 0)
  string(APPEND content "    {\"\", std::string_view()},\n")
endif()
string(APPEND content "};\n\n}  // namespace\n\n")
if(index EQUAL 0)
  string(APPEND content "std::span<const EmbeddedFile> ${FUNCTION}() { return {}; }\n")
else()
  string(APPEND content "std::span<const EmbeddedFile> ${FUNCTION}() { return kFiles; }\n")
endif()
string(APPEND content "\n}  // namespace ${NAMESPACE}\n")

file(WRITE "${OUT}" "${content}")
