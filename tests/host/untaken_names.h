#pragma once
// Command names no handler takes: the taken names in other letter case, with spaces, in other
// spellings, a name of no command, and none at all. Each layer that looks commands up by name
// is tested against the same table.
constexpr const char* kUntakenCommandNames[] = {
    "Open_External_Url",      "OPEN_EXTERNAL_URL", "open_external_url ", " open_external_url",
    "Calculate_File_Sha256",  "calculate_file_sha256 ", "calculateFileSha256", "credential_GET",
    "credential_get ",        "credential_list",   "",
};
