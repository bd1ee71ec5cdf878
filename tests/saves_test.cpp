/*
 * Exercises the save-backup store through its rt_saves_* calls: signatures, backups, listing,
 * pruning and restores. Each Saves test gets a fresh mkdtemp folder as the os layer's data path.
 * Game, save and save-backups paths are derived from that folder, and the whole tree is removed
 * afterwards, so tests share no state. Helpers write and read files, list folder entries in sorted
 * order, and plant backups with a hand-written 8-byte .signature. Cases that could hang, or that
 * must fail under a file-size limit, run in a forked child whose stderr comes back through a pipe.
 * The last test launches the built program itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "os/os.h"
#include "store/store.h"

namespace {

const char OLD[] = "2020-01-01 00.00.00"; // sorts before any backup made now

class Saves : public ::testing::Test {
  protected:
    // data is the temporary root; the other three are derived from it in SetUp, so every helper
    // below depends on SetUp having run first.
    std::string data, game, save, backups;

    void SetUp() override {
        char tmpl[] = "/tmp/vmr_saves_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        data = tmpl;
        // Both paths point at the temporary root; the tests expect the store's save folder to be
        // data/game/save under it.
        os_paths_set(data.c_str(), data.c_str());
        game = data + "/game";
        save = game + "/save";
        backups = game + "/save-backups";
    }
    void TearDown() override { os_remove_tree(data.c_str()); }

    void put(const std::string &path, const std::string &text) {
        // The parent is everything before the last '/'. os_mkdir must create the whole chain,
        // since a fresh test has neither game nor save yet.
        std::string dir = path.substr(0, path.rfind('/'));
        ASSERT_TRUE(os_mkdir(dir.c_str()));
        ASSERT_TRUE(os_write_file(path.c_str(), text.data(), text.size()));
    }
    std::string read(const std::string &path) {
        size_t n = 0;
        char *text = os_read_file(path.c_str(), &n);
        // A missing file reads as "<missing>", so a failed comparison prints something readable
        // instead of dereferencing null; the buffer from os_read_file is released with free.
        std::string s = text ? std::string(text, n) : "<missing>";
        free(text);
        return s;
    }
    // Every entry of a folder, dot-names included, sorted.
    static std::vector<std::string> entries(const std::string &dir) {
        std::vector<std::string> names;
        os_list_dir(
            dir.c_str(),
            [](void *user, const char *name, bool) {
                // Collects every name in the order the listing gives; the flag argument is
                // ignored, and the sort below makes the result order-independent.
                static_cast<std::vector<std::string> *>(user)->push_back(name);
                return 0;
            },
            &names);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> list(int max = 64) {
        // The buffer has 64 rows, so max must stay at or below 64; only the first n rows returned
        // by rt_saves_list become strings.
        char names[64][RT_SAVE_NAME_SIZE];
        int n = rt_saves_list(names, max);
        return std::vector<std::string>(names, names + n);
    }
    // A backup made earlier, with the signature it recorded.
    void old_backup(const std::string &name, uint64_t signature, const char *file = "old.sav") {
        std::string dir = backups + "/" + name;
        ASSERT_TRUE(os_mkdir(dir.c_str()));
        // A null file plants a backup that holds only its .signature.
        if (file) put(dir + "/" + file, "old");
        // The signature is stored as the 8 raw bytes of the integer, in host byte order, which is
        // what recorded() reads back.
        ASSERT_TRUE(os_write_file((dir + "/.signature").c_str(), &signature, 8));
    }
    uint64_t recorded(const std::string &name) {
        std::string bytes = read(backups + "/" + name + "/.signature");
        uint64_t v = 0;
        // A .signature of any length other than 8, including a missing one ("<missing>" is 9
        // bytes), reads as 0.
        if (bytes.size() == 8) memcpy(&v, bytes.data(), 8);
        return v;
    }
    static std::string now_second() {
        int s = 0, m = 0;
        // Only minute and second are asked for; the string is compared before and after two
        // backups to tell whether they fell in the same second.
        os_local_time(nullptr, nullptr, nullptr, nullptr, &m, &s, nullptr);
        return std::to_string(m) + ":" + std::to_string(s);
    }
};

TEST_F(Saves, SignatureFollowsSizeAndTime) {
    // With no save folder at all the signature is 0.
    EXPECT_EQ(rt_saves_signature(), 0u); // no save folder
    ASSERT_TRUE(os_mkdir((save + "/sub").c_str()));
    put(save + "/sub/deep.sav", "x");
    // A file inside a subfolder adds nothing, so the signature is still 0.
    EXPECT_EQ(rt_saves_signature(), 0u); // folders do not count

    // With one file, the signature is its size xor its modification time in nanoseconds xor start,
    // times prime.
    const uint64_t start = 0x14650FB0739D0383ull, prime = 0x100000001B3ull;
    put(save + "/a.sav", "12345");
    // Access and modification times are both set to 1000 s plus 500 ns, giving a modification time
    // of 1000 * 10^9 + 500 = 1000000000500 ns.
    timespec times[2] = {{1000, 500}, {1000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, (save + "/a.sav").c_str(), times, 0), 0);
    // Worked case: size 5 xor 1000000000500 xor start, then times prime.
    EXPECT_EQ(rt_saves_signature(), (5 ^ 1000000000500ull ^ start) * prime);

    unlink((save + "/a.sav").c_str());
    // A dangling link contributes size -1, which as uint64 is ~0, xor time 0, so only ~0 ^ start
    // remains before the multiply.
    ASSERT_EQ(symlink("nowhere", (save + "/.broken").c_str()), 0); // size -1, time 0; dot-names count
    EXPECT_EQ(rt_saves_signature(), (~0ull ^ start) * prime);
}

TEST_F(Saves, NothingToBackUpMakesNothing) {
    // Missing and empty save folders both count as success, whatever keep is.
    EXPECT_TRUE(rt_saves_backup(5)); // no save folder
    ASSERT_TRUE(os_mkdir(save.c_str()));
    EXPECT_TRUE(rt_saves_backup(0)); // empty
    // Neither call may create the backups folder.
    EXPECT_FALSE(os_exists(backups.c_str()));
}

TEST_F(Saves, UnchangedSaveMakesOneBackup) {
    put(save + "/a.sav", "alpha");
    put(save + "/b.sav", "beta!!");
    // The zero-length .lock is present in the save, but the expected backup entries below do not
    // include it.
    put(save + "/.lock", "");
    ASSERT_TRUE(rt_saves_backup(5));
    // The second call sees the same signature as the first backup and makes nothing new.
    ASSERT_TRUE(rt_saves_backup(5));
    std::vector<std::string> names = list();
    ASSERT_EQ(names.size(), 1u);
    std::string dir = backups + "/" + names[0];
    EXPECT_EQ(entries(dir), (std::vector<std::string>{".signature", "a.sav", "b.sav"}));
    EXPECT_EQ(read(dir + "/b.sav"), "beta!!");
    // The backup records the signature the save had when it was copied.
    EXPECT_EQ(recorded(names[0]), rt_saves_signature());
}

TEST_F(Saves, ChangedSaveBacksUpAgain) {
    // The planted signature 12345 cannot match the current save's, so the next backup goes ahead.
    old_backup(OLD, 12345);
    put(save + "/a.sav", "one");
    ASSERT_TRUE(rt_saves_backup(5));
    ASSERT_EQ(list().size(), 2u);
    ASSERT_TRUE(rt_saves_backup(5));
    // Unchanged since the backup just made, so the count stays at two.
    EXPECT_EQ(list().size(), 2u);
    // A changed save within the same second replaces that second's backup.
    put(save + "/a.sav", "three");
    ASSERT_TRUE(rt_saves_backup(5));
    std::vector<std::string> names = list();
    // names[0] is the newest backup, because list returns newest first.
    EXPECT_EQ(read(backups + "/" + names[0] + "/a.sav"), "three");
    EXPECT_EQ(recorded(names[0]), rt_saves_signature());
}

TEST_F(Saves, PruningKeepsTheNewest) {
    // Seven backups named for 1 to 7 January 2020, each recording signature 0.
    for (int day = 1; day <= 7; day++)
        old_backup("2020-01-0" + std::to_string(day) + " 00.00.00", 0);
    put(save + "/a.sav", "a");
    ASSERT_TRUE(rt_saves_backup(5));
    std::vector<std::string> names = list();
    // keep 5 leaves the new backup plus the four newest old ones; days 1 to 3 are pruned.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_GT(names[0], "2020-01-07 00.00.00");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
              (std::vector<std::string>{"2020-01-07 00.00.00", "2020-01-06 00.00.00", "2020-01-05 00.00.00",
                                        "2020-01-04 00.00.00"}));
    // An unchanged save deletes nothing.
    old_backup("2019-01-01 00.00.00", 0);
    old_backup("2019-01-02 00.00.00", 0);
    ASSERT_TRUE(rt_saves_backup(5));
    // No backup is made, so the two 2019 folders survive beside the five: 5 + 2 = 7.
    EXPECT_EQ(list().size(), 7u);
}

TEST_F(Saves, TwoBackupsInOneSecondLeaveOne) {
    // Up to five attempts, because both backups must land in the same wall-clock second for the
    // check to mean anything.
    for (int attempt = 0; attempt < 5; attempt++) {
        // Each attempt starts from an empty game folder, so a failed attempt's backups are not
        // counted.
        os_remove_tree(game.c_str());
        put(save + "/a.sav", "a");
        put(save + "/b.sav", "b");
        std::string before = now_second();
        ASSERT_TRUE(rt_saves_backup(0));
        // Removing b.sav changes the signature, so the second call really makes a backup instead
        // of skipping.
        unlink((save + "/b.sav").c_str());
        ASSERT_TRUE(rt_saves_backup(0));
        if (now_second() != before) continue; // crossed into the next second; try again
        std::vector<std::string> names = list();
        ASSERT_EQ(names.size(), 1u);
        // The folder holds the second backup only, not a mix of both.
        EXPECT_EQ(entries(backups + "/" + names[0]), (std::vector<std::string>{".signature", "a.sav"}));
        // The backups folder holds only that one folder, with no second or half-made folder beside
        // it.
        EXPECT_EQ(entries(backups), (std::vector<std::string>{names[0]}));
        return;
    }
    FAIL() << "never managed two backups within one second";
}

TEST_F(Saves, HiddenOnlySaveMakesAnEmptyBackup) {
    put(save + "/.hidden", "h");
    // Dot-names count toward the signature, so a save holding only .hidden is not treated as
    // empty.
    EXPECT_NE(rt_saves_signature(), 0u);
    ASSERT_TRUE(rt_saves_backup(5));
    std::vector<std::string> names = list();
    ASSERT_EQ(names.size(), 1u);
    // Yet nothing is copied, and the folder does not even hold a .signature.
    EXPECT_TRUE(entries(backups + "/" + names[0]).empty());
}

TEST_F(Saves, RestoreBacksUpFirst) {
    // The old backup holds x.sav with "old" in it and records signature 1.
    old_backup(OLD, 1, "x.sav");
    put(save + "/y.sav", "current");
    ASSERT_TRUE(os_mkdir((save + "/sub").c_str()));
    // The restore first backs up the current save, then replaces its files and the sub folder with
    // the backup's files.
    ASSERT_TRUE(rt_saves_restore(OLD));
    EXPECT_EQ(entries(save), (std::vector<std::string>{"x.sav"})); // .signature stays behind
    EXPECT_EQ(read(save + "/x.sav"), "old");
    std::vector<std::string> names = list();
    ASSERT_EQ(names.size(), 2u);
    // The backup made just before the restore is the newest, and it holds the replaced y.sav.
    EXPECT_EQ(read(backups + "/" + names[0] + "/y.sav"), "current");
    // Sorted entries put OLD first; any extra name would be a leftover folder from the restore.
    EXPECT_EQ(entries(backups), (std::vector<std::string>{names[1], names[0]})); // no work folders left
}

TEST_F(Saves, FailedRestoreLeavesTheSave) {
    // A backup with no files cannot be restored from.
    old_backup(OLD, 1, nullptr); // holds no files
    put(save + "/y.sav", "current");
    // A missing backup, a backup with no files, the empty name, a path climbing out of the backups
    // folder, the dot names and null are each refused.
    const char *names[] = {"2020-01-09 00.00.00", OLD, "", "../game/save", ".", "..", nullptr};
    for (const char *name : names) {
        SCOPED_TRACE(name ? name : "null");
        EXPECT_FALSE(rt_saves_restore(name));
        EXPECT_EQ(entries(save), (std::vector<std::string>{"y.sav"}));
        // Each refusal also leaves the backup list as it was, so no backup of the current save was
        // made.
        EXPECT_EQ(list(), (std::vector<std::string>{OLD}));
    }
}

TEST_F(Saves, DotFoldersAreNeitherListedNorPruned) {
    old_backup(".private", 0);
    old_backup("2020-01-02 00.00.00", 0);
    old_backup(OLD, 0);
    put(save + "/a.sav", "a");
    // .private is a folder but is not listed, since its name starts with a dot.
    EXPECT_EQ(list(), (std::vector<std::string>{"2020-01-02 00.00.00", OLD}));
    // keep 1 prunes both dated folders and keeps only the new one.
    ASSERT_TRUE(rt_saves_backup(1));
    EXPECT_EQ(list().size(), 1u);
    // The dot folder and its contents survive the pruning.
    EXPECT_EQ(read(backups + "/.private/old.sav"), "old");
}

TEST_F(Saves, ListTakesAtMostMaxNewestFirst) {
    EXPECT_TRUE(list().empty());
    const char *names[] = {"2021-05-01 10.00.00", "2023-01-01 00.00.00", "2022-12-31 23.59.59",
                           "2021-05-01 09.59.59"};
    for (const char *name : names)
        ASSERT_TRUE(os_mkdir((backups + "/" + name).c_str()));
    // A plain file with a dated name is not a backup.
    put(backups + "/2030-01-01 00.00.00", "a file, not a backup");
    // A 70-character folder name does not fit RT_SAVE_NAME_SIZE and is left out of the list.
    ASSERT_TRUE(os_mkdir((backups + "/" + std::string(70, 'z')).c_str())); // too long for a name
    EXPECT_EQ(list(), (std::vector<std::string>{"2023-01-01 00.00.00", "2022-12-31 23.59.59",
                                                "2021-05-01 10.00.00", "2021-05-01 09.59.59"}));
    // max caps the count; the newest are the ones kept.
    EXPECT_EQ(list(2).size(), 2u);
}

// Runs `body` in a child with an alarm (a fault here is a hang) and its log on a pipe; returns
// the child's exit status, or 100 + the signal that stopped it.
int in_child(std::string *log, const std::function<bool()> &body, const std::function<void()> &limits = {}) {
    int fds[2];
    // -1 when no pipe can be made; callers compare against exit codes, so this shows up as a
    // failed test.
    if (pipe(fds) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        // Without the alarm a hang would stall the whole test run; SIGALRM ends the child, and the
        // parent reports 100 plus the signal number.
        alarm(20);
        // The child's stderr goes into the pipe, so whatever the store logs becomes the log
        // string.
        dup2(fds[1], 2);
        if (limits) limits();
        // _exit skips the atexit handlers and the test framework's shutdown that the child
        // inherited from the parent.
        _exit(body() ? 0 : 1);
    }
    // The parent must close its write end, or the read loop would never see end-of-file.
    close(fds[1]);
    log->clear();
    char buf[512];
    // Reads until every writer has closed the pipe, which is normally when the child exits, and
    // only then waits for it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        log->append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    // Searching again from p + 1 counts overlapping matches as well.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// What the user keeps in or beside the save: each row makes a backup (in a child, since a pipe
// used to hang it) and checks what the backup holds, what was logged, and that nothing of the
// user's was deleted.
TEST_F(Saves, UserFilesAndFoldersTable) {
    // Each row gives a name, the keep count, extra setup done beside a plain a.sav, and the
    // expected backup contents, remaining dated folders and log line.
    struct backup_case {
        const char *name;
        int keep;
        std::function<void()> setup;
        std::vector<std::string> backed_up; // files in the new backup
        std::vector<std::string> ours_left; // the program's backups left, besides the new one
        const char *logged;                 // a line logged exactly once, or null
    } cases[] = {
        {"a folder of the user's is not pruned, and the new backup stays",
         1,
         [this] { put(backups + "/My saves/mine.sav", "mine"); },
         {"a.sav"},
         {},
         nullptr},
        {"only the program's own backups are counted",
         2,
         [this] {
             // Folders whose names only start like the program's dated names must not be counted
             // or pruned.
             put(backups + "/zz old copy/mine.sav", "mine");
             put(backups + "/2020-01-01 00.00.00 copy/mine.sav", "mine");
             // With keep 2, the new backup and 2020-01-03 remain; days 1 and 2 go.
             for (int day = 1; day <= 3; day++)
                 old_backup("2020-01-0" + std::to_string(day) + " 00.00.00", 0);
         },
         {"a.sav"},
         {"2020-01-03 00.00.00"},
         nullptr},
        {"a link that leads nowhere is skipped",
         5,
         [this] { ASSERT_EQ(symlink("nowhere", (save + "/broken.sav").c_str()), 0); },
         {"a.sav"},
         {},
         "/broken.sav: a link that leads nowhere\n"},
        {"a pipe is skipped, not waited on",
         5,
         [this] { ASSERT_EQ(mkfifo((save + "/pipe.sav").c_str(), 0644), 0); },
         {"a.sav"},
         {},
         "/pipe.sav: not a regular file\n"},
        {"a link to /dev/zero is skipped",
         5,
         [this] { ASSERT_EQ(symlink("/dev/zero", (save + "/zero.sav").c_str()), 0); },
         {"a.sav"},
         {},
         "/zero.sav: not a regular file\n"},
        {"a link to a file elsewhere is copied",
         5,
         [this] {
             put(data + "/synced/linked.sav", "synced");
             ASSERT_EQ(symlink((data + "/synced/linked.sav").c_str(), (save + "/linked.sav").c_str()), 0);
         },
         {"a.sav", "linked.sav"},
         {},
         nullptr},
    };
    for (const backup_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty game folder, so one row's files and backups do not leak
        // into the next.
        os_remove_tree(game.c_str());
        put(save + "/a.sav", "a");
        c.setup();
        std::vector<std::string> save_before = entries(save), backups_before = entries(backups);
        std::string log;
        // The child exits 0 only when rt_saves_backup returns true; a hang ends in the alarm and a
        // status of 100 or more.
        ASSERT_EQ(in_child(&log, [&] { return rt_saves_backup(c.keep); }), 0) << log;
        // The new backup: the newest of the program's names, holding what could be copied.
        std::vector<std::string> ours;
        for (const std::string &name : entries(backups))
            if (name.size() == 19 && name.rfind("20", 0) == 0 && name.rfind("2020-", 0) != 0)
                ours.push_back(name);
        ASSERT_EQ(ours.size(), 1u) << log;
        std::vector<std::string> held = entries(backups + "/" + ours[0]);
        // .signature is expected in every backup, so it is dropped before comparing the copied
        // files.
        held.erase(std::remove(held.begin(), held.end(), ".signature"), held.end());
        EXPECT_EQ(held, c.backed_up);
        EXPECT_EQ(recorded(ours[0]), rt_saves_signature());
        for (const std::string &f : c.backed_up)
            EXPECT_EQ(read(backups + "/" + ours[0] + "/" + f), read(save + "/" + f));
        // Nothing of the user's went: the save is as it was, and so is every folder not the program's.
        EXPECT_EQ(entries(save), save_before);
        for (const std::string &name : backups_before)
            if (name.find(" copy") != std::string::npos || name == "My saves")
                EXPECT_EQ(read(backups + "/" + name + "/mine.sav"), "mine") << name;
        std::vector<std::string> left;
        for (const std::string &name : entries(backups))
            if (name.rfind("2020-01-0", 0) == 0 && name.size() == 19) left.push_back(name);
        EXPECT_EQ(left, c.ours_left);
        if (c.logged) {
            EXPECT_EQ(count_of(log, c.logged), 1) << log;
            // Each skip is logged with a "saves: skipped " prefix followed by the full save path.
            EXPECT_NE(log.find("saves: skipped " + save + "/"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("backup failed"), std::string::npos) << log;
    }
}

TEST_F(Saves, FailedBackupIsNotTakenForTheNewest) {
    old_backup(OLD, 0);
    put(save + "/a.sav", "a");
    // Files may grow to 4 bytes: "a" is copied, the 8-byte signature cannot be written.
    auto small_files = [] {
        signal(SIGXFSZ, SIG_IGN);
        // Four bytes fit the 1-byte a.sav but not the 8-byte signature, so the backup fails
        // partway.
        rlimit limit = {4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    std::string log;
    // Exit 1 means rt_saves_backup returned false.
    EXPECT_EQ(in_child(
                  &log, [] { return rt_saves_backup(1); }, small_files),
              1);
    EXPECT_NE(log.find("saves: backup failed at "), std::string::npos) << log;
    EXPECT_EQ(list(), (std::vector<std::string>{OLD})); // nothing new, and the old one not pruned
    // The half-made folder is removed, and with the backup failed the keep-1 pruning does not run.
    EXPECT_EQ(entries(backups), (std::vector<std::string>{OLD}));
    // Nor is a restore made without a backup of the current save.
    old_backup("2020-01-02 00.00.00", 0);
    EXPECT_EQ(in_child(
                  &log, [] { return rt_saves_restore("2020-01-02 00.00.00"); }, small_files),
              1);
    // The restore has to back up first, and that backup fails under the same limit, so a.sav is
    // not replaced.
    EXPECT_EQ(read(save + "/a.sav"), "a");
}

} // namespace

// The program itself: an interactive game run backs up the save before anything else can fail.
namespace {

int run_program(const std::string &env, const std::string &args) {
    // VMR_APP_DIR comes from the build. The dummy video driver runs without a display, timeout
    // ends a run that does not stop, and all output is discarded.
    std::string cmd = env + " SDL_VIDEO_DRIVER=dummy timeout 60 " VMR_APP_DIR "/VellumoorRecomp " + args +
                      " >/dev/null 2>&1";
    return system(cmd.c_str());
}

TEST_F(Saves, InteractiveGameRunBacksUpTheSave) {
    // The program's data folder under XDG_DATA_HOME, with an installed game that never gets to run.
    std::string home = data + "/VellumoorRecomp", env = "XDG_DATA_HOME=" + data;
    std::string game_dir = home + "/game", backup_dir = game_dir + "/save-backups";
    // The install records and module file are enough for an installed game, but the module is not
    // loadable, so a run fails after startup.
    put(game_dir + "/install.json", "{\"translator_version\": 6}");
    put(game_dir + "/vmr_game.dylib", "not a module");
    put(game_dir + "/save/a.sav", "a");
    auto backups_made = [&] { return entries(backup_dir).size(); };

    // save_backups=0 turns backups off.
    put(home + "/vmr_settings.ini", "[extras]\nsave_backups=0\n");
    run_program(env, "--play");
    EXPECT_EQ(backups_made(), 0u); // turned off

    put(home + "/vmr_settings.ini", "[extras]\nsave_backups=2\n");
    run_program(env, "--play --frames 5");
    EXPECT_EQ(backups_made(), 0u); // a run limited to a number of frames is not interactive

    // With backups on and no frame limit, the run counts as interactive, and exactly one backup of
    // a.sav is made.
    run_program(env, "--play");
    ASSERT_EQ(backups_made(), 1u);
    EXPECT_EQ(read(backup_dir + "/" + entries(backup_dir)[0] + "/a.sav"), "a");
}

} // namespace
