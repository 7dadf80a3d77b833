#include "dnc/web_assets.h"

#include <array>
#include <utility>

namespace
{

// kAssets: every file of dnc/web/ with its content type, made at build time
// (cmake/EmbedWebAssets.cmake).
#include "dnc/web_assets_table.inc"

} // namespace

std::optional<WebAsset> webAsset(std::string_view name)
{
    for (const auto &[assetName, asset] : kAssets)
        if (assetName == name)
            return asset;
    return std::nullopt;
}
