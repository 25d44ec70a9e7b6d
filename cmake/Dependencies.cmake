# Debian packages the tree builds against; scripts/setup installs them.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)

add_library(ov_rapidjson INTERFACE)
target_include_directories(ov_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(ov_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
