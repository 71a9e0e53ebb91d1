// The page's files, built into the program (generated from src/web/assets/
// at build time). Nothing is ever read from the file system to answer a request.
#pragma once

#include <cstddef>
#include <string_view>

struct WebAsset {
    const char* path;  // the URL path it answers
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};

// The asset for an exact URL path (no query), or null.
const WebAsset* find_asset(std::string_view path);
