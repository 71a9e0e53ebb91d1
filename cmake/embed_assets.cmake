# Writes a C++ source holding the web page's files as byte arrays, so the
# program answers from memory and never from the file system.
#   cmake -DOUTPUT=web_assets.cpp -DASSET_DIR=src/web/assets -P embed_assets.cmake
file(GLOB files RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT files)
set(arrays "")
set(table "")
set(i 0)
foreach(name ${files})
  file(READ ${ASSET_DIR}/${name} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(name STREQUAL "index.html")
    set(path "/")
  elseif(name MATCHES "^(.*)\\.html$")
    set(path "/${CMAKE_MATCH_1}")
  else()
    set(path "/${name}")
  endif()
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(name MATCHES "\\.ico$")
    set(type "image/x-icon")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const unsigned char asset${i}[] = {${bytes}};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", asset${i}, sizeof asset${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from src/web/assets/ by cmake/embed_assets.cmake; do not edit.
#include <iterator>
#include <string_view>

#include \"web/assets.h\"

namespace {
${arrays}
const WebAsset assets[] = {
${table}};
}  // namespace

const WebAsset* find_asset(std::string_view path) {
    for (const WebAsset& a : assets)
        if (path == a.path) return &a;
    return nullptr;
}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
