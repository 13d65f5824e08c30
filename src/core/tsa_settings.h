#pragma once
// The firm's RFC 3161 time-stamping authority as the user sets it in "Impostazioni": its address,
// the policy its tokens must carry (none: any) and the firm's trust anchors for it. Kept in the
// program's settings folder, tsa-authority.json {url, policy} beside tsa-anchors.pem, each written
// whole or not at all; until the user sets anything, the build's QV_TSA_URL and QV_TSA_CA_FILE
// stand in. Read and written on the window's thread only.
//
//   tsa_settings_get {}                 -> settings
//   tsa_settings_set {url, policy}      -> settings; url "" sets no authority
//   tsa_anchor_add {}                   -> settings and {added}, or null when the dialog is cancelled:
//       the certificates (PEM, any number, or one DER) of a file the user picks in the host's dialog
//   tsa_anchor_remove {fingerprint}     -> settings
//   settings: {url, policy, anchors: [{subject, fingerprint, notAfter, expired}]}
// A failure names what is wrong in Italian; its code: invalid-address, invalid-policy,
// not-certificate, io.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/timestamp_reply.h"

namespace qv {

// Where the settings are kept and what stands in before the user sets them.
struct TsaSettingsPlace {
    std::string folder;
    std::string defaultUrl;
    std::string defaultAnchorsFile;
};

struct TsaSettings {
    std::string url;  // empty: no authority
    std::string policy;
    std::string anchorsFile;  // PEM; missing: no anchors of the firm's
};

// The program's own: its settings folder (XDG config, named by the program's identifier) and the
// build's defaults.
TsaSettingsPlace programTsaSettingsPlace();

TsaSettings readTsaSettings(const TsaSettingsPlace& place);

// The trust anchors a check of a token uses: the firm's and the system's.
TrustAnchors trustAnchorsOf(const TsaSettings& settings);

// Why the address cannot be the authority's, in Italian: https, or http to this machine only
// (the loopback addresses), never with an account inside it; absent when it can. Empty is none.
std::optional<std::string> authorityAddressProblem(std::string_view url);

// The settings as the page is told them.
nlohmann::json describeTsaSettings(const TsaSettings& settings, std::chrono::system_clock::time_point now);

// The commands of the header's comment that change the settings; each answers the settings as
// they are after it.
CommandResult setTsaAuthority(const TsaSettingsPlace& place, std::string_view command, const nlohmann::json& args);
CommandResult addTsaAnchorsFrom(const TsaSettingsPlace& place, const std::string& file);
CommandResult removeTsaAnchor(const TsaSettingsPlace& place, std::string_view command, const nlohmann::json& args);

}  // namespace qv
