// Discord presence in a real game run: the sample game played by a script while a Discord peer of
// the test's own listens. The activities follow the level names the run's log records, at most one
// per four seconds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "online_peer.h"
#include "test_shell.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The state each "level: FILE (NAME)" line of the log asks for: menu screens (the "ui" group) and
// files outside the table read "In the menus".
std::vector<std::string> states_from_log(const std::string &log) {
    std::vector<std::string> out;
    std::regex line(R"(level: [^\n]* \(([^\n]*)\)\n)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        out.push_back(name.empty() || name.rfind("ui - ", 0) == 0 ? "In the menus" : name);
    }
    return out;
}

TEST(Presence, ActivitiesFollowTheLevelsOfAScriptedRun) {
    const fs::path data = fs::temp_directory_path() / ("vmr_presence_" + std::to_string(getpid()));
    ShellRun r = install_sample(data.string());
    ASSERT_EQ(r.status, 0) << r.output;
    std::ofstream(data / "VellumoorRecomp/vmr_settings.ini") << "[extras]\ndiscord_client_id=4815162342\n";
    const fs::path run = data / "run";
    fs::create_directories(run);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    DiscordPeer peer((run / "discord-ipc-0").string());
    ASSERT_TRUE(peer.ok());

    // Title, level select, then the first level, which the run stays in; paced at 60 steps a
    // second so that it lasts nine seconds.
    r = program_run(data.string(), "--play --headless --frames 540 --max-rate 60 --tap 60:640,360 "
                                   "--tap 120:320,432 --tap 180:1022,294");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = read_file((data / "VellumoorRecomp/game/vmr_runtime.log").string());
    const std::vector<std::string> asked = states_from_log(log);
    ASSERT_FALSE(asked.empty()) << log;
    EXPECT_EQ(asked.back(), "World 1 - Misty Path") << log;

    std::vector<PeerFrame> frames = peer.frames();
    ASSERT_GE(frames.size(), 3u) << log;
    EXPECT_EQ(frames[0].op, 0u);
    EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":"4815162342"})");
    std::vector<PeerFrame> acts = peer.activities();
    std::vector<std::string> sent;
    for (size_t i = 0; i < acts.size(); i++) {
        json doc = json::parse(acts[i].payload, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << acts[i].payload;
        EXPECT_EQ(doc["nonce"], std::to_string(i + 1));
        EXPECT_EQ(doc["args"]["activity"]["details"], "Playing Vellumoor");
        sent.push_back(doc["args"]["activity"]["state"]);
        if (i > 0) {
            EXPECT_GE(acts[i].at - acts[i - 1].at, std::chrono::milliseconds(3990)) << i;
        }
    }
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "Starting up");
    // Every later state is one the game asked for, in the order it asked (coalescing may skip some).
    size_t at = 0;
    for (size_t i = 1; i < sent.size(); i++) {
        while (at < asked.size() && asked[at] != sent[i])
            at++;
        EXPECT_LT(at, asked.size()) << "sent \"" << sent[i] << "\" out of order or never asked for";
    }
    EXPECT_EQ(sent.back(), "World 1 - Misty Path");
    EXPECT_NE(log.find("discord: connected to " + (run / "discord-ipc-0").string()), std::string::npos) << log;
    if (!HasFailure()) fs::remove_all(data);
}

} // namespace
