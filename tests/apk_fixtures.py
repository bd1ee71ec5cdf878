"""Writes the APK reader's test archives into the folder given as the only argument.

Good archives come from Python's zipfile; the bad ones are written field by field, so that a
test can make the archive claim whatever it likes.
"""
import os
import struct
import sys
import zipfile


def data_of(name):
    return b"data of " + name.encode()


def write_zip(path, entries, comment=b"", count=None, dir_offset=None, dir_size=None):
    """entries: dicts with name, data and optional method, local_extra, central_extra, offset,
    size, sig, name_len (each overriding what the central record claims)."""
    out = bytearray()
    offsets = []
    for e in entries:
        offsets.append(len(out))
        name = e["name"].encode()
        extra = e.get("local_extra", b"")
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, e.get("method", 0), 0, 0, 0,
                           len(e["data"]), len(e["data"]), len(name), len(extra))
        out += name + extra + e["data"]
    start = len(out)
    for e, off in zip(entries, offsets):
        name = e["name"].encode()
        extra = e.get("central_extra", b"")
        out += struct.pack("<IHHHHHHIIIHHHHHII", e.get("sig", 0x02014B50), 20, 10, 0, e.get("method", 0), 0, 0, 0,
                           e.get("size", len(e["data"])), len(e["data"]), e.get("name_len", len(name)),
                           len(extra), 0, 0, 0, 0, e.get("offset", off))
        out += name + extra
    size = len(out) - start
    n = len(entries) if count is None else count
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, size if dir_size is None else dir_size,
                       start if dir_offset is None else dir_offset, len(comment))
    out += comment
    with open(path, "wb") as f:
        f.write(out)


def entry(name, **kw):
    return dict(name=name, data=data_of(name), **kw)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    j = lambda name: os.path.join(folder, name)

    # What Python's zipfile makes: stored media, one deflated text, the longest comment.
    with zipfile.ZipFile(j("zipfile.apk"), "w") as z:
        z.writestr(zipfile.ZipInfo("assets/hello.txt"), data_of("assets/hello.txt"))
        z.writestr(zipfile.ZipInfo("assets/empty.bin"), b"")
        z.writestr(zipfile.ZipInfo("res/raw/sound.ogg"), bytes(range(256)) * 4)
        z.writestr("assets/deflated.txt", b"compress me " * 100, compress_type=zipfile.ZIP_DEFLATED)
        z.comment = b"c" * 65535
    with zipfile.ZipFile(j("second.apk"), "w") as z:
        z.writestr(zipfile.ZipInfo("only.txt"), data_of("only.txt"))

    # Alignment padding in the local header only, as Android's packaging tools add it.
    write_zip(j("aligned.apk"), [entry("a.ogg", local_extra=b"\0\0\0"), entry("b.ogg", central_extra=b"\0" * 9)])
    # Two names sharing one local header; and an entry whose claimed data runs over the directory.
    shared = entry("first")
    write_zip(j("overlap.apk"), [shared, entry("second", offset=0, size=len(data_of("first"))),
                                 entry("long", size=len(data_of("long")) + 60)])
    write_zip(j("dir_past_end.apk"), [entry("x")], dir_offset=1 << 20)
    write_zip(j("dir_size_past_end.apk"), [entry("x")], dir_size=0xFFFFFFF0)
    write_zip(j("local_past_end.apk"), [entry("x", offset=0x7FFFFFF0), entry("y")])
    write_zip(j("size_past_end.apk"), [entry("x", size=0xFFFFFFFF), entry("y")])
    write_zip(j("count_too_big.apk"), [entry("x"), entry("y")], count=500)
    write_zip(j("count_too_small.apk"), [entry("x"), entry("y")], count=1)
    write_zip(j("name_past_dir.apk"), [entry("x"), entry("y", name_len=0xFFFF)])
    write_zip(j("bad_signature.apk"), [entry("x"), entry("y", sig=0x12345678)])
    write_zip(j("stored_method_8.apk"), [entry("x", method=8)])
    write_zip(j("empty.apk"), [])
    with open(j("not_zip.apk"), "wb") as f:
        f.write(b"this is not an archive at all, just text that is long enough" * 2)
    with open(j("tiny.apk"), "wb") as f:
        f.write(b"PK\5\6")


if __name__ == "__main__":
    main(sys.argv[1])
