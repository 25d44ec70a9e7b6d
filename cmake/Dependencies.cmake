# Debian packages the tree builds against; scripts/setup installs them.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)

add_library(ov_rapidjson INTERFACE)
target_include_directories(ov_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(ov_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)

# ENet (reliable UDP): the data-centre probe and the player's delay service.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
add_library(ov_enet INTERFACE)
target_link_libraries(ov_enet INTERFACE PkgConfig::ENET)

# jsoncpp: IdKeeper's identity record.
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
add_library(ov_jsoncpp INTERFACE)
target_link_libraries(ov_jsoncpp INTERFACE PkgConfig::JSONCPP)

# SDL2: the player's window, picture presentation, sound and input devices.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
add_library(ov_sdl2 INTERFACE)
target_link_libraries(ov_sdl2 INTERFACE PkgConfig::SDL2)

# FFmpeg: the player's video decoding (software and VAAPI) and the simulated machine's encoder.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
add_library(ov_ffmpeg INTERFACE)
target_link_libraries(ov_ffmpeg INTERFACE PkgConfig::FFMPEG)

# libavformat: the decode benchmark reads its clip as an H.264 elementary stream.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
add_library(ov_avformat INTERFACE)
target_link_libraries(ov_avformat INTERFACE PkgConfig::AVFORMAT)

# libpng: splash pictures, cursor shapes and screenshots.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
add_library(ov_png INTERFACE)
target_link_libraries(ov_png INTERFACE PkgConfig::PNG)

# libqrencode: the test bed's payment gateway and open-platform pages draw real QR codes.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_library(ov_qrencode INTERFACE)
target_link_libraries(ov_qrencode INTERFACE PkgConfig::QRENCODE)

# zbar: tests read the QR codes the client shows back into their payment data.
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
add_library(ov_zbar INTERFACE)
target_link_libraries(ov_zbar INTERFACE PkgConfig::ZBAR)

# Opus: the player's sound and the simulated machine's audio sender.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
add_library(ov_opus INTERFACE)
target_link_libraries(ov_opus INTERFACE PkgConfig::OPUS)

# Xlib: the player's window asks the X server whether GL can draw on a graphics card and sets
# its class, which SDL leaves out; the front end moves, restyles and raises the player's window
# by that class.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_library(ov_x11 INTERFACE)
target_link_libraries(ov_x11 INTERFACE PkgConfig::X11)

# The test bed's hands on the desk: key presses and mouse movement injected into an X display.
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET x11 xtst)
add_library(ov_xtest INTERFACE)
target_link_libraries(ov_xtest INTERFACE PkgConfig::XTEST)

# Xlib and its input extension: which pointing devices the display has (ProbeKit's mouse test),
# the global hot key's key grab and raw key events.
pkg_check_modules(XINPUT REQUIRED IMPORTED_TARGET x11 xi)
add_library(ov_xinput INTERFACE)
target_link_libraries(ov_xinput INTERFACE PkgConfig::XINPUT)

# Qt 5: the front end's widgets, web pages (and the Qt Quick widget a page is drawn in),
# settings files and its own web requests.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Xml Test WebEngineWidgets WebChannel WebSockets
                                      QuickWidgets)
