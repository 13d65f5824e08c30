#pragma once
// The program's fixed settings and the application context assembled at start.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bundle.h"

namespace qv {

constexpr std::string_view kProductName = "Quorvane Desktop Enterprise";
// Names the per-user data folder and the token's keyring entry: must never change.
constexpr std::string_view kAppIdentifier = "it.quorvane.desktop";
// The main window's entry document, relative to the page origin.
constexpr std::string_view kEntryDocument = "index.html";
// Origin of the page's development server, loaded by the page-development program.
constexpr std::string_view kDevUrl = "http://localhost:5173";

// The firm's time-stamping authority until the user sets one in "Impostazioni"
// (tsa_settings.h): its address and a PEM file of the certificates trusted for it, as the build
// set QV_TSA_URL and QV_TSA_CA_FILE. Empty: none (the production default, each firm names its own).
std::string_view defaultTsaUrl();
std::string_view defaultTsaCaFile();

constexpr int kIconSide = 32;
using WindowIcon = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // RGBA, row by row

// The accent-blue square with a white, smoothed disc: the window's title-bar and task-bar icon.
WindowIcon makeDefaultWindowIcon();

struct AppContext {
    std::span<const BundleEntry> bundle;
    WindowIcon icon;
};

// Assembles the context; throws std::runtime_error when the bundle has no usable entry document.
AppContext generateAppContext(std::span<const BundleEntry> bundle);

}  // namespace qv
