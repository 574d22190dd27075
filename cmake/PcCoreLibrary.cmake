# The shared library the host loads. Only the exported C functions are visible: everything is
# compiled with hidden visibility and the version script lists the export names.
get_property(pc_export_packages GLOBAL PROPERTY PC_EXPORT_PACKAGES)
set(PC_EXPORT_MAP ${PROJECT_SOURCE_DIR}/src/export/exports.map CACHE INTERNAL "")

add_library(ParlovaCore SHARED ${PROJECT_SOURCE_DIR}/src/export/library_anchor.c)
foreach(pkg IN LISTS pc_export_packages)
  target_link_libraries(ParlovaCore PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${pkg}>")
endforeach()
target_link_libraries(ParlovaCore PRIVATE pc_options Threads::Threads)
target_link_options(ParlovaCore PRIVATE -Wl,--version-script=${PC_EXPORT_MAP} -Wl,--no-undefined
  -Wl,--exclude-libs,ALL)
set_target_properties(ParlovaCore PROPERTIES LINK_DEPENDS ${PC_EXPORT_MAP}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
