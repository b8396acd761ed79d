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
    if (name.ends_with(".html")) {
        return "text/html; charset=utf-8";
    }
    if (name.ends_with(".css")) {
        return "text/css; charset=utf-8";
    }
    if (name.ends_with(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (name.ends_with(".svg")) {
        return "image/svg+xml";
    }
    if (name.ends_with(".wasm")) {
        return "application/wasm";
    }
    if (name.ends_with(".json")) {
        return "application/json";
    }
    if (name.ends_with(".wav")) {
        return "audio/wav";
    }
    return "application/octet-stream";
}

}  // namespace korva_sim
