#!/usr/bin/env python3
"""Writes the site view's HIGH alert sound, src/site_view/assets/high-alert.wav: two short
beeps of a sine tone, 8 kHz mono 8-bit PCM, faded in and out so they do not click.

    python3 scripts/make_alert_sound.py [PATH]
"""
import math
import os
import sys
import wave

RATE = 8000
TONE_HZ = 880
BEEP_S = 0.15
GAP_S = 0.1
FADE_S = 0.01
LOUDNESS = 0.6


def beep():
    count = int(RATE * BEEP_S)
    fade = int(RATE * FADE_S)
    samples = []
    for i in range(count):
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        value = LOUDNESS * envelope * math.sin(2 * math.pi * TONE_HZ * i / RATE)
        samples.append(128 + round(127 * value))
    return bytes(samples)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src/site_view/assets/high-alert.wav")
    silence = bytes([128]) * int(RATE * GAP_S)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(1)
        out.setframerate(RATE)
        out.writeframes(beep() + silence + beep())


if __name__ == "__main__":
    main()
