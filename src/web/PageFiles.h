// The web page's files (HTML, CSS, JavaScript), built into the binary from src/web/page.
#pragma once

#include <string_view>

struct PageFile {
  std::string_view contentType;
  std::string_view bytes;
};

// The file served at `path` ("/" is the page itself), or null when there is none.
const PageFile* FindPageFile(std::string_view path);
