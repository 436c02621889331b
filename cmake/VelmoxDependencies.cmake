# Every third-party library as an imported target. scripts/setup installs them all.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
# Targets use spdlog::spdlog_header_only: the logger is compiled into the one file that uses it,
# since its shared library cost every process a thousand symbol lookups before main.
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

# velmox_pkg(<target suffix> <pkg-config modules...>) makes PkgConfig::<suffix>.
macro(velmox_pkg name)
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
endmacro()

velmox_pkg(X11 x11 xext xrandr xi xtst xfixes xcomposite xdamage)
velmox_pkg(GTK gtk+-3.0)
velmox_pkg(WEBKIT webkit2gtk-4.1)
velmox_pkg(APPINDICATOR ayatana-appindicator3-0.1)
velmox_pkg(SECRET libsecret-1)
velmox_pkg(GIO gio-2.0 gio-unix-2.0 glib-2.0)
velmox_pkg(FFMPEG libavformat libavcodec libavdevice libavfilter libavutil libswscale libswresample)
velmox_pkg(VIPS vips)
velmox_pkg(CAIRO cairo pangocairo pango fontconfig)
velmox_pkg(SPNG spng)
velmox_pkg(PNG libpng)
velmox_pkg(DEFLATE libdeflate)
velmox_pkg(IMAGEQUANT imagequant)
velmox_pkg(CGIF cgif)
velmox_pkg(TESSERACT tesseract lept)
velmox_pkg(SQLITE sqlite3)

# Small libraries that only our own code uses are linked in from their archives: each is one
# shared object fewer for every process to map before main. A library that a module or a
# toolkit maps as well (SQLite, libdeflate, X11's) stays shared, so that no process holds two
# copies of it.
macro(velmox_archive_pkg name archive)
    velmox_pkg(${name} ${ARGN})
    find_library(${name}_ARCHIVE NAMES ${archive} REQUIRED)
    set_property(TARGET PkgConfig::${name} PROPERTY INTERFACE_LINK_LIBRARIES ${${name}_ARCHIVE})
endmacro()

velmox_archive_pkg(UTF8PROC libutf8proc.a libutf8proc)
velmox_archive_pkg(UUID libuuid.a uuid)
velmox_archive_pkg(PUGIXML libpugixml.a pugixml)
# zopfli ships no pkg-config file; only the PNG optimiser uses its block search.
find_path(ZOPFLI_INCLUDE_DIR zopfli/zopfli.h REQUIRED)
find_library(ZOPFLI_ARCHIVE NAMES libzopfli.a REQUIRED)
add_library(Velmox::Zopfli INTERFACE IMPORTED)
set_property(TARGET Velmox::Zopfli PROPERTY INTERFACE_LINK_LIBRARIES ${ZOPFLI_ARCHIVE})
