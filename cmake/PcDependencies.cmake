# Third-party libraries, all from Debian packages (see scripts/setup).
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEVELDB IMPORTED_TARGET leveldb)
if(NOT LEVELDB_FOUND)
  find_library(LEVELDB_LIBRARY leveldb REQUIRED)
  add_library(PkgConfig::LEVELDB UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::LEVELDB PROPERTIES IMPORTED_LOCATION ${LEVELDB_LIBRARY})
endif()
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# elfutils' libdwfl names the library's own (hidden) functions in stack texts from its symbol table.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The size and type of the images picture messages carry: stb decodes the common formats, libwebp
# and libtiff the two it does not read.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(TIFF4 REQUIRED IMPORTED_TARGET libtiff-4)
# Image variants of picture messages: giflib decodes GIF one frame at a time (stb keeps every frame
# of an animation), libjpeg-turbo encodes JPEG with the standard quality tables and 4:2:0.
pkg_check_modules(LIBGIF REQUIRED IMPORTED_TARGET libgif)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
# The preview program's windows; its tests read the windows back over Xlib.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# Screen capture loads libX11 and libXrandr at run time; only their headers are needed to build.
pkg_check_modules(XLIB_HEADERS REQUIRED x11 xrandr)
add_library(pc_xlib_headers INTERFACE)
target_include_directories(pc_xlib_headers SYSTEM INTERFACE ${XLIB_HEADERS_INCLUDE_DIRS})
if(PC_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The interface icons are decoded in tests as a host's toolkit would (SVG through librsvg's loader).
  pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
if(PC_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Location library (location/): a GLib main context for its dispatcher thread, GDBus for the
# system bus and the GeoClue client library. Own prefixes, so other users of GLib keep theirs.
pkg_check_modules(VYLOC_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(VYLOC_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(VYLOC_GEOCLUE REQUIRED IMPORTED_TARGET libgeoclue-2.0)
