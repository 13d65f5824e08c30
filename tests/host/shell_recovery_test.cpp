// Loading the page again after its renderer ended: the pause before each reload, and the notice
// the page asks for once it runs.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_recovery.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = qv::RendererRestarts::Clock;

TEST(ReloadDelay, DoublesFromOneSecondUpToTheLongestPause) {
    struct Case {
        int quickEnds;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {{0, 0ms}, {1, 1s}, {2, 2s}, {3, 4s}, {5, 16s}, {6, 30s}, {7, 30s}, {1000, 30s}};
    for (const Case& c : cases) EXPECT_EQ(qv::reloadDelay(c.quickEnds), c.delay) << c.quickEnds << " quick ends";
}

// A renderer that dies again soon after the previous end waits longer each time; after a calm
// spell the next end is restarted at once again.
TEST(RendererRestarts, EndsInQuickSuccessionWaitLongerEachTime) {
    qv::RendererRestarts restarts;
    const Clock::time_point start{};
    struct Step {
        std::chrono::seconds at;
        std::chrono::milliseconds delay;
    };
    const Step steps[] = {
        {0s, 0ms}, {5s, 1s}, {10s, 2s}, {20s, 4s}, {79s, 8s},
        {79s + qv::kQuickEndWindow, 0ms}, {80s + qv::kQuickEndWindow, 1s},
    };
    for (const Step& step : steps)
        EXPECT_EQ(restarts.rendererEnded(start + step.at), step.delay) << "end at " << step.at.count() << " s";
}

TEST(RendererRestarts, NoticeIsGivenOnceAfterEachEnd) {
    qv::RendererRestarts restarts;
    EXPECT_FALSE(restarts.takeNotice()) << "a notice before the renderer ever ended";
    restarts.rendererEnded(Clock::time_point{});
    EXPECT_TRUE(restarts.takeNotice());
    EXPECT_FALSE(restarts.takeNotice()) << "the notice was given twice";
    // Two ends before the page could ask: one notice.
    restarts.rendererEnded(Clock::time_point{} + 100s);
    restarts.rendererEnded(Clock::time_point{} + 101s);
    EXPECT_TRUE(restarts.takeNotice());
    EXPECT_FALSE(restarts.takeNotice());
}

struct Routed {
    bool taken = false;
    std::vector<qv::CommandResult> answers;
    std::vector<std::string> handed;
};

Routed callWrapped(const std::shared_ptr<qv::RendererRestarts>& restarts, const std::string& name, bool withHandler) {
    Routed routed;
    qv::CommandHandler handler;
    if (withHandler) {
        handler = [&routed](const std::string& n, const json&, const qv::Respond& respond) {
            routed.handed.push_back(n);
            respond({true, "from the handler"});
            return true;
        };
    }
    const qv::CommandHandler wrapped = qv::withRestartNotice(restarts, handler);
    routed.taken = wrapped(name, json::object(),
                           [&routed](qv::CommandResult result) { routed.answers.push_back(std::move(result)); });
    return routed;
}

TEST(RestartNoticeCommand, IsAnsweredFromTheRestartsAndNeverReachesTheHandler) {
    auto restarts = std::make_shared<qv::RendererRestarts>();
    restarts->rendererEnded(Clock::time_point{});
    for (const bool expected : {true, false}) {
        const Routed routed = callWrapped(restarts, "take_restart_notice", true);
        EXPECT_TRUE(routed.taken);
        ASSERT_EQ(routed.answers.size(), 1u);
        EXPECT_TRUE(routed.answers[0].ok);
        EXPECT_EQ(routed.answers[0].value, json(expected));
        EXPECT_TRUE(routed.handed.empty());
    }
}

TEST(RestartNoticeCommand, OtherNamesGoToTheHandler) {
    auto restarts = std::make_shared<qv::RendererRestarts>();
    restarts->rendererEnded(Clock::time_point{});
    const Routed handed = callWrapped(restarts, "Take_Restart_Notice", true);
    EXPECT_TRUE(handed.taken);
    EXPECT_EQ(handed.handed, std::vector<std::string>{"Take_Restart_Notice"});
    const Routed unhandled = callWrapped(restarts, "open_external_url", false);
    EXPECT_FALSE(unhandled.taken);
    EXPECT_TRUE(unhandled.answers.empty());
    EXPECT_TRUE(restarts->takeNotice()) << "another command used up the notice";
}

}  // namespace
