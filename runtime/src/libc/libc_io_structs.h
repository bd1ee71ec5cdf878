// The guest-visible records of the file, time and loader shims, in bionic's arm64 layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// A declaration alone is enough for the pointer parameter below, so this header does not pull in
// the host's stat headers.
struct stat;

// Matches the guest's 128-byte record byte for byte, and the assertions below hold the offsets the
// guest reads; the pad and unused fields only keep their places.
struct rt_guest_stat {
    uint64_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_rdev;
    uint64_t pad1;
    int64_t st_size;
    int32_t st_blksize;
    int32_t pad2;
    int64_t st_blocks;
    // Each time is a seconds and nanoseconds pair, so the next time begins 16 bytes later, at 88
    // and then 104.
    int64_t st_atim_sec, st_atim_nsec;
    int64_t st_mtim_sec, st_mtim_nsec;
    int64_t st_ctim_sec, st_ctim_nsec;
    uint32_t unused4, unused5;
};
static_assert(offsetof(rt_guest_stat, st_ino) == 8);
static_assert(offsetof(rt_guest_stat, st_mode) == 16);
static_assert(offsetof(rt_guest_stat, st_nlink) == 20);
static_assert(offsetof(rt_guest_stat, st_rdev) == 32);
static_assert(offsetof(rt_guest_stat, st_size) == 48);
static_assert(offsetof(rt_guest_stat, st_blksize) == 56);
static_assert(offsetof(rt_guest_stat, st_blocks) == 64);
static_assert(offsetof(rt_guest_stat, st_atim_sec) == 72);
static_assert(offsetof(rt_guest_stat, st_mtim_sec) == 88);
static_assert(offsetof(rt_guest_stat, st_ctim_sec) == 104);
static_assert(sizeof(rt_guest_stat) == 128);

// The two 32-bit fsid words fill exactly the 8 bytes from 56 to 64, so the 64-bit fields after
// them stay aligned.
struct rt_guest_statfs {
    uint64_t f_type, f_bsize, f_blocks, f_bfree, f_bavail, f_files, f_ffree;
    int32_t f_fsid[2];
    uint64_t f_namelen, f_frsize, f_flags;
    uint64_t f_spare[4];
};
static_assert(offsetof(rt_guest_statfs, f_fsid) == 56);
static_assert(offsetof(rt_guest_statfs, f_namelen) == 64);
static_assert(offsetof(rt_guest_statfs, f_flags) == 80);
static_assert(sizeof(rt_guest_statfs) == 120);

// d_name starts at the odd offset 19, and 19 + 256 = 275 is padded up to the 8-byte alignment of
// d_ino, giving 280.
struct rt_guest_dirent {
    uint64_t d_ino;
    int64_t d_off;
    uint16_t d_reclen;
    uint8_t d_type;
    char d_name[256];
};
static_assert(offsetof(rt_guest_dirent, d_reclen) == 16);
static_assert(offsetof(rt_guest_dirent, d_type) == 18);
static_assert(offsetof(rt_guest_dirent, d_name) == 19);
static_assert(sizeof(rt_guest_dirent) == 280);

// Nine 32-bit fields take 36 bytes, and four bytes of padding bring the offset to 40 before
// tm_gmtoff.
struct rt_guest_tm {
    int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
    int64_t tm_gmtoff;
    uint64_t tm_zone; // guest pointer
};
static_assert(offsetof(rt_guest_tm, tm_isdst) == 32);
static_assert(offsetof(rt_guest_tm, tm_gmtoff) == 40);
static_assert(offsetof(rt_guest_tm, tm_zone) == 48);
static_assert(sizeof(rt_guest_tm) == 56);

// Six padding bytes follow the 16-bit dlpi_phnum at 24, so dlpi_adds starts at 32; the name and
// phdr fields hold guest addresses.
struct rt_guest_phdr_info {
    uint64_t dlpi_addr;
    uint64_t dlpi_name;
    uint64_t dlpi_phdr;
    uint16_t dlpi_phnum;
    uint64_t dlpi_adds, dlpi_subs, dlpi_tls_modid, dlpi_tls_data;
};
static_assert(offsetof(rt_guest_phdr_info, dlpi_phnum) == 24);
static_assert(offsetof(rt_guest_phdr_info, dlpi_adds) == 32);
static_assert(sizeof(rt_guest_phdr_info) == 64);

void rt_guest_stat_from_host(rt_guest_stat *out, const struct stat *st);
void rt_guest_statfs_fill(rt_guest_statfs *out);
