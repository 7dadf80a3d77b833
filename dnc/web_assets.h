#pragma once
// The status page's files, kept in the program: shops are often offline,
// so nothing the page needs is fetched from anywhere but this server.
#include <optional>
#include <string_view>

struct WebAsset {
    std::string_view contentType;
    std::string_view body;
};

// The asset of that name ("index.html", "machine.html", "app.css", ...),
// or nothing.
std::optional<WebAsset> webAsset(std::string_view name);
