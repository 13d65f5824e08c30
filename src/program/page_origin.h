#pragma once
// The origin the window's page comes from, and which page addresses belong to it: the window shows
// only its documents and the bridge answers only their command calls. And the identifier the
// program keeps its data under.
#include <string>
#include <string_view>

#include <QUrl>

#include "core/program_identity.h"

namespace qv {

// The app's own origin, except in the page-development program (QV_PAGE_DEV_MODE, never
// installed), where it is the development server's. page_origin.cpp is compiled into each
// program, so no other program holds that choice.
std::string_view pageOrigin();

// True when the address is a document of exactly that origin (no other port, user or host).
bool isPageOf(std::string_view pageUrl, std::string_view origin);

// The folder the program keeps its data in (its web profile, the journal of accepted documents):
// the user's data folder (XDG) and programIdentifier().
std::string programDataFolder();

// A page address as Qt hands it over, in the one text form the access decisions read.
std::string addressText(const QUrl& url);

// True for documents of the program's page origin (isAppPage on the address text).
bool isAppAddress(const QUrl& url);

}  // namespace qv
