"""Installs the game from the user's APK into the game folder.

    python3 -I -B -u install_game.py APK --game DIR --toolchain DIR --sdk DIR

Takes the AArch64 game library out of the APK, checks it, translates it into C with
vmr-translate (beside this folder), compiles the C in parallel with the toolchain folder's
compiler (or the system's `cc` when there is none) against the SDK headers, links the
translated module, and writes the game folder: vmr_game.dylib, libOrinGame.so,
vellumoor.apk, levels.tsv for a game this installer knows, and install.json last. The new files
are made beside the old build and moved in by renames only once all are ready, so an
interruption at any moment leaves the old build or the new one.

Output, one line at a time: "@@ PERCENT TEXT" for progress, "@@error TEXT" for the reason of a
failure (then the exit status is 1; 2 for a wrong command line); anything else is detail for
the log. Only the Python standard library is used.
"""
import concurrent.futures
import fcntl
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import zipfile

TRANSLATOR_VERSION = 6  # the build stamp the program expects
LIBRARY = "lib/arm64-v8a/libOrinGame.so"
WORK = ".install-work"  # inside the game folder, so the final renames stay on one file system
# The new game files, complete, waiting to be moved into place. Renaming the work folder to this
# name is the moment the new build wins: before it the old build stands untouched; after it
# whoever comes next (this script, the next install or the program's next start) finishes moving
# the files in, install.json last.
READY = ".install-ready"
LOCK = ".install-lock"  # held while an installation runs; the system drops it when the process ends
# The files moved into place, in this order; "NAME.none" in the ready folder removes NAME instead.
GAME_FILES = ("libOrinGame.so", "vellumoor.apk", "vmr_game.dylib", "levels.tsv", "install.json")
HERE = os.path.dirname(os.path.abspath(__file__))
TRANSLATOR = os.path.join(os.path.dirname(HERE), "vmr-translate")
GAMES = os.path.join(HERE, "games")
# Flags for the translated C, one per line, shared with the project's own builds of translated
# code: it relies on two's-complement wrapping and type punning, and fused multiply-adds or
# errno-setting math would change results AArch64 code computes exactly.
CFLAGS_FILE = os.path.join(HERE, "module_cflags.txt")
UNKNOWN_LABEL = "Vellumoor (unrecognised version)"
PROGRESS_EVERY = 3  # seconds at most between progress lines while the game compiles

ELF_MACHINES = {3: "32-bit x86", 8: "MIPS", 40: "32-bit Arm", 62: "x86-64", 183: "64-bit Arm (AArch64)",
                243: "RISC-V"}


class Failure(Exception):
    """A failure the user is told about in one "@@error" line."""


_fault_step = [0]


def step():
    """A point where an interruption must leave a playable game. For tests, VMR_INSTALL_FAULT_STEP=N
    kills the script at the Nth such point, as a power cut or a closed terminal would."""
    _fault_step[0] += 1
    fault = os.environ.get("VMR_INSTALL_FAULT_STEP")
    if fault:
        detail("step %d" % _fault_step[0])
    if fault == str(_fault_step[0]):
        sys.stdout.flush()
        os.kill(os.getpid(), signal.SIGKILL)


def progress(pct, text):
    step()
    report(pct, text)


def report(pct, text):
    """A progress line that is not a step: the lines a timer prints come more or less often."""
    print("@@ %d %s" % (pct, text))


def detail(text):
    print(text)


# ---- the APK and its game library ----

def read_library(apk):
    if os.path.isdir(apk):
        raise Failure("%s is a folder, not an APK file. Choose the APK file itself." % apk)
    if not os.path.exists(apk):
        raise Failure("The APK file was not found: %s" % apk)
    if not os.path.isfile(apk):
        raise Failure("%s is not a regular file, so it cannot be an APK." % apk)
    try:
        with zipfile.ZipFile(apk) as z:
            names = z.namelist()
            if LIBRARY not in names:
                abis = sorted({n.split("/")[1] for n in names
                               if n.startswith("lib/") and n.endswith("/libOrinGame.so") and n.count("/") == 2})
                if abis:
                    raise Failure("This APK has no 64-bit Arm version of the game library (it holds only: %s). "
                                  "Vellumoor Recomp needs %s." % (", ".join(abis), LIBRARY))
                raise Failure("This APK does not contain the game library %s. Is it the Vellumoor APK?" % LIBRARY)
            return z.read(LIBRARY)
    except zipfile.BadZipFile as e:
        with open(apk, "rb") as f:
            starts_as_zip = f.read(4) == b"PK\x03\x04"
        if zipfile.is_zipfile(apk) or starts_as_zip:
            raise Failure("The APK is damaged or incomplete (%s). Download it again." % e)
        raise Failure("%s is not an APK: it is not a ZIP archive." % os.path.basename(apk))
    except (OSError, EOFError, RuntimeError, NotImplementedError, ValueError) as e:
        raise Failure("The game library could not be read from the APK (%s). The APK may be damaged." % e)


def check_library(data):
    """Checks that the bytes are a whole ELF64 AArch64 shared object; returns its dynamic symbols."""
    where = "The game library in this APK"
    if len(data) < 4 or data[:4] != b"\x7fELF":
        raise Failure("%s is not an ELF library." % where)
    if len(data) < 64:
        raise Failure("%s is truncated (%d bytes). The APK is probably damaged; download it again." % (where, len(data)))
    if data[5] != 1:
        raise Failure("%s is built for a big-endian machine, not for 64-bit Arm (AArch64)." % where)
    machine = struct.unpack_from("<H", data, 18)[0]
    if data[4] != 2 or machine != 183:
        name = ELF_MACHINES.get(machine, "machine type %d" % machine)
        if data[4] != 2 and machine in (40, 183):
            name = "32-bit Arm"
        raise Failure("%s is built for %s, not for 64-bit Arm (AArch64)." % (where, name))
    e_type = struct.unpack_from("<H", data, 16)[0]
    if e_type != 3:
        raise Failure("%s is not a shared library (ELF type %d)." % (where, e_type))
    phoff, shoff = struct.unpack_from("<QQ", data, 32)
    phentsize, phnum, shentsize, shnum = struct.unpack_from("<HHHH", data, 54)
    need = 64
    if phnum:
        need = max(need, phoff + phnum * phentsize)
    if shnum:
        need = max(need, shoff + shnum * shentsize)
    if need <= len(data):
        for i in range(phnum if phentsize >= 56 else 0):
            p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
            if p_type == 1:  # a loadable segment must be whole
                need = max(need, p_offset + p_filesz)
    if need > len(data):
        raise Failure("%s is truncated (%d bytes, at least %d expected). The APK is probably damaged; "
                      "download it again." % (where, len(data), need))
    return dynamic_symbols(data, shoff, shentsize, shnum)


def dynamic_symbols(data, shoff, shentsize, shnum):
    """Names of the defined dynamic symbols, from the section headers (empty when there are none)."""
    if shentsize < 64:
        return set()
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = set()
    for _, sh_type, _, _, offset, size, link, _, _, entsize in sections:
        if sh_type != 11 or link >= len(sections) or entsize < 24:  # SHT_DYNSYM
            continue
        str_off, str_size = sections[link][4], sections[link][5]
        strtab = data[str_off:str_off + str_size]
        for at in range(offset + entsize, min(offset + size, len(data)) - 23, entsize):
            st_name, _, _, st_shndx = struct.unpack_from("<IBBH", data, at)
            if st_shndx != 0 and st_name < len(strtab):
                end = strtab.find(b"\0", st_name)
                names.add(strtab[st_name:end if end >= 0 else len(strtab)].decode("utf-8", "replace"))
    return names


# ---- the games this installer knows ----

def known_game(data, exports):
    """The table row of the game this library is, or None. Rows are matched by the library's
    SHA-256 first, then by their export fingerprint (every listed name defined by the library)."""
    try:
        with open(os.path.join(GAMES, "games.json"), encoding="utf-8") as f:
            table = json.load(f)["games"]
    except (OSError, ValueError, KeyError) as e:
        detail("No table of known games (%s)." % e)
        return None
    digest = hashlib.sha256(data).hexdigest()
    for row in table:
        if digest in row.get("sha256", []):
            return row
    for row in table:
        fingerprint = row.get("exports", [])
        if fingerprint and all(name in exports for name in fingerprint):
            return row
    return None


# ---- translation and compilation ----

def run_translator(library, out_dir, hooks, split):
    """Translates the library into C files in out_dir; returns the list of .c files."""
    if not os.path.isfile(TRANSLATOR):
        raise Failure("The translator is missing from the program folder (%s). Reinstall Vellumoor Recomp."
                      % TRANSLATOR)
    os.makedirs(out_dir)
    cmd = [TRANSLATOR, "--split", str(split)]
    if hooks:
        cmd += ["--hooks", hooks]
    cmd += [library, out_dir]
    detail("$ " + " ".join(cmd))
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(proc.stdout.read().decode("utf-8", "replace").splitlines()))
    reader.start()
    started = time.monotonic()
    while True:
        try:
            proc.wait(timeout=5)
            break
        except subprocess.TimeoutExpired:
            report(5, "Translating the game's code… (%d s)" % (time.monotonic() - started))
    reader.join()
    for line in lines:
        detail(line)
    if proc.returncode != 0:
        said = [l[len("vmr-translate: "):] for l in lines if l.startswith("vmr-translate: ")]
        reason = said[-1] if said else "exit status %d" % proc.returncode
        raise Failure("The translator could not translate the game library: %s" % reason)
    sources = sorted(os.path.join(out_dir, n) for n in os.listdir(out_dir) if n.endswith(".c"))
    if not sources:
        raise Failure("The translator produced no code for the game library.")
    return sources


def find_compiler(toolchain):
    for name in ("clang", "cc"):
        path = os.path.join(toolchain, "bin", name) if toolchain else ""
        if path and os.path.isfile(path):
            return path
    found = shutil.which("cc")
    if not found:
        if sys.platform == "darwin":
            raise Failure("No C compiler was found. Install Apple's Command Line Tools (run xcode-select --install "
                          "in Terminal), then try again.")
        raise Failure("No C compiler was found. Install one (on Debian or Ubuntu: sudo apt install gcc libc6-dev), "
                      "then try again.")
    return found


def first_error(output):
    lines = output.splitlines()
    for line in lines:
        if "error" in line:
            return line.strip()
    return lines[0].strip() if lines else "no message"


def module_cflags():
    try:
        with open(CFLAGS_FILE, encoding="utf-8") as f:
            return [line.strip() for line in f if line.strip()]
    except OSError as e:
        raise Failure("The installer is incomplete: %s cannot be read (%s). Reinstall Vellumoor Recomp."
                      % (CFLAGS_FILE, e.strerror or e))


def compile_all(cc, sources, obj_dir, sdk, first_pct, last_pct):
    cflags = module_cflags()
    os.makedirs(obj_dir)
    include = ["-I", sdk, "-I", os.path.dirname(sources[0])]
    total = len(sources)

    def one(src):
        obj = os.path.join(obj_dir, os.path.basename(src)[:-2] + ".o")
        try:
            r = subprocess.run([cc] + cflags + include + ["-c", src, "-o", obj], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
        except OSError as e:
            return src, obj, 127, "error: cannot run the compiler %s: %s" % (cc, e.strerror or e)
        return src, obj, r.returncode, r.stdout.decode("utf-8", "replace")

    objects = []
    progress(first_pct, "Compiling the game (0/%d files)…" % total)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        # Largest first, so that no long file starts last and leaves the other cores idle.
        order = sorted(sources, key=lambda s: -os.path.getsize(s))
        pending = {pool.submit(one, s) for s in order}
        futures = list(pending)
        while pending:
            finished, pending = concurrent.futures.wait(pending, timeout=PROGRESS_EVERY,
                                                        return_when=concurrent.futures.FIRST_COMPLETED)
            if not finished:  # a long file: the text still moves
                report(first_pct + (last_pct - first_pct) * len(objects) // total,
                       "Compiling the game (%d/%d files, %d s)…" % (len(objects), total, time.monotonic() - started))
                continue
            for future in finished:
                src, obj, code, output = future.result()
                for line in output.splitlines()[:200]:
                    detail(line)
                if code != 0:
                    for f in futures:
                        f.cancel()
                    raise Failure("Compiling the translated game failed in %s: %s (details in game/install.log)"
                                  % (os.path.basename(src), first_error(output)))
                objects.append(obj)
                done = len(objects)
                progress(first_pct + (last_pct - first_pct) * done // total,
                         "Compiling the game (%d/%d files)…" % (done, total))
    return sorted(objects)


def link(cc, objects, out):
    # Runtime entry points stay undefined here: they resolve from the program when it loads the module.
    extra = ["-undefined", "dynamic_lookup"] if sys.platform == "darwin" else []
    try:
        r = subprocess.run([cc, "-shared"] + extra + ["-o", out] + objects + ["-lm"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    except OSError as e:
        raise Failure("The compiler %s could not be run: %s" % (cc, e.strerror or e))
    output = r.stdout.decode("utf-8", "replace")
    for line in output.splitlines()[:200]:
        detail(line)
    if r.returncode != 0:
        raise Failure("Linking the translated game failed: %s (details in game/install.log)" % first_error(output))


def split_for(data):
    """Instructions per C file: enough files to keep every core busy and the progress moving (a
    file of 10,000 instructions takes a few seconds to compile), few enough that starting the
    compiler stays cheap."""
    phoff = struct.unpack_from("<Q", data, 32)[0]
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    code = 0
    for i in range(phnum if phentsize >= 56 else 0):
        p_type, p_flags, _, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
        if p_type == 1 and p_flags & 1:
            code += p_filesz
    return max(2000, min(10000, code // 4 // (4 * (os.cpu_count() or 1))))


# ---- the game folder ----

def stage_game_files(game, work, apk, module, game_row, data):
    """Writes every new game file into the work folder, beside the old build."""
    stage = os.path.join(work, "stage")
    os.makedirs(stage)
    with open(os.path.join(stage, "libOrinGame.so"), "wb") as f:
        f.write(data)
    step()
    apk_copy = os.path.join(game, "vellumoor.apk")
    if not (os.path.exists(apk_copy) and os.path.samefile(apk, apk_copy)):
        shutil.copyfile(apk, os.path.join(stage, "vellumoor.apk"))
        step()
    os.replace(module, os.path.join(stage, "vmr_game.dylib"))
    if game_row and game_row.get("levels"):
        shutil.copyfile(os.path.join(GAMES, game_row["levels"]), os.path.join(stage, "levels.tsv"))
    else:
        open(os.path.join(stage, "levels.tsv.none"), "w").close()  # another game's levels go
    step()
    record = {
        "translator_version": TRANSLATOR_VERSION,
        "game": game_row["label"] if game_row else UNKNOWN_LABEL,
        "library_sha256": hashlib.sha256(data).hexdigest(),
        "library_size": len(data),
        "installed": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    }
    with open(os.path.join(stage, "install.json"), "w", encoding="utf-8") as f:
        json.dump(record, f, indent=2)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    step()
    return stage


def finish_switch(game):
    """Moves the files of a ready build into the game folder, install.json last, and removes the
    ready folder. Each file is moved by one rename, so running this again after an interruption
    finishes the same switch."""
    ready = os.path.join(game, READY)
    if not os.path.isdir(ready):
        return False
    for name in GAME_FILES:
        if os.path.exists(os.path.join(ready, name + ".none")):
            if os.path.lexists(os.path.join(game, name)):
                os.remove(os.path.join(game, name))
                step()
            os.remove(os.path.join(ready, name + ".none"))
        elif os.path.exists(os.path.join(ready, name)):
            os.replace(os.path.join(ready, name), os.path.join(game, name))
            step()
    shutil.rmtree(ready)
    return True


def write_game_folder(game, work, apk, module, game_row, data):
    stage = stage_game_files(game, work, apk, module, game_row, data)
    ready = os.path.join(game, READY)
    shutil.rmtree(ready, ignore_errors=True)  # finished by finish_switch at the start, so never a newer build
    os.replace(stage, ready)  # from here on the new build wins
    step()
    finish_switch(game)


class InstallLock:
    """One installation into a game folder at a time."""

    def __init__(self, game):
        self.file = open(os.path.join(game, LOCK), "a")
        try:
            fcntl.flock(self.file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            self.file.close()
            raise Failure("Another installation into %s is running. Wait until it has finished, then try again."
                          % game)

    def release(self):
        self.file.close()


def install(apk, game, toolchain, sdk):
    started = time.monotonic()
    progress(0, "Reading the APK…")
    data = read_library(apk)
    progress(2, "Checking the game library…")
    exports = check_library(data)
    game_row = known_game(data, exports)
    if game_row:
        detail("Recognised %s." % game_row["label"])
    else:
        detail("This library is not one this installer knows: achievements and level tracking stay off.")
    cc = find_compiler(toolchain)
    detail("Compiler: %s" % cc)

    os.makedirs(game, exist_ok=True)
    lock = InstallLock(game)
    work = os.path.join(game, WORK)
    try:
        # A build that was ready when the last run stopped is finished first: it is the installed one.
        if finish_switch(game):
            detail("Finished moving in the build an interrupted installation left ready.")
        shutil.rmtree(work, ignore_errors=True)  # whatever a killed run left
        build(apk, game, work, data, game_row, cc, sdk)
    finally:
        shutil.rmtree(work, ignore_errors=True)  # a failed run leaves no work folder behind
        lock.release()
    detail("Installed in %.1f s." % (time.monotonic() - started))
    progress(100, "Done")


def build(apk, game, work, data, game_row, cc, sdk):
    os.makedirs(work)
    library = os.path.join(work, "input.so")
    with open(library, "wb") as f:
        f.write(data)

    progress(5, "Translating the game's code…")
    hooks = os.path.join(GAMES, game_row["hooks"]) if game_row and game_row.get("hooks") else None
    sources = run_translator(library, os.path.join(work, "c"), hooks, split_for(data))
    objects = compile_all(cc, sources, os.path.join(work, "obj"), sdk, 20, 90)
    progress(91, "Linking the game module…")
    module = os.path.join(work, "vmr_game.dylib")
    link(cc, objects, module)
    progress(95, "Copying the game files…")
    write_game_folder(game, work, apk, module, game_row, data)


def parse_args(argv):
    apk, opts = None, {}
    i = 0
    while i < len(argv):
        word = argv[i]
        if word in ("--game", "--toolchain", "--sdk"):
            if i + 1 >= len(argv):
                return None
            opts[word[2:]] = argv[i + 1]
            i += 2
        elif apk is None and not word.startswith("--"):
            apk = word
            i += 1
        else:
            return None
    if apk is None or not opts.get("game") or "sdk" not in opts:
        return None
    return apk, opts["game"], opts.get("toolchain", ""), opts["sdk"]


def main():
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    args = parse_args(sys.argv[1:])
    if args is None:
        print("@@error usage: install_game.py APK --game DIR --toolchain DIR --sdk DIR")
        return 2
    try:
        install(*args)
        return 0
    except Failure as e:
        print("@@error %s" % e)
    except OSError as e:
        print("@@error Could not write the game files into %s: %s" % (args[1], e.strerror or e))
    except Exception as e:  # a fault of this script: the log gets the details
        import traceback
        traceback.print_exc(file=sys.stdout)
        print("@@error The installer failed unexpectedly (%s: %s). Details are in game/install.log."
              % (type(e).__name__, e))
    return 1


if __name__ == "__main__":
    sys.exit(main())
