# pc_embed_files(<name> BASE_DIR <dir> FILES <paths below dir>... HEADER <include> TABLE <type> <variable>
#                [DEPENDS <files>...] OUT_SOURCES <var>)
# Compiles files into a package: an assembler file pulls each in with .incbin (symbols
# pc_<name>_<i>_begin/_end, each followed by a zero byte) and a generated table, declared in HEADER
# as `extern const <type> <variable>[]`, maps each path to its bytes; a null path ends it. The
# entry type holds {path, begin, end}. DEPENDS: what rebuilds the data (default: the files).
function(pc_embed_files name)
  cmake_parse_arguments(E "" "BASE_DIR;HEADER;OUT_SOURCES" "FILES;TABLE;DEPENDS" ${ARGN})
  list(GET E_TABLE 0 entry_type)
  list(GET E_TABLE 1 table_var)
  set(asm "")
  set(decls "")
  set(entries "")
  set(i 0)
  foreach(f IN LISTS E_FILES)
    string(APPEND asm "    .global pc_${name}_${i}_begin\n    .global pc_${name}_${i}_end\n    .balign 16\npc_${name}_${i}_begin:\n    .incbin \"${E_BASE_DIR}/${f}\"\npc_${name}_${i}_end:\n    .byte 0\n")
    string(APPEND decls "extern const char pc_${name}_${i}_begin[];\nextern const char pc_${name}_${i}_end[];\n")
    string(APPEND entries "    {\"${f}\", pc_${name}_${i}_begin, pc_${name}_${i}_end},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  # "pc::res::detail::EmbeddedEntry" → namespace "pc::res::detail", type "EmbeddedEntry".
  string(REGEX REPLACE "::[^:]+$" "" ns ${entry_type})
  string(REGEX REPLACE "^.*::" "" type ${entry_type})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(CONFIGURE OUTPUT ${gen}/${name}_data.S CONTENT
"    .section .rodata.pc_${name}, \"a\"\n${asm}    .section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT ${gen}/${name}_table.cpp CONTENT
"#include \"${E_HEADER}\"\nextern \"C\" {\n${decls}}\nnamespace ${ns} {\nconst ${type} ${table_var}[] = {\n${entries}    {nullptr, nullptr, nullptr}};\n}  // namespace ${ns}\n")
  if(NOT DEFINED E_DEPENDS)
    set(E_DEPENDS "")
    foreach(f IN LISTS E_FILES)
      list(APPEND E_DEPENDS ${E_BASE_DIR}/${f})
    endforeach()
  endif()
  # Source properties belong to a directory: the data is assembled by its package's target here and,
  # when packages are merged, by the area's target made in the top directory; both must see the
  # files the assembler reads, or an edited file leaves the old bytes in the library.
  foreach(d IN LISTS E_DEPENDS)
    set_property(SOURCE ${gen}/${name}_data.S DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}
      APPEND PROPERTY OBJECT_DEPENDS ${d})
  endforeach()
  set(${E_OUT_SOURCES} ${gen}/${name}_data.S ${gen}/${name}_table.cpp PARENT_SCOPE)
endfunction()
