#include "dnc/web_assets.h"

#include <array>
#include <utility>

namespace
{

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Until the page's own files are embedded, each page says only what it is.
constexpr std::array<std::pair<std::string_view, WebAsset>, 2> kAssets{{
    {"index.html",
     {kHtml,
      "<!doctype html><html lang=\"en\"><title>kescomm DNC</title><h1>Machines</h1></html>\n"}},
    {"machine.html",
     {kHtml,
      "<!doctype html><html lang=\"en\"><title>kescomm DNC</title><h1>Machine</h1></html>\n"}},
}};

} // namespace

std::optional<WebAsset> webAsset(std::string_view name)
{
    for (const auto &[assetName, asset] : kAssets)
        if (assetName == name)
            return asset;
    return std::nullopt;
}
