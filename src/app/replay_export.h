// --export-replay FILE OUT: a replay file made into one web page that plays it
// anywhere, without the host: the built-in replay page with the file's bytes
// in its data element (docs/replay-format.md, "The replay page's data
// element"). The file is read by the one reader first, so only a replay goes
// in, and of a damaged one only what reads.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The bytes in base64 (standard alphabet, '=' padding, no line breaks).
std::string base64(std::string_view bytes);

// The page's text with `bytes` in its data element; empty when the page holds
// no such element, or more than one.
std::string replay_page_with(std::string_view page, std::string_view bytes);

// Writes `to`; one line on `out` when done, else the reason on `err`. The
// program's exit status: 0 written, 1 refused.
int export_replay(const std::string& from, const std::string& to, std::FILE* out, std::FILE* err);
