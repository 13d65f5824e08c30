// Loading the page again after its renderer ended: the pause before each reload, and the notice
// the page asks for once it runs.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "core/renderer_restarts.h"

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
        {0s, 0ms},
        {5s, 1s},
        {10s, 2s},
        {20s, 4s},
        {79s, 8s},
        {79s + qv::kQuickEndWindow, 0ms},
        {80s + qv::kQuickEndWindow, 1s},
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

// The notice command as the page calls it, through the command table.
std::vector<qv::CommandResult> callNotice(qv::CommandState& state, const std::string& name) {
    std::vector<qv::CommandResult> answers;
    const bool taken = qv::dispatchCommand(
        state, name, json::object(), [&answers](qv::CommandResult result) { answers.push_back(std::move(result)); });
    EXPECT_EQ(taken, !answers.empty()) << name;
    return answers;
}

TEST(RestartNoticeCommand, IsAnsweredOnceFromTheWindowsRestarts) {
    qv::CommandState state;
    state.restarts.rendererEnded(Clock::time_point{});
    for (const bool expected : {true, false}) {
        const auto answers = callNotice(state, "take_restart_notice");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].ok);
        EXPECT_EQ(answers[0].value, json(expected));
    }
}

TEST(RestartNoticeCommand, OtherCommandsLeaveTheNoticePending) {
    qv::CommandState state;
    state.restarts.rendererEnded(Clock::time_point{});
    EXPECT_TRUE(callNotice(state, "Take_Restart_Notice").empty());
    EXPECT_EQ(callNotice(state, "open_external_url").size(), 1u);  // refused: no url
    EXPECT_TRUE(state.restarts.takeNotice()) << "another command used up the notice";
}

}  // namespace
