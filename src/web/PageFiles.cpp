#include "web/PageFiles.h"

#include <array>
#include <utility>

// Defined by the source that the build makes from src/web/page.
extern const std::string_view kPageHtml;
extern const std::string_view kPageCss;
extern const std::string_view kPageScript;

const PageFile* FindPageFile(std::string_view path) {
  static const std::array<std::pair<std::string_view, PageFile>, 3> files = {{
      {"/", {"text/html; charset=utf-8", kPageHtml}},
      {"/page.css", {"text/css; charset=utf-8", kPageCss}},
      {"/page.js", {"text/javascript; charset=utf-8", kPageScript}},
  }};
  for (const auto& [served, file] : files) {
    if (served == path) return &file;
  }
  return nullptr;
}
