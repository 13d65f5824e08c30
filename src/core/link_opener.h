#pragma once
// The link opener: hands a text to the desktop's default handler without ever waiting on the
// event loop's thread.
#include <chrono>
#include <string>

#include "core/commands.h"

namespace qv {

// How long the opener waits for a launcher's own verdict. gio hands the text over and ends at
// once; xdg-open without a desktop runs the browser in the foreground and ends only with it.
constexpr std::chrono::seconds kLauncherVerdictLimit{3};

// Answers on the event loop's thread, exactly once: null when the launcher ended well or still runs
// after kLauncherVerdictLimit (it is reaped when it ends); "Impossibile aprire l'URL: ..." when no
// launcher could be started or one ended with a failure within the limit. Only an https address
// with a host is handed over; any other text is refused without starting a launcher.
void openExternalUrl(const std::string& url, const Respond& respond);

}  // namespace qv
