#!/usr/bin/env python3
"""Synthesises the sample game's sounds, music, voice line and intro film with ffmpeg.

Usage: make_media.py OUTPUT_DIR FONT_FILE
Writes sfx/*.wav, music/moor.ogg, voice/welcome.ogg and video/intro.mp4 under OUTPUT_DIR.
Everything is generated from formulas here; nothing is taken from elsewhere.
"""
import os
import subprocess
import sys

RATE = 22050


RUNNING = []


def ffmpeg(*args):
    """Starts one ffmpeg; finish() waits for all of them (the few runs go side by side)."""
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args]
    RUNNING.append((subprocess.Popen(cmd), cmd))


def finish():
    for proc, cmd in RUNNING:
        if proc.wait():
            sys.exit("make_media: ffmpeg failed: " + " ".join(cmd))


def synth(expr, seconds, filters="anull", rate=RATE):
    """One lavfi input and the filter chain for it; expr may give one channel or "left|right"."""
    return ["-f", "lavfi", "-i", "aevalsrc=%s:s=%d:d=%g" % (expr, rate, seconds)], filters


def sound_effects(sfx, effects):
    """All effects in one ffmpeg run, one WAV output each, with the channels the input has."""
    args, outs = [], []
    for i, (name, (inp, filters)) in enumerate(effects):
        args += inp
        outs += ["-map", "%d:a" % i, "-af", filters, "-c:a", "pcm_s16le", os.path.join(sfx, name + ".wav")]
    ffmpeg(*args, *outs)


def chime(f):
    """A struck bell at f with two overtones, for one channel."""
    return "0.35*sin(2*PI*%g*t)*exp(-5*t)+0.2*sin(2*PI*%g*t)*exp(-7*t)+0.12*sin(2*PI*%g*t)*exp(-9*t)" % (f, f * 1.5, f * 2)


def note_sum(notes, wave):
    """notes: (start, length, frequency, volume); wave(f, t0) gives an expression for one note."""
    parts = []
    for start, length, freq, vol in notes:
        # if() evaluates its branch only inside the note, which keeps long tunes quick to render.
        env = "exp(-2.2*(t-%g))*min(1\\,(t-%g)*40)" % (start, start)
        parts.append("if(between(t\\,%g\\,%g)\\,%g*%s*%s\\,0)" % (start, start + length, vol, env, wave(freq, start)))
    return "+".join(parts)


def music(path):
    # A slow tune in D dorian at 96 beats a minute, 16 beats long, looped by the game.
    beat = 60.0 / 96
    d, e, f, g, a, b, c5, d5 = 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25, 587.33
    tune = [(d, 1), (f, 0.5), (g, 0.5), (a, 1), (c5, 0.5), (a, 0.5), (g, 1), (e, 1), (d, 2),
            (a, 1), (c5, 0.5), (d5, 0.5), (c5, 1), (a, 0.5), (g, 0.5), (f, 1), (e, 1), (d, 2)]
    notes, t = [], 0.0
    for freq, beats in tune:
        notes.append((t, beats * beat * 1.6, freq, 0.22))
        t += beats * beat
    length = t
    lead = note_sum(notes, lambda f, s: "(sin(2*PI*%g*t)+0.3*sin(4*PI*%g*t))" % (f, f))
    bass_notes = [(i * 4 * beat, 4 * beat, fr, 0.16) for i, fr in enumerate([73.42, 98.0, 73.42, 110.0, 73.42, 98.0, 87.31, 73.42])]
    bass_notes = [n for n in bass_notes if n[0] < length]
    bass = note_sum(bass_notes, lambda f, s: "sin(2*PI*%g*t)" % f)
    pad = "0.05*sin(2*PI*146.83*t)*(0.6+0.4*sin(2*PI*0.25*t))"
    inp, filters = synth("'%s+%s+%s'" % (lead, bass, pad), length, "aecho=0.8:0.7:280:0.25,afade=t=in:d=0.05")
    ffmpeg(*inp, "-af", filters, "-ac", "1", "-c:a", "libvorbis", "-q:a", "1", path)


def voice(path):
    # A stand-in for the keeper's spoken welcome: five voiced syllables with a falling pitch.
    syll = [(0.05, 0.22, 170), (0.30, 0.18, 190), (0.52, 0.30, 160), (0.90, 0.20, 175), (1.14, 0.45, 140)]
    parts = []
    for start, length, f0 in syll:
        env = "between(t\\,%g\\,%g)*sin(PI*(t-%g)/%g)" % (start, start + length, start, length)
        pitch = "%g*(1-0.15*(t-%g)/%g)" % (f0, start, length)
        harm = "+".join("%g*sin(2*PI*%d*%s*t)" % (amp, k, pitch) for k, amp in [(1, 0.5), (2, 0.35), (3, 0.25), (4, 0.12), (5, 0.08)])
        parts.append("%s*(%s)" % (env, harm))
    inp, filters = synth("'0.5*(%s)'" % "+".join(parts), 1.8, "bandpass=f=900:w=1400,aecho=0.6:0.5:60:0.2")
    ffmpeg(*inp, "-af", filters, "-ac", "1", "-c:a", "libvorbis", "-q:a", "2", path)


# The intro film's layout, which the video tests read back from the screen and the speaker: a
# 1280x720 picture at FILM_RATE frames a second for FILM_SECONDS; each frame shows its number in
# binary as a row of FILM_BITS cells (white for 1, black for 0, the highest bit on the left)
# between a red cell on the left and a green one on the right. The sound track, 48 kHz stereo,
# is one steady tone from the first sample that steps up by FILM_TONE_STEP Hz every
# FILM_TONE_SECONDS: (FILM_TONE_BASE + k * FILM_TONE_STEP) Hz in step k.
FILM_SIZE = (1280, 720)
FILM_RATE = 30
FILM_SECONDS = 4
FILM_BITS = 8
FILM_CELL, FILM_GAP, FILM_CELLS_X, FILM_CELLS_Y = 100, 20, 50, 560
FILM_TONE_BASE, FILM_TONE_STEP, FILM_TONE_SECONDS = 300, 100, 0.5


def film(path, font):
    w, h = FILM_SIZE
    cells = []
    # Red marker, the bits from the highest down, green marker.
    for i in range(FILM_BITS + 2):
        x = FILM_CELLS_X + i * (FILM_CELL + FILM_GAP)
        box = "drawbox=x=%d:y=%d:w=%d:h=%d:t=fill:color=%%s" % (x, FILM_CELLS_Y, FILM_CELL, FILM_CELL)
        if i == 0:
            cells.append(box % "0xff0000")
        elif i == FILM_BITS + 1:
            cells.append(box % "0x00ff00")
        else:
            bit = FILM_BITS - i
            cells.append(box % "black")
            cells.append((box % "white") + ":enable='mod(floor(n/%d)\\,2)'" % (1 << bit))
    # Dusk colours drifting behind the name, which fades in; the frame number in figures too, for
    # whoever looks at a screenshot.
    video = ("gradients=s=%dx%d:d=%d:r=%d:c0=0x2e2660:c1=0xe9946b:x0=0:y0=0:x1=0:y1=%d:speed=0.02,"
             "drawtext=fontfile=%s:text='Vellumoor':fontcolor=0xfff6e0:fontsize=120:x=(w-tw)/2:y=(h-th)/2-80:"
             "alpha='min(1\\,max(0\\,(t-0.5)/1.2))',"
             "drawtext=fontfile=%s:text='%%{frame_num}':start_number=0:fontcolor=white:fontsize=48:x=40:y=40,"
             "%s,format=yuv420p") % (w, h, FILM_SECONDS, FILM_RATE, h, font, font, ",".join(cells))
    tone = "0.25*sin(2*PI*(%d+%d*floor(t/%g))*t)" % (FILM_TONE_BASE, FILM_TONE_STEP, FILM_TONE_SECONDS)
    audio = "aevalsrc='%s|%s':s=48000:d=%d" % (tone, tone, FILM_SECONDS)
    ffmpeg("-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio, "-c:v", "libx264", "-preset", "veryfast",
           "-crf", "23", "-g", "30", "-c:a", "aac", "-b:a", "128k", "-shortest", "-movflags", "+faststart", path)


def main():
    out, font = sys.argv[1], sys.argv[2]
    for sub in ("sfx", "music", "voice", "video"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    gate = "+".join("0.28*gt(t\\,%g)*sin(2*PI*%g*t)*exp(-2.5*(t-%g))" % (s, f, s) for s, f in [(0, 523.25), (0.12, 659.25), (0.24, 783.99), (0.36, 1046.5)])
    sound_effects(os.path.join(out, "sfx"), [
        ("step", synth("'0.5*sin(2*PI*(140-80*t)*t)*exp(-40*t)+0.2*(random(0)-0.5)*exp(-60*t)'", 0.14, "lowpass=f=1200")),
        # The lantern and the wind come at 44.1 kHz in stereo, the rest at 22.05 kHz in mono: the
        # chime's right side a little sharp, so that it shimmers.
        ("lantern", synth("'%s|%s'" % (chime(880), chime(882.5)), 0.9, rate=44100)),
        ("gate", synth("'%s'" % gate, 1.4)),
        ("bump", synth("'0.7*sin(2*PI*(95-50*t)*t)*exp(-16*t)'", 0.3)),
        ("ui", synth("'0.3*sin(2*PI*1250*t)*exp(-28*t)+0.15*sin(2*PI*1875*t)*exp(-35*t)'", 0.15)),
        # Pink noise of its own on each side, shaped into wind; the game loops it.
        ("wind", (["-f", "lavfi", "-i", "anoisesrc=d=4:c=pink:a=0.35:r=44100:s=1[l];anoisesrc=d=4:c=pink:a=0.35:r=44100:s=2[r];"
                   "[l][r]amerge=inputs=2[out0]"],
                  "lowpass=f=600,highpass=f=120,tremolo=f=0.35:d=0.5,afade=t=in:d=0.3,afade=t=out:st=3.7:d=0.3")),
    ])
    music(os.path.join(out, "music", "moor.ogg"))
    voice(os.path.join(out, "voice", "welcome.ogg"))
    film(os.path.join(out, "video", "intro.mp4"), font)
    finish()


if __name__ == "__main__":
    main()
