// The files of the front panel page and the look it shares with the tour page (sim/web/),
// built into the program so that it serves them and copies them with no file beside it.
//
// Contexts: any thread; the data is constant.
#pragma once

#include <span>
#include <string_view>

namespace korva_sim {

struct WebAsset {
    std::string_view name;  // file name, such as "korva.css"
    std::string_view data;
};

std::span<const WebAsset> web_assets();

// The asset called `name`, or nullptr.
inline const WebAsset* find_web_asset(std::string_view name) {
    for (const WebAsset& asset : web_assets()) {
        if (asset.name == name) {
            return &asset;
        }
    }
    return nullptr;
}

// The Content-Type of a file by its name's ending.
inline std::string_view web_content_type(std::string_view name) {
    struct Type {
        std::string_view ending;
        std::string_view type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".json", "application/json"},
        {".wav", "audio/wav"},
    };
    for (const Type& t : kTypes) {
        if (name.ends_with(t.ending)) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

}  // namespace korva_sim
