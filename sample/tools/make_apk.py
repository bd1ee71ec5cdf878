#!/usr/bin/env python3
"""Packs the sample game into an APK-shaped ZIP.

Usage: make_apk.py OUT.apk LIB.so TEXTURE_DIR MEDIA_DIR FONT_DIR LEVEL_DIR [ICON_DIR]
Media, textures and the native library are stored uncompressed, as Android keeps them; the
text files (levels, font metrics, manifest) are deflated.
"""
import os
import sys
import zipfile

MANIFEST = """<?xml version="1.0" encoding="utf-8"?>
<!-- Placeholder: the sample game is never installed on a phone. -->
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.orindale.vellumoor.sample"
          android:versionCode="1" android:versionName="1.0">
  <application android:label="Vellumoor" android:icon="@mipmap/icon" android:extractNativeLibs="false">
    <activity android:name="com.orindale.android.GameActivity" />
  </application>
</manifest>
"""


def files(folder):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            full = os.path.join(root, name)
            yield full, os.path.relpath(full, folder).replace(os.sep, "/")


def add(z, src, name, compress):
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    info.external_attr = 0o644 << 16
    with open(src, "rb") as f:
        z.writestr(info, f.read())


def main():
    out, lib, textures, media, font, levels = sys.argv[1:7]
    icons = sys.argv[7] if len(sys.argv) > 7 else None
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        info = zipfile.ZipInfo("AndroidManifest.xml", date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, MANIFEST)
        add(z, lib, "lib/arm64-v8a/libOrinGame.so", False)
        for full, rel in files(os.path.join(textures, "textures")):
            add(z, full, "assets/textures/" + rel, False)
        for full, rel in files(media):
            add(z, full, "assets/" + rel, False)
        add(z, os.path.join(font, "inter.png"), "assets/font/inter.png", False)
        add(z, os.path.join(font, "inter.txt"), "assets/font/inter.txt", True)
        for full, rel in files(levels):
            add(z, full, "assets/levels/" + rel, True)
        if icons:
            for full, rel in files(icons):
                add(z, full, "assets/achievement-icons/" + rel, False)
        add(z, os.path.join(textures, "icon-192.png"), "res/mipmap-xxxhdpi-v4/icon.png", False)
        add(z, os.path.join(textures, "icon-144.png"), "res/mipmap-xxhdpi-v4/icon.png", False)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
