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
