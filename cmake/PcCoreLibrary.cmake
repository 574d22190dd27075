# The shared library the host loads. Only the exported C functions are visible: everything is
# compiled with hidden visibility and the version script lists the export names.
get_property(pc_export_packages GLOBAL PROPERTY PC_EXPORT_PACKAGES)
# Schema packages register their records by name from static initialisers: link them whole too.
get_property(pc_proto_packages GLOBAL PROPERTY PC_PROTO_PACKAGES)
list(APPEND pc_export_packages ${pc_proto_packages})
# PC_EXPORT_MAP: the version script generated from the export catalogue (src/export/catalogue).

add_library(ParlovaCore SHARED ${PROJECT_SOURCE_DIR}/src/export/library_anchor.c)
# Whole-archive by hand: the packages may also reach the link plainly through other packages'
# dependencies, which the WHOLE_ARCHIVE link feature refuses.
pc_link_whole(ParlovaCore ${pc_export_packages})
target_link_libraries(ParlovaCore PRIVATE pc_options Threads::Threads)
# No --exclude-libs: it would hide the entry points of the export packages too; the version
# script alone decides what is visible.
target_link_options(ParlovaCore PRIVATE -Wl,--version-script=${PC_EXPORT_MAP} -Wl,--no-undefined)
set_target_properties(ParlovaCore PROPERTIES LINK_DEPENDS ${PC_EXPORT_MAP}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
