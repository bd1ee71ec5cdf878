// Discord presence against a peer of the test's own on a Unix socket: where the socket is looked
// for, the handshake and activity frames, the pause that coalesces updates, reconnection, and
// peers that misbehave.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "online/online.h"
#include "online_peer.h"
#include "test_shell.h"
#include "core/core.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path g_root; // this run's folders
std::string g_log;

std::string log_text() { return read_file(g_log); }

class Discord : public testing::Test {
  protected:
    fs::path a, b; // XDG_RUNTIME_DIR and TMPDIR
    size_t log_mark = 0;

    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string safe;
        for (char c : name)
            safe += isalnum((unsigned char)c) ? c : '_';
        a = g_root / (safe.substr(0, 20) + "_a");
        b = g_root / (safe.substr(0, 20) + "_b");
        fs::remove_all(a);
        fs::remove_all(b);
        fs::create_directories(a);
        fs::create_directories(b);
        setenv("XDG_RUNTIME_DIR", a.c_str(), 1);
        setenv("TMPDIR", b.c_str(), 1);
        unsetenv("TMP");
        unsetenv("TEMP");
        rt_discord_set_timing(150, 300);
        log_mark = log_text().size();
    }
    void TearDown() override { rt_discord_shutdown(); }

    std::string new_log() { return log_text().substr(log_mark); }
    std::string sock(const fs::path &dir, int index) { return (dir / ("discord-ipc-" + std::to_string(index))).string(); }
};

json parse(const PeerFrame &f) { return json::parse(f.payload, nullptr, false); }

TEST_F(Discord, AnIdThatIsNotDigitsStartsNothing) {
    DiscordPeer peer(sock(a, 0));
    ASSERT_TRUE(peer.ok());
    for (const char *id : {"12a45", "1 2", "-5", "12345678901234567890123456789012345"}) {
        SCOPED_TRACE(id);
        size_t before = log_text().size();
        rt_discord_init(id);
        EXPECT_FALSE(rt_discord_running());
        EXPECT_NE(log_text().substr(before).find("discord: application ID must be digits"), std::string::npos);
        rt_discord_update("Playing Vellumoor", "Level");
    }
    rt_discord_set_timing(10, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer.connections(), 0);
}

// Index 0 is tried in every folder before index 1; a listener that refuses the handshake sends the
// search on to the next index.
TEST_F(Discord, TheSocketIsFoundInTheSearchOrder) {
    struct Row {
        const char *name;
        std::vector<std::tuple<char, int, Reply>> peers; // folder 'a' or 'b', index, behaviour
        size_t chosen;                                   // which peer gets the activity
    };
    const Row rows[] = {
        {"second folder's index 0 before the first folder's index 1",
         {{'b', 0, Reply::Good}, {'a', 1, Reply::Good}}, 0},
        {"the second index in TMPDIR only", {{'b', 1, Reply::Good}}, 0},
        {"a refused handshake goes on with the next index",
         {{'a', 0, Reply::Refuse}, {'b', 0, Reply::Good}, {'a', 1, Reply::Good}}, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<DiscordPeer>> peers;
        std::vector<std::string> paths;
        for (auto &[folder, index, reply] : row.peers) {
            paths.push_back(sock(folder == 'a' ? a : b, index));
            peers.push_back(std::make_unique<DiscordPeer>(paths.back(), reply));
            ASSERT_TRUE(peers.back()->ok());
        }
        size_t before = log_text().size();
        rt_discord_init("4242");
        DiscordPeer &chosen = *peers[row.chosen];
        ASSERT_TRUE(chosen.wait_until([&] { return chosen.activities().size() == 1; }));
        for (size_t i = 0; i < peers.size(); i++) {
            if (i != row.chosen) {
                EXPECT_TRUE(peers[i]->activities().empty()) << i;
            }
        }
        EXPECT_NE(log_text().substr(before).find("discord: connected to " + paths[row.chosen] + "\n"),
                  std::string::npos)
            << log_text().substr(before);
        rt_discord_shutdown();
    }
}

TEST_F(Discord, HandshakeAndActivitiesCarryTheTexts) {
    DiscordPeer peer(sock(a, 0));
    ASSERT_TRUE(peer.ok());
    const long long before = (long long)time(nullptr);
    rt_discord_init("1234567890");
    ASSERT_TRUE(rt_discord_running());
    ASSERT_TRUE(peer.wait_until([&] { return peer.activities().size() == 1; }));
    const long long after = (long long)time(nullptr);
    std::vector<PeerFrame> frames = peer.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].op, 0u);
    EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":"1234567890"})");
    json first = parse(frames[1]);
    ASSERT_TRUE(first.is_object()) << frames[1].payload;
    EXPECT_EQ(first["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(first["nonce"], "1");
    EXPECT_EQ(first["args"]["pid"], (unsigned long)getpid());
    EXPECT_EQ(first["args"]["activity"]["details"], "Playing Vellumoor");
    EXPECT_EQ(first["args"]["activity"]["state"], "Starting up");
    const long long start = first["args"]["activity"]["timestamps"]["start"];
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);

    // Each row is one update; the activity that follows carries the texts as Discord must read them.
    std::string accents;
    for (int i = 0; i < 100; i++)
        accents += "\xc3\xa2"; // U+00E2, two bytes
    const std::string quotes(40, '"'), escaped_quotes = [] {
        std::string s;
        for (int i = 0; i < 40; i++)
            s += "\\\"";
        return s;
    }();
    struct Row {
        std::string state, expected, raw; // raw: a piece the payload must contain as sent
    };
    const Row rows[] = {
        {"World 1 - \"Misty\" Path", "World 1 - \"Misty\" Path", R"(World 1 - \"Misty\" Path)"},
        {"tab\there", "tab\there", R"(tab\u0009here)"},
        {"back\\slash", "back\\slash", R"(back\\slash)"},
        {"", " ", R"("state":" ")"},
        // Cut to 127 bytes when queued.
        {std::string(200, 'L'), std::string(127, 'L'), "\"state\":\"" + std::string(127, 'L') + "\""},
        // Cut to 127 bytes when queued, back to a whole character: 63 of them.
        {accents, accents.substr(0, 126), "\"state\":\"" + accents.substr(0, 126) + "\""},
        // "a" and 40 quotes escape to 81 bytes; the body then takes characters while it stays
        // below 153 bytes: 36 more, never half of one.
        {"a" + quotes + accents.substr(0, 80), "a" + quotes + accents.substr(0, 72),
         "\"state\":\"a" + escaped_quotes + accents.substr(0, 72) + "\""},
    };
    int nonce = 2;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.raw);
        const size_t seen = peer.activities().size();
        rt_discord_update("Playing Vellumoor", row.state.c_str());
        ASSERT_TRUE(peer.wait_until([&] { return peer.activities().size() == seen + 1; }));
        const PeerFrame f = peer.activities().back();
        json doc = parse(f);
        ASSERT_TRUE(doc.is_object()) << f.payload;
        EXPECT_EQ(doc["args"]["activity"]["state"], row.expected);
        EXPECT_EQ(doc["nonce"], std::to_string(nonce++));
        EXPECT_NE(f.payload.find(row.raw), std::string::npos) << f.payload;
        EXPECT_LE(f.payload.size(), 767u);
    }
    EXPECT_EQ(peer.connections(), 1);
}

// Updates coalesce: while the thread pauses after a send, only the latest texts wait, and no two
// activities are closer than the pause.
TEST_F(Discord, RapidUpdatesCoalesceIntoOneFramePerPause) {
    const int pause_ms = 400;
    rt_discord_set_timing(pause_ms, 2000);
    DiscordPeer peer(sock(a, 0));
    ASSERT_TRUE(peer.ok());
    rt_discord_init("99");
    ASSERT_TRUE(peer.wait_until([&] { return peer.activities().size() == 1; }));
    for (int i = 0; i < 10; i++)
        rt_discord_update("Playing Vellumoor", ("Level " + std::to_string(i)).c_str());
    ASSERT_TRUE(peer.wait_until([&] { return peer.activities().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * pause_ms)); // time for a stray third frame
    std::vector<PeerFrame> acts = peer.activities();
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_EQ(parse(acts[1])["args"]["activity"]["state"], "Level 9");
    // A scripted burst over several pauses: each gap at least the pause, the last texts arrive.
    for (int i = 0; i < 30; i++) {
        rt_discord_update("Playing Vellumoor", ("Burst " + std::to_string(i)).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(peer.wait_until([&] {
        std::vector<PeerFrame> v = peer.activities();
        return parse(v.back())["args"]["activity"]["state"] == "Burst 29";
    }));
    acts = peer.activities();
    EXPECT_LE(acts.size(), 2u + 30 * 40 / pause_ms + 2);
    for (size_t i = 1; i < acts.size(); i++)
        EXPECT_GE(acts[i].at - acts[i - 1].at, std::chrono::milliseconds(pause_ms - 10)) << i;
}

TEST_F(Discord, ReconnectsWhenTheClientComesBack) {
    auto peer = std::make_unique<DiscordPeer>(sock(a, 0));
    ASSERT_TRUE(peer->ok());
    rt_discord_init("7");
    ASSERT_TRUE(peer->wait_until([&] { return peer->activities().size() == 1; }));
    peer->stop();
    // Discord gone: the next send finds the connection broken, the game carries on.
    rt_discord_update("Playing Vellumoor", "While away");
    ASSERT_TRUE(peer->wait_until([&] {
        const std::string text = new_log();
        return text.find("discord: the connection broke while sending") != std::string::npos ||
               text.find("discord: the other side closed the connection") != std::string::npos;
    }));
    EXPECT_TRUE(rt_discord_running());
    peer = std::make_unique<DiscordPeer>(sock(a, 0));
    ASSERT_TRUE(peer->ok());
    rt_discord_update("Playing Vellumoor", "After restart");
    ASSERT_TRUE(peer->wait_until([&] {
        std::vector<PeerFrame> acts = peer->activities();
        return !acts.empty() && parse(acts.back())["args"]["activity"]["state"] == "After restart";
    }));
    std::vector<PeerFrame> frames = peer->frames();
    EXPECT_EQ(frames[0].op, 0u); // a new handshake first
    EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":"7"})");
    // Nonce 2 went to the send that found the connection broken; they go on counting.
    const std::string nonce = parse(frames.back())["nonce"];
    EXPECT_GE(std::stoi(nonce), 3);
    EXPECT_EQ(peer->connections(), 1);
    EXPECT_NE(new_log().find("discord: connected to " + sock(a, 0)), std::string::npos);
}

// A peer that answers an activity with garbage, too much, or half a frame is dropped with a log
// line; the update is sent again over a new connection.
TEST_F(Discord, MisbehavingPeersAreDroppedWithALogLine) {
    struct Row {
        Reply reply;
        const char *logged;
    };
    const Row rows[] = {
        {Reply::UnknownOpcode, "discord: dropped the connection: a reply with the unknown opcode 77"},
        {Reply::Oversized, "discord: dropped the connection: a reply of 16777216 bytes"},
        {Reply::ClosedInHeader, "discord: dropped the connection: it closed inside a reply's header"},
        {Reply::ClosedMidFrame, "discord: dropped the connection: it closed after 99 of a reply's 100 bytes"},
        {Reply::NotJson, "discord: dropped the connection: a reply that is not a JSON object"},
        {Reply::Refuse, "discord: the Discord client refused the connection (Invalid Client ID)"},
        {Reply::JustTooLarge, "discord: dropped the connection: a reply of 65537 bytes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.logged);
        DiscordPeer peer(sock(a, 0), row.reply, 1);
        ASSERT_TRUE(peer.ok());
        size_t before = log_text().size();
        rt_discord_init("31337");
        // The first activity meets the bad reply; it is sent again on a second connection.
        ASSERT_TRUE(peer.wait_until([&] { return peer.activities().size() == 2; }));
        std::vector<PeerFrame> acts = peer.activities();
        EXPECT_EQ(acts[0].connection, 1);
        EXPECT_EQ(acts[1].connection, 2);
        EXPECT_EQ(parse(acts[1])["args"]["activity"]["state"], "Starting up");
        EXPECT_NE(log_text().substr(before).find(row.logged), std::string::npos) << log_text().substr(before);
        rt_discord_shutdown();
    }
}

// The longest reply a client takes is a good one: nothing is dropped.
TEST_F(Discord, TheLongestReplyIsTaken) {
    DiscordPeer peer(sock(a, 0), Reply::Largest, 1);
    ASSERT_TRUE(peer.ok());
    rt_discord_init("31337");
    ASSERT_TRUE(peer.wait_until([&] { return peer.activities().size() == 1; }));
    rt_discord_update("Playing Vellumoor", "Next");
    ASSERT_TRUE(peer.wait_until([&] { return peer.activities().size() == 2; }));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(new_log().find("dropped"), std::string::npos) << new_log();
}

// A client that never answers holds only the presence thread: updates return at once, and
// shutting down ends the wait.
TEST_F(Discord, ASilentPeerNeverHoldsTheGame) {
    DiscordPeer peer(sock(a, 0), Reply::Silent, 0);
    ASSERT_TRUE(peer.ok());
    rt_discord_init("5");
    ASSERT_TRUE(peer.wait_until([&] { return peer.frames().size() == 1; }));
    for (int i = 0; i < 1000; i++)
        rt_discord_update("Playing Vellumoor", "Busy");
    rt_discord_shutdown();
    EXPECT_FALSE(rt_discord_running());
    rt_discord_update("Playing Vellumoor", "After shutdown"); // ignored
    EXPECT_TRUE(peer.activities().empty());
}

// The log goes to a file of this run, so that tests can read the lines the presence writes.
class LogFile : public testing::Environment {
  public:
    void SetUp() override {
        g_root = fs::temp_directory_path() / ("vmr_discord_" + std::to_string(getpid()));
        fs::create_directories(g_root);
        g_log = (g_root / "runtime.log").string();
        rt_log_set_path(g_log.c_str());
    }
    void TearDown() override {
        if (!testing::UnitTest::GetInstance()->Failed()) fs::remove_all(g_root);
    }
};
const testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new LogFile);

} // namespace
