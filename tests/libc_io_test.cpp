// The virtual filesystem and its confinement, the file and descriptor shims, the guest's
// struct layouts, clocks and calendar, memory mappings and the simulated dynamic loader.
#include <dirent.h>
#include <gtest/gtest.h>

#include "test_shell.h"
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "guest_programs.h"
#include "libc/libc_internal.h"
#include "libcsys_helpers.h"
#include "os/os.h"
#include "shim_call.h"

namespace {

// Reads a whole host file. An unreadable or absent file yields the text "<missing>", so a test can
// tell a missing file from an empty one.
std::string slurp(const std::string &path) {
    size_t n = 0;
    char *data = os_read_file(path.c_str(), &n);
    std::string out = data ? std::string(data, n) : std::string("<missing>");
    free(data);
    return out;
}

// Every name below a folder, links not followed, with each file's contents.
void snapshot(const std::string &dir, std::set<std::string> *out) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + "/" + name;
        struct stat st;
        lstat(full.c_str(), &st);
        // A folder is recorded as "path/" and walked recursively. Since lstat does not follow
        // links, a link to a folder is not entered; it is recorded as "path=link", like any other
        // entry that is not a regular file.
        if (S_ISDIR(st.st_mode)) {
            out->insert(full + "/");
            snapshot(full, out);
        } else {
            // A regular file carries its full contents, so a change in any byte makes two
            // snapshots differ.
            out->insert(full + "=" + (S_ISREG(st.st_mode) ? slurp(full) : std::string("link")));
        }
    }
    closedir(d);
}

// A scratch tree: base/save is the save folder, base/cwd the working directory during the
// test, base/game.apk the APK, and base/outside what the guest must never reach. Links planted
// in the save folder point out of it and within it.
class Fs : public ::testing::Test {
  protected:
    // Builds a fresh tree for each test, makes base/cwd the process working directory, and starts
    // the virtual filesystem with the APK and save roots. rt_fs_reset runs first so that no roots
    // set by an earlier test remain.
    void SetUp() override {
        char tmpl[] = "/tmp/vmr_io_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char real[PATH_MAX];
        // The temp path is made canonical because the tests compare resolved host paths as strings
        // built from base. If /tmp were itself reached through a link, resolution would spell
        // those paths differently.
        ASSERT_NE(realpath(tmpl, real), nullptr);
        base = real;
        save = base + "/save";
        outside = base + "/outside";
        apk = base + "/game.apk";
        for (const std::string &d : {save, outside, base + "/cwd", save + "/sub"})
            mkdir(d.c_str(), 0755);
        put(apk, "PK-apk");
        put(outside + "/secret.txt", "secret");
        put(save + "/file.txt", "hello");
        // out_link leads to a folder outside and out_file_link to a file outside. dangling leads
        // to an outside file that does not exist yet, in_link leads back into the save folder, and
        // sub/rel_out climbs through out_link by a relative path.
        symlink(outside.c_str(), (save + "/out_link").c_str());
        symlink((outside + "/secret.txt").c_str(), (save + "/out_file_link").c_str());
        symlink((outside + "/new.txt").c_str(), (save + "/dangling").c_str());
        symlink((save + "/sub").c_str(), (save + "/in_link").c_str());
        symlink("../out_link", (save + "/sub/rel_out").c_str());
        // The runtime log opens in the working directory on its first message; keep it out of
        // the scratch tree, whose contents the tests compare.
        rt_log_set_path("/dev/null");
        // The old directory is saved so that TearDown can return there before it deletes the tree
        // the process is standing in.
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir((base + "/cwd").c_str()), 0);
        rt_fs_reset();
        rt_fs_init(apk.c_str(), save.c_str());
    }
    // Resets the roots before leaving, so a later test does not inherit this test's save folder,
    // which is about to be deleted.
    void TearDown() override {
        rt_fs_reset();
        ASSERT_EQ(chdir(old_cwd), 0);
        os_remove_tree(base.c_str());
    }
    static void put(const std::string &path, const std::string &text) {
        ASSERT_TRUE(os_write_file(path.c_str(), text.data(), text.size()));
    }
    // Turns a refusal into the text "refused N", with N the reported error, so that a single
    // expected string per row covers both success and refusal.
    std::string resolved(const char *guest, rt_fs_mode mode = RT_FS_FOLLOW) {
        char out[OS_PATH_MAX];
        int error = 0;
        if (!rt_fs_resolve(guest, out, mode, &error)) return "refused " + std::to_string(error);
        return out;
    }

    // base is the canonical temp folder, and the other three paths are derived from it in SetUp.
    std::string base, save, outside, apk;
    char old_cwd[PATH_MAX];
};

// ---- path translation ----

TEST_F(Fs, HpathMapsRootsAndRefusesEverythingElse) {
    // rt_fs_host_path does not fail on a refused path; it returns this marker in its place.
    const std::string none = RT_NO_SUCH_PATH;
    // The rows show the rules. A root matches only as a whole component, so /vmr/saves is refused.
    // Anything below the APK maps to the APK file itself, /vmr/cwd becomes ".", and relative paths
    // pass through as written. A ".." is kept as written while it stays inside its root. Once it
    // climbs above the root the whole path is refused, even if it comes back in, as
    // /vmr/save/a/../../save/x does.
    struct row {
        std::string guest, host;
    } rows[] = {
        {"/vmr/save/slot1.dat", save + "/slot1.dat"},
        {"/vmr/save", save},
        {"/vmr/save/", save + "/"},
        {"/vmr/save/a/../b", save + "/a/../b"},
        {"/vmr/saves", none},
        {"/vmr/savegame", none},
        {"/vmr/bundle.apk", apk},
        {"/vmr/bundle.apk/assets/x", apk},
        {"/vmr/bundle.apkx", none},
        {"/vmr/cwd", "."},
        {"/vmr/cwd/a/b", "./a/b"},
        {"/vmr/cwdx", none},
        {"rel/x", "rel/x"},
        {"./x", "./x"},
        {"a/./b/..", "a/./b/.."},
        {"/data/data/x", none},
        {"/vmr", none},
        {"/", none},
        {"/vmr/save/../../x", none},
        {"/vmr/save/..", none},
        {"/vmr/save/a/../../save/x", none},
        {"/vmr/cwd/../x", none},
        {"../x", none},
        {"a/../../x", none},
        {"..", none},
    };
    char out[OS_PATH_MAX];
    // The returned pointer is compared as a string with the row's host path, and the guest path is
    // printed on a mismatch.
    for (const row &r : rows)
        EXPECT_EQ(rt_fs_host_path(r.guest.c_str(), out), r.host) << r.guest;
}

TEST_F(Fs, HpathCutsLongPathsWithoutLettingTheCutClimb) {
    char out[OS_PATH_MAX];
    // A 3000-byte name maps to a host path cut to 1023 bytes that keeps its prefix; a relative
    // path is cut the same way.
    std::string longname(3000, 'a');
    std::string host = rt_fs_host_path(("/vmr/save/" + longname).c_str(), out);
    EXPECT_EQ(host.size(), 1023u);
    EXPECT_EQ(host, (save + "/" + longname).substr(0, 1023));
    EXPECT_EQ(std::string(rt_fs_host_path(longname.c_str(), out)), longname.substr(0, 1023));

    // "..x" is an ordinary name, but a cut right after its dots would climb out of the root.
    size_t room = 1020 - save.size();
    // pad must be exactly room bytes long, so that save + pad + "/.." comes to 1023 bytes. Each
    // "/." adds two bytes, so an odd room first takes the five-byte "/a/..", which goes down and
    // back up without leaving the root. Example: with a 31-byte save path, room is 989, and pad is
    // "/a/.." followed by 492 "/." pairs.
    std::string pad = room % 2 ? "/a/.." : "";
    pad += std::string("/.");
    while (save.size() + pad.size() + 3 < 1023)
        pad += "/.";
    ASSERT_EQ(save.size() + pad.size() + 3, 1023u);
    // Cut at 1023 bytes, this path ends right after the two dots of "..x", which turns an ordinary
    // name into a step up. The mapper must refuse the path instead of handing on that cut.
    std::string tricky = "/vmr/save" + pad + "/..x/file";
    EXPECT_STREQ(rt_fs_host_path(tricky.c_str(), out), RT_NO_SUCH_PATH);
    // The same name without the padding is an ordinary component and maps through unchanged.
    std::string fine = "/vmr/save/..x/file";
    EXPECT_EQ(std::string(rt_fs_host_path(fine.c_str(), out)), save + "/..x/file");
}

TEST_F(Fs, OutsidePathsAreLoggedTwentyTimes) {
    fd_capture err(2);
    char out[OS_PATH_MAX];
    // Twenty-five distinct refused paths are mapped. Only the first twenty, x0 to x19, produce a
    // log line, but the counter counts all twenty-five.
    for (int i = 0; i < 25; i++)
        rt_fs_host_path(("/data/data/x" + std::to_string(i)).c_str(), out);
    std::string text = err.text();
    EXPECT_NE(text.find("path outside the virtual filesystem: /data/data/x0\n"), std::string::npos);
    EXPECT_NE(text.find("path outside the virtual filesystem: /data/data/x19\n"), std::string::npos);
    EXPECT_EQ(text.find("/data/data/x20"), std::string::npos);
    EXPECT_EQ(rt_fs_outside_count(), 25);
}

TEST_F(Fs, ResolveFollowsFolderLinksOnlyInsideTheirRoot) {
    // Every refusal in this table reports error 2, whatever its cause: leading outside, passing
    // through a folder link that leads out, a dangling link, or a missing middle folder.
    std::string refused = "refused 2";
    struct row {
        const char *guest;
        rt_fs_mode mode;
        std::string expect;
    } rows[] = {
        {"/vmr/save/file.txt", RT_FS_FOLLOW, save + "/file.txt"},
        {"/vmr/save/new.txt", RT_FS_FOLLOW, save + "/new.txt"},
        {"/vmr/save", RT_FS_FOLLOW, save},
        {"/vmr/save/", RT_FS_FOLLOW, save},
        {"/vmr/save/sub/", RT_FS_FOLLOW, save + "/sub/"},
        {"/vmr/save/sub/..", RT_FS_FOLLOW, save},
        {"/vmr/save/in_link/x", RT_FS_FOLLOW, save + "/sub/x"},
        {"/vmr/save/in_link", RT_FS_FOLLOW, save + "/sub"},
        {"/vmr/save/out_link", RT_FS_FOLLOW, refused},
        {"/vmr/save/out_link/", RT_FS_FOLLOW, refused},
        {"/vmr/save/out_link/secret.txt", RT_FS_FOLLOW, refused},
        {"/vmr/save/out_link/new.txt", RT_FS_NOFOLLOW, refused},
        {"/vmr/save/out_link/..", RT_FS_FOLLOW, refused},
        // A link to a file elsewhere was made by the user (the guest cannot make links): followed.
        {"/vmr/save/out_file_link", RT_FS_FOLLOW, outside + "/secret.txt"},
        {"/vmr/save/sub/rel_out/secret.txt", RT_FS_FOLLOW, refused},
        {"/vmr/save/dangling", RT_FS_FOLLOW, refused},
        // Removing or renaming a link acts on the link itself, which lies inside.
        {"/vmr/save/out_file_link", RT_FS_NOFOLLOW, save + "/out_file_link"},
        {"/vmr/save/out_link/", RT_FS_NOFOLLOW, save + "/out_link"},
        {"/vmr/save/missing/x", RT_FS_FOLLOW, refused},
        {"/vmr/bundle.apk/x", RT_FS_FOLLOW, apk},
        {"/vmr/cwd/x", RT_FS_FOLLOW, base + "/cwd/x"},
        {"x", RT_FS_FOLLOW, base + "/cwd/x"},
        {"/vmr/cwd", RT_FS_FOLLOW, base + "/cwd"},
        {"/etc/passwd", RT_FS_FOLLOW, refused},
    };
    // In FOLLOW mode, folder links are resolved and must land inside their root. NOFOLLOW leaves
    // the last component unresolved and returns the link itself. A link in a middle component is
    // still followed and checked, which is why out_link/new.txt is refused in either mode.
    for (const row &r : rows)
        EXPECT_EQ(resolved(r.guest, r.mode), r.expect) << r.guest << " mode " << r.mode;

    // A working directory holding a link that leads out is confined the same way.
    symlink(outside.c_str(), (base + "/cwd/away").c_str());
    // With the planted link in place, both the relative spelling and the /vmr/cwd spelling lead
    // outside, and both are refused.
    EXPECT_EQ(resolved("away/secret.txt"), refused);
    EXPECT_EQ(resolved("/vmr/cwd/away"), refused);

    // Without rt_fs_init the save root is refused rather than mapped to the host's "/".
    rt_fs_reset();
    // Once the roots are gone, the APK name is refused as well, rather than mapped to an empty
    // path.
    char out[OS_PATH_MAX];
    EXPECT_STREQ(rt_fs_host_path("/vmr/save/etc/passwd", out), RT_NO_SUCH_PATH);
    EXPECT_STREQ(rt_fs_host_path("/vmr/bundle.apk", out), RT_NO_SUCH_PATH);
}

// A player who keeps the save file in a synced folder links it from the save folder: the game
// reads and writes it there. The guest itself can make no link to anywhere, and a dangling link
// still reads as missing and creates nothing.
TEST_F(Fs, SaveFileLinkedElsewhereIsTheSaveFile) {
    // Opens, optionally writes, and closes through the guest shims. It returns the guest errno
    // from a failed fopen, or 0 once the stream has been closed.
    auto fopen_write_close = [&](const char *guest, const char *mode, const char *text) {
        vmr_cpu *s = fresh_cpu();
        s->x[0] = rt_addr(guest), s->x[1] = rt_addr(mode);
        imp_fopen(s, 0);
        uint64_t f = s->x[0];
        int error = s->guest_errno;
        if (!f) return error;
        if (text) {
            s->x[0] = rt_addr(text), s->x[1] = 1, s->x[2] = strlen(text), s->x[3] = f;
            imp_fwrite(s, 0);
        }
        s->x[0] = f;
        imp_fclose(s, 0);
        return 0;
    };
    // Reading and then rewriting through the file link reach the file outside, whose content
    // becomes the new save.
    EXPECT_EQ(fopen_write_close("/vmr/save/out_file_link", "rb", nullptr), 0);
    EXPECT_EQ(fopen_write_close("/vmr/save/out_file_link", "wb", "new save"), 0);
    EXPECT_EQ(slurp(outside + "/secret.txt"), "new save");
    struct stat st;
    ASSERT_EQ(lstat((save + "/out_file_link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // still the user's link
    // The game writes a new save beside it and renames it over the old one: the link stays, and
    // the file it leads to gets the new save.
    EXPECT_EQ(fopen_write_close("/vmr/save/out_file_link.tmp", "wb", "newer save"), 0);
    vmr_cpu *s = fresh_cpu();
    // Renaming onto the link's name puts the new content into the link's target and keeps the link
    // itself. Neither the temporary source nor a file named with ".vmr-new" beside the target may
    // remain.
    s->x[0] = rt_addr("/vmr/save/out_file_link.tmp"), s->x[1] = rt_addr("/vmr/save/out_file_link");
    imp_rename(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    EXPECT_EQ(slurp(outside + "/secret.txt"), "newer save");
    ASSERT_EQ(lstat((save + "/out_file_link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(os_exists((save + "/out_file_link.tmp").c_str()));
    EXPECT_FALSE(os_exists((outside + "/secret.txt.vmr-new").c_str()));

    // The dangling link leads to an outside file that does not exist. Reading reports errno 2, and
    // writing reports errno 2 without creating the target.
    EXPECT_EQ(fopen_write_close("/vmr/save/dangling", "rb", nullptr), 2);
    EXPECT_EQ(fopen_write_close("/vmr/save/dangling", "wb", "x"), 2);
    EXPECT_FALSE(os_exists((outside + "/new.txt").c_str()));

    // Both kinds of link are refused with errno 1 whatever the target, even a file inside the save
    // folder. Nothing may appear at the link's name.
    struct {
        void (*shim)(vmr_cpu *, uint64_t);
        const char *target, *link;
    } makers[] = {
        {imp_symlink, "/etc/passwd", "/vmr/save/to_etc"},
        {imp_symlink, "../outside/secret.txt", "/vmr/save/to_outside"},
        {imp_symlink, "file.txt", "/vmr/save/to_inside"},
        {imp_link, "/vmr/save/out_file_link", "/vmr/save/hard"},
        {imp_link, "/vmr/save/file.txt", "/vmr/save/hard2"},
    };
    for (const auto &m : makers) {
        vmr_cpu *s = fresh_cpu();
        s->x[0] = rt_addr(m.target), s->x[1] = rt_addr(m.link);
        m.shim(s, 0);
        EXPECT_EQ(ret_int(s), -1) << m.link;
        EXPECT_EQ(s->guest_errno, 1) << m.link;
        char host[OS_PATH_MAX];
        // The link name is mapped with rt_fs_host_path, so the check looks at the exact host name
        // the shim would have used.
        EXPECT_FALSE(os_exists(rt_fs_host_path(m.link, host))) << m.link;
    }
}

// A resolved path must fit the host path buffer whole: 1023 bytes are handed on, 1024 are refused
// as too long (never cut, never "not found"). A short link to a deep folder makes the resolved
// path longer than the guest's.
TEST_F(Fs, ResolvedPathsUpTo1023BytesFit) {
    // Three 250-byte folders make deep 753 bytes longer than save. A guest path through the short
    // link "deep" therefore resolves to many more bytes than it contains.
    std::string deep = save;
    for (int i = 0; i < 3; i++) {
        deep += "/" + std::string(250, (char)('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_EQ(symlink(deep.c_str(), (save + "/deep").c_str()), 0);
    for (size_t total : {1022u, 1023u, 1024u, 1025u}) {
        // Picks the name length so that the resolved path is exactly total bytes: deep, a slash,
        // then the name. The assert keeps the name within one component's 255 bytes.
        size_t name_length = total - deep.size() - 1;
        ASSERT_LE(name_length, 255u);
        std::string guest = "/vmr/save/deep/" + std::string(name_length, 'n');
        std::string expect = deep + "/" + std::string(name_length, 'n');
        ASSERT_EQ(expect.size(), total);
        // Totals of 1022 and 1023 resolve in full. Totals of 1024 and 1025 are refused with
        // ENAMETOOLONG, never cut short.
        if (total <= 1023)
            EXPECT_EQ(resolved(guest.c_str()), expect) << total;
        else
            EXPECT_EQ(resolved(guest.c_str()), "refused " + std::to_string(ENAMETOOLONG)) << total;
    }
}

// Every shim that takes a path, driven with paths outside the roots and with paths that lead
// out through planted links: none may touch the outside folder or create anything anywhere.
TEST_F(Fs, NothingOutsideTheRootsIsEverOpenedOrCreated) {
    // The outside, save and cwd folders are snapshotted before any shim runs and compared after
    // all of them have run.
    std::set<std::string> before, after, save_before, save_after, cwd_before, cwd_after;
    snapshot(outside, &before);
    snapshot(save, &save_before);
    snapshot(base + "/cwd", &cwd_before);
    // Refused whatever the call: outside, climbing out, or through a folder link leading out.
    const char *paths[] = {
        "/data/data/x",         "/vmr/save/../outside/secret.txt", "/vmr/save/out_link/secret.txt",
        "/vmr/save/out_link/n", "/vmr/save/out_link/..",           "/vmr/save/sub/rel_out/secret.txt",
        "/vmr/savegame",        "../outside/secret.txt",
    };
    // Refused where the call would follow the last component: links to folders outside, dangling
    // links.
    const char *followed[] = {"/vmr/save/dangling", "/vmr/save/out_link"};
    vmr_cpu *s = fresh_cpu();
    char buf[160];
    // Each call uses a fresh CPU, sets the path and up to two more arguments, runs the shim and
    // requires guest errno 2. It returns the raw first register for the caller to check.
    auto call = [&](const char *p, void (*shim)(vmr_cpu *, uint64_t), uint64_t a1, uint64_t a2 = 0) {
        s = fresh_cpu();
        s->x[0] = rt_addr(p);
        s->x[1] = a1;
        s->x[2] = a2;
        shim(s, 0);
        EXPECT_EQ(s->guest_errno, 2);
        return s->x[0];
    };
    std::vector<const char *> all(std::begin(paths), std::end(paths));
    all.insert(all.end(), std::begin(followed), std::end(followed));
    // Both lists are refused by the calls that follow the last component. These are fopen in three
    // modes, open with write-only, create and truncate (0x241 is 0x41 | 0x200) and with
    // read-write, truncate, stat, lstat (which follows like stat here), access and opendir.
    for (const char *p : all) {
        SCOPED_TRACE(p);
        EXPECT_EQ(call(p, imp_fopen, rt_addr("w")), 0u);
        EXPECT_EQ(call(p, imp_fopen, rt_addr("a+")), 0u);
        EXPECT_EQ(call(p, imp_fopen, rt_addr("r")), 0u);
        EXPECT_EQ((int64_t)call(p, imp_open, 0x241, 0644), -1);
        EXPECT_EQ((int64_t)call(p, imp_open, 0x2), -1);
        EXPECT_EQ((int64_t)call(p, imp_truncate, 0), -1);
        EXPECT_EQ((int64_t)call(p, imp_stat, rt_addr(buf)), -1);
        EXPECT_EQ((int64_t)call(p, imp_lstat, rt_addr(buf)), -1);
        EXPECT_EQ((int64_t)call(p, imp_access, 0), -1);
        EXPECT_EQ(call(p, imp_opendir, 0), 0u);
    }
    // Making a folder and renaming onto the save file use only the paths list. The followed
    // entries name links inside the save folder, and these calls would act on those links
    // themselves.
    for (const char *p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ((int64_t)call(p, imp_mkdir, 0755), -1);
        EXPECT_EQ((int64_t)call(p, imp_rename, rt_addr("/vmr/save/file.txt")), -1);
    }
    // Removing and renaming refuse paths outside; the links themselves may go, not their targets.
    for (const char *p : paths) {
        // Unlinking or removing each refused path fails with errno 2. Renaming the save file onto
        // a refused path must fail too, so file.txt stays where the snapshot expects it.
        for (auto shim : {imp_unlink, imp_rmdir}) {
            s = fresh_cpu();
            s->x[0] = rt_addr(p);
            shim(s, 0);
            EXPECT_EQ((int64_t)s->x[0], -1) << p;
            EXPECT_EQ(s->guest_errno, 2) << p;
        }
        s = fresh_cpu();
        s->x[0] = rt_addr("/vmr/save/file.txt");
        s->x[1] = rt_addr(p);
        imp_rename(s, 0);
        EXPECT_EQ((int64_t)s->x[0], -1) << p;
    }
    snapshot(outside, &after);
    snapshot(save, &save_after);
    snapshot(base + "/cwd", &cwd_after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(save_before, save_after);
    EXPECT_EQ(cwd_before, cwd_after);
    // Refused paths map to RT_NO_SUCH_PATH, so any call that had created something under that name
    // would be caught here.
    EXPECT_FALSE(os_exists(RT_NO_SUCH_PATH));

    // Unlinking a file link is allowed and removes only the link; the outside file keeps its
    // content.
    s = fresh_cpu();
    s->x[0] = rt_addr("/vmr/save/out_file_link");
    imp_unlink(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    EXPECT_EQ(slurp(outside + "/secret.txt"), "secret");
}

// ---- streams ----

TEST_F(Fs, FopenReadsWritesAndReportsHostErrors) {
    vmr_cpu *s = fresh_cpu();
    s->x[0] = rt_addr("/vmr/save/out.dat");
    s->x[1] = rt_addr("w");
    imp_fopen(s, 0);
    uint64_t f = s->x[0];
    ASSERT_NE(f, 0u);
    const char data[] = "abcdef";
    // Three items of two bytes each: fwrite returns the item count 3, while the stream moves six
    // bytes.
    s->x[0] = rt_addr(data), s->x[1] = 2, s->x[2] = 3, s->x[3] = f;
    imp_fwrite(s, 0);
    EXPECT_EQ(s->x[0], 3u);
    s->x[0] = f;
    imp_ftell(s, 0);
    EXPECT_EQ(s->x[0], 6u);
    s->x[0] = f;
    imp_fclose(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    EXPECT_EQ(slurp(save + "/out.dat"), "abcdef");

    s->x[0] = rt_addr("/vmr/save/out.dat");
    s->x[1] = rt_addr("rb");
    imp_fopen(s, 0);
    f = s->x[0];
    ASSERT_NE(f, 0u);
    // Seeking -2 from the end of the six-byte file leaves position 4. fgetc then returns "e" and
    // moves to 5.
    s->x[0] = f, s->x[1] = (uint64_t)-2, s->x[2] = SEEK_END;
    imp_fseek(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    s->x[0] = f;
    imp_fgetc(s, 0);
    EXPECT_EQ(ret_int(s), 'e');
    s->x[0] = 'Z', s->x[1] = f;
    // The pushed-back "Z" is read first, then the one byte left, "f". That makes two items of one
    // byte, and the end of the file is reached.
    imp_ungetc(s, 0);
    EXPECT_EQ(ret_int(s), 'Z');
    char got[8] = {};
    s->x[0] = rt_addr(got), s->x[1] = 1, s->x[2] = 8, s->x[3] = f;
    imp_fread(s, 0);
    EXPECT_EQ(s->x[0], 2u);
    EXPECT_STREQ(got, "Zf");
    s->x[0] = f;
    imp_feof(s, 0);
    EXPECT_NE(ret_int(s), 0);
    s->x[0] = f;
    imp_fclose(s, 0);

    // The APK is readable as an ordinary file, whatever follows its name.
    s->x[0] = rt_addr("/vmr/bundle.apk/assets/music.ogg");
    s->x[1] = rt_addr("r");
    imp_fopen(s, 0);
    f = s->x[0];
    ASSERT_NE(f, 0u);
    // The path below the APK opens the APK file itself, so the read returns its first six bytes.
    s->x[0] = rt_addr(got), s->x[1] = 1, s->x[2] = 6, s->x[3] = f;
    imp_fread(s, 0);
    EXPECT_EQ(std::string(got, 6), "PK-apk");
    s->x[0] = f;
    imp_fclose(s, 0);

    s = fresh_cpu();
    s->x[0] = rt_addr("/vmr/save/missing.dat");
    s->x[1] = rt_addr("r");
    imp_fopen(s, 0);
    EXPECT_EQ(s->x[0], 0u);
    EXPECT_EQ(s->guest_errno, 2);
    // Opening the folder for writing fails, and the host's error is passed on as the guest errno.
    s->x[0] = rt_addr("/vmr/save/sub");
    s->x[1] = rt_addr("w");
    imp_fopen(s, 0);
    EXPECT_EQ(s->x[0], 0u);
    EXPECT_EQ(s->guest_errno, 21); // is a directory
}

TEST_F(Fs, GuestStandardStreamsReachHostStreamsAndTheLog) {
    vmr_cpu *s = fresh_cpu();
    {
        fd_capture out(1);
        const char text[] = "raw bytes";
        // Guest FILE records lie 152 bytes apart in rt_sF. The second record is the guest's
        // standard output, and fwrite through it reaches host descriptor 1 as raw bytes.
        s->x[0] = rt_addr(text), s->x[1] = 1, s->x[2] = 9, s->x[3] = rt_addr(rt_sF + 152);
        imp_fwrite(s, 0);
        EXPECT_EQ(s->x[0], 9u);
        s->x[0] = '!', s->x[1] = rt_addr(rt_sF + 152 + 40); // anywhere inside the record
        imp_fputc(s, 0);
        EXPECT_EQ(out.text(), "raw bytes!");
    }
    fd_capture err(2);
    s->x[0] = rt_addr("to stderr");
    // The third record reaches host descriptor 2 in the same raw way.
    s->x[1] = 1, s->x[2] = 9, s->x[3] = rt_addr(rt_sF + 2 * 152);
    imp_fwrite(s, 0);
    // The write shim turns guest descriptors 1 and 2 into log lines on host stderr, tagged with
    // the guest descriptor and ended with a newline. Only the five counted bytes, "hello", are
    // taken.
    s->x[0] = 2, s->x[1] = rt_addr("hello\nworld"), s->x[2] = 5;
    imp_write(s, 0);
    EXPECT_EQ(s->x[0], 5u);
    // Guest descriptor 1 is logged as well, not written to host standard output.
    s->x[0] = 1, s->x[1] = rt_addr("second"), s->x[2] = 6;
    imp_write(s, 0);
    std::string text = err.text();
    EXPECT_NE(text.find("to stderr"), std::string::npos);
    EXPECT_NE(text.find("[guest fd 2] hello\n"), std::string::npos);
    EXPECT_NE(text.find("[guest fd 1] second\n"), std::string::npos);
}

TEST_F(Fs, VfprintfLogsStandardStreamsAndWritesFiles) {
    // Mirrors the AArch64 va_list: the stack pointer, the tops of the general and vector register
    // save areas, and negative offsets into those areas.
    struct {
        uint64_t stack, gr_top, vr_top;
        int32_t gr_offs, vr_offs;
    } va{};
    uint64_t gr[8] = {};
    // Places two arguments in the last two general register slots. A gr_offs of -16 makes the
    // first argument come from gr_top - 16, which is gr[6], and the next from gr[7]. A vr_offs of
    // 0 leaves no vector registers.
    auto valist = [&](uint64_t a, uint64_t b) {
        gr[6] = a, gr[7] = b;
        va.gr_top = rt_addr(gr + 8);
        va.gr_offs = -16;
        va.vr_offs = 0;
        va.stack = rt_addr(gr);
        return rt_addr(&va);
    };
    vmr_cpu *s = fresh_cpu();
    fd_capture err(2);
    // Printing to the guest stdout record is logged on host stderr as a "[guest stdout]" line. The
    // result 7 is the length of "n=42 ok".
    s->x[0] = rt_addr(rt_sF + 152), s->x[1] = rt_addr("n=%d %s"), s->x[2] = valist(42, rt_addr("ok"));
    imp_vfprintf(s, 0);
    EXPECT_EQ(ret_int(s), 7);
    s->x[0] = rt_addr(rt_sF + 2 * 152), s->x[1] = rt_addr("e%d"), s->x[2] = valist(7, 0);
    imp_vfprintf(s, 0);
    // vprintf takes the format and the va_list in the first two registers and also goes to the
    // stdout log; it returns 2 for "pq".
    s->x[0] = rt_addr("p%s"), s->x[1] = valist(rt_addr("q"), 0);
    imp_vprintf(s, 0);
    EXPECT_EQ(ret_int(s), 2);
    std::string text = err.text();
    EXPECT_NE(text.find("[guest stdout] n=42 ok\n"), std::string::npos);
    EXPECT_NE(text.find("[guest stderr] e7\n"), std::string::npos);
    EXPECT_NE(text.find("[guest stdout] pq\n"), std::string::npos);

    s->x[0] = rt_addr("/vmr/save/log.txt"), s->x[1] = rt_addr("w");
    imp_fopen(s, 0);
    uint64_t f = s->x[0];
    ASSERT_NE(f, 0u);
    // A 9000-byte argument plus "!" formats to 9001 bytes. The file receives only the first 8191,
    // all of them "x", with no "!".
    std::string big(9000, 'x');
    s->x[0] = f, s->x[1] = rt_addr("%s!"), s->x[2] = valist(rt_addr(big.c_str()), 0);
    imp_vfprintf(s, 0);
    EXPECT_EQ(ret_int(s), 9001); // the full length, though only 8191 bytes are written
    s->x[0] = f;
    imp_fclose(s, 0);
    EXPECT_EQ(slurp(save + "/log.txt"), big.substr(0, 8191));
}

// ---- descriptors ----

TEST_F(Fs, OpenTranslatesFlagsAndServesDirectoriesAndRandomness) {
    vmr_cpu *s = fresh_cpu();
    // Opens with mode 0777 and returns the guest result as an int. The CPU is replaced on every
    // call, so guest_errno afterwards belongs to this open.
    auto open_ = [&](const char *path, uint64_t flags) {
        s = fresh_cpu();
        s->x[0] = rt_addr(path), s->x[1] = flags, s->x[2] = 0777;
        imp_open(s, 0);
        return ret_int(s);
    };
    int fd = open_("/vmr/save/new.bin", 0x41 | 0x200); // write-only, create, truncate
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(stat((save + "/new.bin").c_str(), &st), 0);
    // The requested 0777 is not used; the file gets 0644 less the process umask. umask(umask(0))
    // reads the mask and puts it back.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~(unsigned)umask(umask(0)));
    // A descriptor the guest opens is a host descriptor marked close-on-exec.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    s->x[0] = fd, s->x[1] = rt_addr("12345"), s->x[2] = 5;
    imp_write(s, 0);
    EXPECT_EQ(s->x[0], 5u);
    // Seeking to 1 from the start returns the new offset, 1.
    s->x[0] = fd, s->x[1] = 1, s->x[2] = SEEK_SET;
    imp_lseek(s, 0);
    EXPECT_EQ(s->x[0], 1u);
    s->x[0] = fd;
    imp_close(s, 0);
    EXPECT_EQ(ret_int(s), 0);

    EXPECT_EQ(open_("/vmr/save/new.bin", 0x41 | 0x80), -1); // exclusive
    EXPECT_EQ(s->guest_errno, 17);
    // Append places "6" after the five bytes written earlier. The descriptor is closed with the
    // host close, since it is a host descriptor.
    fd = open_("/vmr/save/new.bin", 0x1 | 0x400); // append
    s->x[0] = fd, s->x[1] = rt_addr("6"), s->x[2] = 1;
    imp_write(s, 0);
    close(fd);
    EXPECT_EQ(slurp(save + "/new.bin"), "123456");
    fd = open_("/vmr/save/new.bin", 0x2 | 0x200); // read-write, truncate
    close(fd);
    EXPECT_EQ(slurp(save + "/new.bin"), "");
    EXPECT_EQ(open_("/vmr/save/none.bin", 0), -1);
    EXPECT_EQ(s->guest_errno, 2);

    // A directory opens as a harmless descriptor that reads nothing.
    fd = open_("/vmr/save", 0);
    ASSERT_GE(fd, 0);
    char buf[16];
    s->x[0] = fd, s->x[1] = rt_addr(buf), s->x[2] = sizeof buf;
    imp_read(s, 0);
    EXPECT_EQ(s->x[0], 0u);
    close(fd);

    // Both random device names give the same descriptor.
    int r1 = open_("/dev/urandom", 0);
    int r2 = open_("/dev/random", 0);
    ASSERT_GE(r1, 0);
    EXPECT_EQ(r1, r2);
    // Closing the descriptor reports success, yet the next open returns the same number, and reads
    // from it still work.
    s->x[0] = r1;
    imp_close(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    EXPECT_EQ(open_("/dev/urandom", 0), r1);
    uint8_t bytes[256] = {};
    s->x[0] = r1, s->x[1] = rt_addr(bytes), s->x[2] = sizeof bytes;
    imp_read(s, 0);
    EXPECT_EQ(s->x[0], sizeof bytes);
    // More than 64 distinct values among 256 bytes rules out a zero-filled or constant buffer
    // without demanding exact statistics.
    std::set<uint8_t> distinct(bytes, bytes + sizeof bytes);
    EXPECT_GT(distinct.size(), 64u);
}

TEST_F(Fs, ThreadsOpeningRandomAtOnceShareOneDescriptor) {
    int fds[8];
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
        // Eight threads open the two device names at once, each with a CPU on its own stack. Every
        // thread must get the same descriptor, so a first open made by two threads at once still
        // yields one descriptor.
        threads.emplace_back([&fds, i] {
            vmr_cpu s{};
            s.x[0] = rt_addr(i % 2 ? "/dev/random" : "/dev/urandom");
            imp_open(&s, 0);
            fds[i] = (int)s.x[0];
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_GE(fds[0], 0);
    for (int fd : fds)
        EXPECT_EQ(fd, fds[0]);
}

TEST_F(Fs, FcntlReportsUnlockedAndChangesNothing) {
    vmr_cpu *s = fresh_cpu();
    uint8_t lock[32];
    memset(lock, 0xAA, sizeof lock);
    // Command 5 on descriptor 3 with a record filled with 0xAA: the shim returns 0 and writes only
    // the first two bytes, 2 then 0, leaving byte 2 as it was.
    s->x[0] = 3, s->x[1] = 5, s->x[2] = rt_addr(lock);
    imp_fcntl(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    EXPECT_EQ(lock[0], 2);
    EXPECT_EQ(lock[1], 0);
    EXPECT_EQ(lock[2], 0xAA);
    // Command 2 with argument 1 also returns 0.
    s->x[1] = 2, s->x[2] = 1; // F_SETFD
    imp_fcntl(s, 0);
    EXPECT_EQ(ret_int(s), 0);
}

// ---- guest struct layouts, byte by byte ----

struct field {
    // A little-endian value of size bytes expected at offset within a record.
    size_t offset, size;
    uint64_t value;
};

// Checks the listed fields of a little-endian record and that every other byte is zero.
void expect_record(const uint8_t *rec, size_t size, std::initializer_list<field> fields) {
    // Marks every byte a field covers. After the field checks, every unmarked byte must be zero,
    // which catches padding or unlisted fields the shim left unwritten or filled in.
    std::vector<bool> listed(size, false);
    for (const field &f : fields) {
        uint64_t v = 0;
        // Copies into a zeroed 64-bit value, so a field of 2 or 4 bytes compares with its upper
        // bytes at zero.
        memcpy(&v, rec + f.offset, f.size);
        EXPECT_EQ(v, f.value) << "field at offset " << f.offset;
        for (size_t i = 0; i < f.size; i++)
            listed[f.offset + i] = true;
    }
    for (size_t i = 0; i < size; i++) {
        if (listed[i]) continue;
        EXPECT_EQ(rec[i], 0) << "byte " << i;
    }
}

TEST_F(Fs, StatWritesBionicsLayout) {
    std::string path = save + "/f513";
    // 513 bytes and mode 0600 give the size, the block count and the mode values that the expected
    // record can be checked against.
    put(path, std::string(513, 'z'));
    chmod(path.c_str(), 0600);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    uint8_t rec[160];
    // The buffer is 32 bytes larger than the 128-byte record and prefilled, so any write past the
    // record shows.
    memset(rec, 0xEE, sizeof rec);
    vmr_cpu *s = fresh_cpu();
    s->x[0] = rt_addr("/vmr/save/f513"), s->x[1] = rt_addr(rec);
    imp_stat(s, 0);
    ASSERT_EQ(ret_int(s), 0);
    // The mode is reported as a regular file with 0644 though the file is 0600. The block count is
    // 2, which is 513 bytes counted in 512-byte units and rounded up, and the block size is 4096.
    // Unlisted spans, such as bytes 24 to 47, must be zero.
    expect_record(rec, 128,
                  {{0, 8, (uint64_t)st.st_dev},
                   {8, 8, (uint64_t)st.st_ino},
                   {16, 4, (uint64_t)(S_IFREG | 0644)},
                   {20, 4, (uint64_t)st.st_nlink},
                   {48, 8, 513},
                   {56, 4, 4096},
                   {64, 8, 2},
                   {72, 8, (uint64_t)st.st_atime},
                   {88, 8, (uint64_t)st.st_mtime},
                   {104, 8, (uint64_t)st.st_ctime}});
    EXPECT_EQ(rec[128], 0xEE); // nothing past the record

    // lstat follows links like stat; fstat converts the same way.
    uint8_t rec2[128];
    // in_link leads to sub, so a folder mode in the result shows that lstat followed the link.
    s->x[0] = rt_addr("/vmr/save/in_link"), s->x[1] = rt_addr(rec2);
    imp_lstat(s, 0);
    ASSERT_EQ(ret_int(s), 0);
    uint32_t mode;
    memcpy(&mode, rec2 + 16, 4);
    EXPECT_TRUE(S_ISDIR(mode));
    int fd = ::open(path.c_str(), O_RDONLY);
    s->x[0] = fd, s->x[1] = rt_addr(rec2);
    imp_fstat(s, 0);
    close(fd);
    EXPECT_EQ(memcmp(rec, rec2, 72), 0); // the times may differ after the open

    s = fresh_cpu();
    s->x[0] = rt_addr("/vmr/save/none"), s->x[1] = rt_addr(rec2);
    imp_stat(s, 0);
    EXPECT_EQ(ret_int(s), -1);
    EXPECT_EQ(s->guest_errno, 2);
}

TEST_F(Fs, StatfsAlwaysReportsAFreeTerabyte) {
    uint8_t rec[120];
    memset(rec, 0xEE, sizeof rec);
    vmr_cpu *s = fresh_cpu();
    // The path lies outside every root, yet the call succeeds with fixed values: 4096-byte blocks
    // and 0x10000000 blocks in total, free and available, which is 2^28 × 2^12 = 2^40 bytes.
    s->x[0] = rt_addr("/nowhere"), s->x[1] = rt_addr(rec);
    imp_statfs(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    expect_record(rec, 120,
                  {{8, 8, 4096},
                   {16, 8, 0x10000000},
                   {24, 8, 0x10000000},
                   {32, 8, 0x10000000},
                   {40, 8, 0x100000},
                   {48, 8, 0x100000},
                   {64, 8, 255},
                   {72, 8, 4096}});
    EXPECT_EQ(rt_fs_outside_count(), 0); // the path is not even looked at
}

TEST_F(Fs, DirectoriesListInBionicsDirent) {
    // The folder gets a file, a subfolder, a link to that subfolder and a file whose name uses all
    // 255 bytes; rel_out is already there.
    put(save + "/sub/a.txt", "a");
    mkdir((save + "/sub/d").c_str(), 0755);
    symlink((save + "/sub/d").c_str(), (save + "/sub/dl").c_str());
    std::string longname(255, 'n');
    put(save + "/sub/" + longname, "");
    vmr_cpu *s = fresh_cpu();
    s->x[0] = rt_addr("/vmr/save/sub");
    imp_opendir(s, 0);
    uint64_t dir = s->x[0];
    ASSERT_NE(dir, 0u);
    std::map<std::string, int> types;
    for (;;) {
        s->x[0] = dir;
        imp_readdir(s, 0);
        if (!s->x[0]) break;
        // Each entry is a 280-byte record: two 8-byte zero fields, the record length at byte 16,
        // the type at byte 18 and the name from byte 19, with zeros to the end.
        const uint8_t *e = rt_ptr<const uint8_t>(s->x[0]);
        uint16_t reclen;
        memcpy(&reclen, e + 16, 2);
        EXPECT_EQ(reclen, 280);
        std::string name = (const char *)e + 19;
        uint64_t ino_off[2];
        memcpy(ino_off, e, 16);
        EXPECT_EQ(ino_off[0] | ino_off[1], 0u);
        // For the 255-byte name the name ends at byte 273, so the zeros run from byte 274 to byte
        // 279.
        for (size_t i = 19 + name.size(); i < 280; i++)
            ASSERT_EQ(e[i], 0) << name << " byte " << i;
        types[name] = e[18];
    }
    // Type 4 is given to folders, including . and .., and type 8 to every other entry here, links
    // to folders included.
    EXPECT_EQ(types["a.txt"], 8);
    EXPECT_EQ(types["d"], 4);
    EXPECT_EQ(types["dl"], 8); // a link, even to a folder
    EXPECT_EQ(types["rel_out"], 8);
    EXPECT_EQ(types[longname], 8);
    EXPECT_EQ(types["."], 4);
    EXPECT_EQ(types[".."], 4);
    s->x[0] = dir;
    imp_closedir(s, 0);
    EXPECT_EQ(ret_int(s), 0);

    // readdir_r copies up to the end of the name and stores 0 at the end.
    s->x[0] = rt_addr("/vmr/save/sub/d");
    imp_opendir(s, 0);
    dir = s->x[0];
    // The 0xEE fill shows that readdir_r copies 19 header bytes plus 256 name bytes, 275 in all,
    // and leaves byte 275 alone.
    uint8_t entry[280];
    memset(entry, 0xEE, sizeof entry);
    uint64_t result = 1;
    int seen = 0;
    // result starts non-null, is set to the entry on each success, and becomes 0 at the end. The
    // empty folder d yields only . and .., which makes two entries.
    for (;;) {
        s->x[0] = dir, s->x[1] = rt_addr(entry), s->x[2] = rt_addr(&result);
        imp_readdir_r(s, 0);
        EXPECT_EQ(ret_int(s), 0);
        if (!result) break;
        EXPECT_EQ(result, rt_addr(entry));
        EXPECT_EQ(entry[275], 0xEE);
        seen++;
    }
    EXPECT_EQ(seen, 2);
    s->x[0] = dir;
    imp_closedir(s, 0);

    s = fresh_cpu();
    s->x[0] = rt_addr("/vmr/save/file.txt"); // the host says "not a directory"
    imp_opendir(s, 0);
    EXPECT_EQ(s->x[0], 0u);
    EXPECT_EQ(s->guest_errno, 2);
}

TEST_F(Fs, PathShimsActOnTheSaveFolder) {
    vmr_cpu *s = fresh_cpu();
    // Runs a shim on a fresh CPU with a path and one more argument, and returns its int result.
    auto call = [&](void (*shim)(vmr_cpu *, uint64_t), const char *a, uint64_t b = 0) {
        s = fresh_cpu();
        s->x[0] = rt_addr(a), s->x[1] = b;
        shim(s, 0);
        return ret_int(s);
    };
    // The folder is created with 0755 less the umask, not with the 0700 asked for; a second mkdir
    // of the same name fails with errno 17.
    EXPECT_EQ(call(imp_mkdir, "/vmr/save/made", 0700), 0);
    struct stat st;
    ASSERT_EQ(stat((save + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~(unsigned)umask(umask(0)));
    EXPECT_EQ(call(imp_mkdir, "/vmr/save/made", 0700), -1);
    EXPECT_EQ(s->guest_errno, 17);
    EXPECT_EQ(call(imp_rename, "/vmr/save/file.txt", rt_addr("/vmr/save/made/moved.txt")), 0);
    EXPECT_EQ(slurp(save + "/made/moved.txt"), "hello");
    // Asking for all three access bits at once still succeeds on the moved file, while the old
    // name fails.
    EXPECT_EQ(call(imp_access, "/vmr/save/made/moved.txt", 4 | 2 | 1), 0);
    EXPECT_EQ(call(imp_access, "/vmr/save/file.txt", 0), -1);
    // Truncating to 2 keeps "he" of "hello".
    EXPECT_EQ(call(imp_truncate, "/vmr/save/made/moved.txt", 2), 0);
    EXPECT_EQ(slurp(save + "/made/moved.txt"), "he");
    EXPECT_EQ(call(imp_truncate, "/vmr/save/none", 2), -1);
    EXPECT_EQ(s->guest_errno, 2);
    EXPECT_EQ(call(imp_rmdir, "/vmr/save/made"), -1);
    EXPECT_EQ(s->guest_errno, 39); // not empty
    EXPECT_EQ(call(imp_unlink, "/vmr/save/made/moved.txt"), 0);
    EXPECT_EQ(call(imp_rmdir, "/vmr/save/made"), 0);
    EXPECT_FALSE(os_exists((save + "/made").c_str()));

    // link is refused with errno 1 even though /vmr/save/a does not exist, so the missing source
    // is never reported; symlink is refused the same way.
    EXPECT_EQ(call(imp_link, "/vmr/save/a", rt_addr("/vmr/save/b")), -1);
    EXPECT_EQ(s->guest_errno, 1);
    EXPECT_EQ(call(imp_symlink, "/etc", rt_addr("/vmr/save/etc")), -1);
    EXPECT_EQ(s->guest_errno, 1);
    // readlink fails with errno 22 even on a real link.
    EXPECT_EQ(call(imp_readlink, "/vmr/save/in_link"), -1);
    EXPECT_EQ(s->guest_errno, 22);
    // umask ignores the 077 it is given and returns 18, which is octal 022.
    EXPECT_EQ(call(imp_umask, "", 077), 18);

    char cwd[16];
    memset(cwd, 'x', sizeof cwd);
    s = fresh_cpu();
    // A buffer of 8 bytes is one short for "/vmr/cwd" and its terminator, so getcwd returns null
    // with errno 34. A buffer of 9 fits exactly, and the buffer's own address is returned.
    s->x[0] = rt_addr(cwd), s->x[1] = 8;
    imp_getcwd(s, 0);
    EXPECT_EQ(s->x[0], 0u);
    EXPECT_EQ(s->guest_errno, 34);
    s->x[0] = rt_addr(cwd), s->x[1] = 9;
    imp_getcwd(s, 0);
    EXPECT_EQ(s->x[0], rt_addr(cwd));
    EXPECT_STREQ(cwd, "/vmr/cwd");
}

// ---- clocks, calendar, sleeping ----

TEST(Time, ClocksAgreeWithTheHost) {
    vmr_cpu *s = fresh_cpu();
    imp_gettimeofday(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    int64_t tv[2] = {-1, -1};
    // Fifty calls check that the microseconds stay within 0 to 999999 every time.
    for (int i = 0; i < 50; i++) {
        s->x[0] = rt_addr(tv);
        imp_gettimeofday(s, 0);
        EXPECT_GE(tv[1], 0);
        EXPECT_LE(tv[1], 999999);
    }
    int64_t host = ::time(nullptr);
    EXPECT_LE(std::llabs(tv[0] - host), 2);
    // time with a null pointer returns the seconds. Given a pointer, it also stores them there,
    // and the stored value must equal the returned one.
    s->x[0] = 0;
    imp_time(s, 0);
    EXPECT_LE(std::llabs((int64_t)s->x[0] - host), 2);
    int64_t stored = 0;
    s->x[0] = rt_addr(&stored);
    imp_time(s, 0);
    EXPECT_EQ((int64_t)s->x[0], stored);

    // A zero request sleeps no time and sets the remainder from 7 to 0.
    int64_t req[2] = {0, 0}, rem[2] = {7, 7};
    s->x[0] = rt_addr(req), s->x[1] = rt_addr(rem);
    imp_nanosleep(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    EXPECT_EQ(rem[0], 0);
    EXPECT_EQ(rem[1], 0);
    int64_t negative[2] = {-5, 0};
    s->x[0] = rt_addr(negative), s->x[1] = 0;
    imp_nanosleep(s, 0); // returns at once instead of sleeping for ages
    EXPECT_EQ(ret_int(s), 0);
}

TEST(Time, CalendarWritesBionicsTmSayingUtc) {
    // EST5EDT makes the host's local time differ from UTC, so gmtime and localtime results can be
    // told apart. The zone is unset at the end.
    setenv("TZ", "EST5EDT", 1);
    tzset();
    int64_t t = 946684800 + 12 * 3600; // 2000-01-01 12:00 UTC
    uint8_t rec[64];
    memset(rec, 0xEE, sizeof rec);
    vmr_cpu *s = fresh_cpu();
    s->x[0] = rt_addr(&t), s->x[1] = rt_addr(rec);
    imp_gmtime_r(s, 0);
    EXPECT_EQ(s->x[0], rt_addr(rec));
    uint64_t zone;
    memcpy(&zone, rec + 48, 8);
    ASSERT_NE(zone, 0u);
    EXPECT_STREQ(rt_ptr<const char>(zone), "UTC");
    // Seconds 0, minutes 0, hour 12, day 1, month 0, year 100 (2000 - 1900), weekday 6 for a
    // Saturday, day of year 0 and no daylight saving.
    int32_t want[9] = {0, 0, 12, 1, 0, 100, 6, 0, 0};
    for (int i = 0; i < 9; i++) {
        int32_t v;
        memcpy(&v, rec + 4 * i, 4);
        EXPECT_EQ(v, want[i]) << "field " << i;
    }
    uint32_t pad;
    memcpy(&pad, rec + 36, 4);
    EXPECT_EQ(pad, 0xEEEEEEEEu); // padding is not written
    int64_t gmtoff;
    memcpy(&gmtoff, rec + 40, 8);
    EXPECT_EQ(gmtoff, 0);
    // The record is 56 bytes, so byte 56 keeps its fill.
    EXPECT_EQ(rec[56], 0xEE);

    // Local time follows the host's zone but still claims UTC with offset 0.
    s->x[0] = rt_addr(&t), s->x[1] = rt_addr(rec);
    // For noon UTC the host's zone gives a different hour, yet the zone field still names UTC with
    // offset 0.
    imp_localtime_r(s, 0);
    struct tm host;
    time_t ht = (time_t)t;
    localtime_r(&ht, &host);
    int32_t hour;
    memcpy(&hour, rec + 8, 4);
    EXPECT_EQ(hour, host.tm_hour);
    memcpy(&gmtoff, rec + 40, 8);
    memcpy(&zone, rec + 48, 8);
    EXPECT_EQ(gmtoff, 0);
    EXPECT_STREQ(rt_ptr<const char>(zone), "UTC");

    char buf[32];
    int64_t midnight = 946684800;
    s->x[0] = rt_addr(&midnight), s->x[1] = rt_addr(rec);
    imp_gmtime_r(s, 0);
    // strftime writes 10 characters and a terminator into the 32-byte buffer, and returns 10.
    s->x[0] = rt_addr(buf), s->x[1] = sizeof buf, s->x[2] = rt_addr("%Y-%m-%d"), s->x[3] = rt_addr(rec);
    imp_strftime(s, 0);
    EXPECT_EQ(s->x[0], 10u);
    EXPECT_STREQ(buf, "2000-01-01");
    unsetenv("TZ");
    tzset();
}

TEST(Time, LocaltimeKeepsOneRecordPerThread) {
    int64_t t = 0;
    // Calls localtime on a CPU held on the stack and returns the guest address of the record it
    // filled.
    auto record = [&] {
        vmr_cpu s{};
        s.x[0] = rt_addr(&t);
        imp_localtime(&s, 0);
        return s.x[0];
    };
    // Two calls on one thread get the same record, while another thread gets a record of its own.
    uint64_t a = record(), again = record(), b = 0;
    std::thread other([&] { b = record(); });
    other.join();
    EXPECT_EQ(a, again);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
}

// ---- memory mapping ----

TEST_F(Fs, MmapCopiesTheFileIntoAPrivateMapping) {
    // Byte i is i*7+1, so the content depends on position and a copy from the wrong offset fails
    // the comparison.
    std::string data(10000, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + 1);
    put(save + "/blob", data);
    int fd = ::open((save + "/blob").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The descriptor's position is moved to 123 to check that mapping leaves it there.
    lseek(fd, 123, SEEK_SET);
    vmr_cpu *s = fresh_cpu();
    // Maps 8192 bytes from offset 4096 of a 10000-byte file. 5904 bytes come from the file, and
    // the remaining 2288 must be zero.
    s->x[0] = 0x1000, s->x[1] = 8192, s->x[2] = 1 /* read only */, s->x[3] = 0x2 /* private */;
    s->x[4] = (uint64_t)fd, s->x[5] = 4096;
    imp_mmap(s, 0);
    uint8_t *map = rt_ptr<uint8_t>(s->x[0]);
    ASSERT_NE(s->x[0], ~(uint64_t)0);
    EXPECT_EQ(memcmp(map, data.data() + 4096, 10000 - 4096), 0);
    for (size_t i = 10000 - 4096; i < 8192; i++)
        ASSERT_EQ(map[i], 0) << i;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 123);
    map[0] ^= 0xFF; // writable whatever was asked, and a copy
    EXPECT_EQ(slurp(save + "/blob"), data);
    s->x[0] = rt_addr(map), s->x[1] = 8192;
    imp_munmap(s, 0);
    EXPECT_EQ(ret_int(s), 0);

    // The anonymous flag ignores the descriptor.
    s->x[0] = 0, s->x[1] = 4096, s->x[2] = 3, s->x[3] = 0x22, s->x[4] = (uint64_t)fd, s->x[5] = 0;
    imp_mmap(s, 0);
    // The new anonymous mapping reads zero and is released with the host munmap, through the host
    // pointer that rt_ptr returned.
    map = rt_ptr<uint8_t>(s->x[0]);
    EXPECT_EQ(map[0], 0);
    munmap(map, 4096);
    close(fd);

    s = fresh_cpu();
    // An anonymous mapping of length 0 fails, returning the all-ones address with errno 12.
    s->x[0] = 0, s->x[1] = 0, s->x[3] = 0x22, s->x[4] = (uint64_t)-1;
    imp_mmap(s, 0);
    EXPECT_EQ(s->x[0], ~(uint64_t)0);
    EXPECT_EQ(s->guest_errno, 12);

    fd_capture err(2);
    s->x[0] = 0x1001, s->x[1] = 4096; // not page aligned: the host refuses
    imp_munmap(s, 0);
    // munmap still returns 0 and logs that it ignored the request.
    EXPECT_EQ(ret_int(s), 0);
    EXPECT_NE(err.text().find("munmap(0x1001) of a partial mapping ignored"), std::string::npos);
}

// ---- the simulated dynamic loader ----

uint64_t g_callback_args[3];
int g_callback_calls;
// The guest callback for dl_iterate_phdr. It records the three argument registers, counts its
// calls and returns -77, which the caller must pass back.
void phdr_callback(vmr_cpu *s, uint64_t) {
    memcpy(g_callback_args, s->x, sizeof g_callback_args);
    g_callback_calls++;
    s->x[0] = (uint64_t)-77;
}

TEST(Dl, DlopenDlsymDlerror) {
    vmr_cpu *s = fresh_cpu();
    fd_capture err(2);
    // dlopen returns the same handle, 4096, for a named library and for NULL, and logs each call.
    s->x[0] = rt_addr("libc.so"), s->x[1] = 2;
    imp_dlopen(s, 0);
    EXPECT_EQ(s->x[0], 4096u);
    s->x[0] = 0;
    imp_dlopen(s, 0);
    EXPECT_EQ(s->x[0], 4096u);
    // dlsym finds an imported function at its import address. An unknown name yields 0 and a log
    // line, yet dlerror still returns 0.
    s->x[0] = 4096, s->x[1] = rt_addr("malloc");
    imp_dlsym(s, 0);
    EXPECT_EQ(s->x[0], rt_import_addr("malloc"));
    EXPECT_NE(s->x[0], 0u);
    s->x[0] = 4096, s->x[1] = rt_addr("no_such_function");
    imp_dlsym(s, 0);
    EXPECT_EQ(s->x[0], 0u);
    imp_dlerror(s, 0);
    EXPECT_EQ(s->x[0], 0u);
    s->x[0] = 4096;
    imp_dlclose(s, 0);
    EXPECT_EQ(ret_int(s), 0);
    std::string text = err.text();
    EXPECT_NE(text.find("dlopen(libc.so)\n"), std::string::npos);
    EXPECT_NE(text.find("dlopen(NULL)\n"), std::string::npos);
    EXPECT_NE(text.find("dlsym(no_such_function) -> 0\n"), std::string::npos);
}

TEST(Dl, IteratePhdrReportsTheGameImageToAGuestCallback) {
    // A made-up image: the ELF magic, the program header offset 64 at byte 32 and the count 7 at
    // byte 56, with the rest zero.
    alignas(16) static uint8_t image[4096];
    uint64_t phoff = 64;
    uint16_t phnum = 7;
    memcpy(image,
           "\x7f"
           "ELF",
           4);
    memcpy(image + 32, &phoff, 8);
    memcpy(image + 56, &phnum, 2);
    // The global image is swapped in for the call and restored right after it, so no later test
    // sees the made-up image.
    rt_image saved = rt_img;
    rt_img.base = image;
    rt_img.size = sizeof image;
    // The thunk gives the host function a guest address that can be passed as the callback.
    uint64_t callback = rt_thunk(phdr_callback, "test callback");
    vmr_cpu *s = fresh_cpu();
    // x30 is set so the test can check that the link register survives the callback.
    s->x[0] = callback, s->x[1] = 0xDA7A;
    s->x[30] = 0x1234;
    imp_dl_iterate_phdr(s, 0);
    rt_img = saved;
    EXPECT_EQ(ret_int(s), -77);
    EXPECT_EQ(s->x[30], 0x1234u);
    EXPECT_EQ(g_callback_calls, 1);
    // The arguments are the info record, its size 64, and the data pointer, passed through
    // unchanged.
    EXPECT_EQ(g_callback_args[1], 64u);
    EXPECT_EQ(g_callback_args[2], 0xDA7Au);
    const uint8_t *info = rt_ptr<const uint8_t>(g_callback_args[0]);
    uint64_t name;
    memcpy(&name, info + 8, 8);
    EXPECT_STREQ(rt_ptr<const char>(name), "libOrinGame.so");
    // The info record holds the image base, a name pointer, the program headers at base + 64 and
    // their count 7 as a 2-byte field; every other byte of the 64 is zero.
    expect_record(info, 64, {{0, 8, rt_addr(image)}, {8, 8, name}, {16, 8, rt_addr(image) + 64}, {24, 2, 7}});
}

// ---- translated AArch64 programs ----

#ifdef LIBCSYS_GUEST_MODULE
std::string command_output(const std::string &cmd) { return shell_run(cmd).output; }

// Each program writes <name>.out in the run folder, and the test reads those files back.
const char *const kGuestPrograms[] = {"files", "loader", "sorting", "calendar_math"};

// Runs every guest program over a save folder and an APK of its own.
int run_guest(const std::string &dir, const std::string &apk, const std::string &save) {
    // The callback given to run_guest_programs points the runtime log at run.log in the run folder
    // and sets the APK and save roots.
    return run_guest_programs(LIBCSYS_GUEST_MODULE, LIBCSYS_GUEST_LIB, dir, kGuestPrograms,
                              std::size(kGuestPrograms), "", [&] {
                                  rt_log_set_path((dir + "/run.log").c_str());
                                  rt_fs_init(apk.c_str(), save.c_str());
                              });
}

TEST(Translated, GuestProgramsRunAgainstTheVirtualFilesystemLoaderAndClocks) {
    // The translator's log must report no unhandled instructions.
    EXPECT_NE(slurp(LIBCSYS_GUEST_LOG).find("vmr-translate: 0 unhandled instructions"), std::string::npos);
    char tmpl[] = "/tmp/vmr_guest_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, save = dir + "/save", apk = dir + "/game.apk";
    mkdir(save.c_str(), 0755);
    // The APK starts with "PK\3\4" and totals 10000 bytes, the size the files program reports.
    std::string apk_bytes = std::string("PK\3\4", 4) + std::string(9996, 'z');
    ASSERT_TRUE(os_write_file(apk.c_str(), apk_bytes.data(), apk_bytes.size()));

    int status = run_guest(dir, apk, save);
    // When the run fails, the exit status and the run log are printed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "guest run stopped with " << status << "\n"
                                                               << slurp(dir + "/run.log");
    // mode = 33188 is S_IFREG | 0644 in decimal, the same mode the stat test expects. blocks = 1
    // is 11 bytes counted in 512-byte units and rounded up.
    EXPECT_EQ(
        slurp(dir + "/files.out"),
        "mkdir = 0\nfopen w = 1\nfwrite = 11\nfclose = 0\nfseek = 0\nfread = 5\nworld\nftell = 11\n"
        "fgetc at end = -1\nstat = 0\nsize = 11\nmode = 33188\nblocks = 1\nblksize = 4096\n"
        "open create = 1\nwrite = 3\nclose = 0\nlseek = 1\nread = 2\nyz\nrename = 0\naccess renamed = 0\n"
        "access old name -> -1 errno 2\nclosedir = 0\n. type 4\n.. type 4\nb.bin type 8\nc.txt type 8\n"
        "rmdir not empty -> -1 errno 39\nunlink = 0\nrmdir = 0\nopen outside -> -1 errno 2\n"
        "fopen climbing out -> 0 errno 2\nmkdir outside -> -1 errno 2\napk fread = 4\napk signature = 1\n"
        "apk size = 10000\nmmap apk = 1\nposition kept = 2\nmunmap = 0\n");
    // The expected rand line is rebuilt here: four steps of a 64-bit multiply-add starting from
    // state 1, each step keeping the top 31 bits.
    std::string rands;
    uint64_t state = 1;
    for (int i = 0; i < 4; i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        rands += " " + std::to_string(state >> 33);
    }
    EXPECT_EQ(slurp(dir + "/loader.out"),
              "info size = 64\ndata passed = 1\nname libOrinGame.so\nloadable segments = 1\n"
              "self in a loadable segment = 1\ndl_iterate_phdr = 123\ncallback calls = 1\ndlopen = 4096\n"
              "dlsym malloc is the import = 1\ndlsym of an own export = 1\ndlsym unknown = 0\ndlerror = 0\n"
              "dlclose = 0\ntime stored = 1\ntime recent = 1\ngettimeofday = 0\nusec in range = 1\n"
              "clocks agree = 1\nrand:" +
                  rands + "\n");
    // When the comparator runs for 0 and 1 elements, the call count must stay zero.
    std::string sorting = slurp(dir + "/sorting.out");
    EXPECT_EQ(sorting,
              "ints: -1000000 -100 -3 0 0 1 2 3 4 5 6 7 7 8 42 99 1000000\ncalls for 0 and 1 elements = 0\n"
              "pairs: ten seven three zero minus two\nwords: apple apricot banana cherry fig pear\n"
              "nested: 1 2 3 7 8 9\n");
    std::string calendar = slurp(dir + "/calendar_math.out");
    // The day of year is printed counting from 1: 001 for 1 January, and 060 for 29 February 2024,
    // which is 31 + 29.
    EXPECT_NE(calendar.find("2000-01-01 13:14:15 001 Sat Jan\n"), std::string::npos) << calendar;
    EXPECT_NE(calendar.find("2024-02-29 23:59:59 060 Thu Feb\n"), std::string::npos) << calendar;
#ifdef LIBCSYS_GUEST_ORACLE
    // The portable programs print the same under qemu with glibc.
    for (const char *name : {"sorting", "calendar_math"}) {
        // Runs the oracle build under qemu and requires the same output, byte for byte.
        std::string want =
            command_output(std::string(LIBCSYS_QEMU) + " " + LIBCSYS_GUEST_ORACLE + " " + name);
        EXPECT_FALSE(want.empty()) << name;
        EXPECT_EQ(slurp(dir + "/" + name + ".out"), want) << name;
    }
#endif
    // The programs cleaned up after themselves, and nothing appeared beside the save folder.
    std::set<std::string> left;
    // Everything the programs made in the save folder must be gone, nothing may appear beside it,
    // and the APK must be unchanged.
    snapshot(save, &left);
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(os_exists((dir + "/escape.txt").c_str()));
    EXPECT_EQ(slurp(apk), apk_bytes);
    os_remove_tree(dir.c_str());
}
#endif

} // namespace
