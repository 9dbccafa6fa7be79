#!/usr/bin/env python3
"""How often `jobcore-run lipsync` names the right vowel in real voices.

The voices are espeak-ng's (several languages with the five vowels a, i, u, e, o, male and female
variants). For each voice, espeak-ng speaks each vowel alone and slowly ("[[a:]]" at 80 words per
minute); the five recordings are joined with 0.25 s of silence between them into one file, which
sox converts to each sample rate measured. jobcore-run analyses the file with its defaults (or the
options given after --), and the script counts the loud vowel hops it names right.

How hops are labelled: a hop belongs to a vowel when its whole ring lies inside that vowel's
recording and its volume is at least half (-6 dB) of the loudest hop of that recording, which
leaves out the onset and the fade. Every other hop is not counted. Ring length and rate are read
from the coefficient file jobcore-run writes beside the analysis.

The built-in profiles were chosen on the default voices; --held-out measures eight others that
played no part in that choice.

usage: vowel_accuracy.py JOBCORE_RUN [--rates 22050,8000,...] [--voices ja+m1,... | --held-out]
                         [-- OPTIONS]
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile
import wave

VOWELS = "aiueo"
# Languages whose espeak-ng phonemes a: i: u: e: o: are the five plain vowels.
VOICES = ["ja+m1", "ja+f2", "es+m3", "es+f4", "fi+m2", "fi+f1", "cs+m5", "pl+f3", "sw+m7",
          "hr+f5", "id+m4", "el+f2"]
HELD_OUT_VOICES = ["hu+f4", "sk+m6", "ro+m1", "de+f1", "id+f3", "ja+m4", "es+f1", "hr+m2"]
RATES = [22050, 8000, 11025, 16000, 44100, 48000, 96000, 192000]
GAP_SECONDS = 0.25


def speak(voice, folder):
    """Writes the voice's five vowels into one 22050 Hz file; returns it and each vowel's span."""
    frames, spans, rate = b"", [], None
    for vowel in VOWELS:
        path = os.path.join(folder, f"{voice}-{vowel}.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", "80", "-w", path, f"[[{vowel}:]]"],
                       check=True)
        with wave.open(path) as w:
            rate, width = w.getframerate(), w.getsampwidth()
            data = w.readframes(w.getnframes())
        start = len(frames) // width
        frames += data
        spans.append((vowel, start / rate, (len(frames) // width) / rate))
        frames += b"\0" * (width * int(GAP_SECONDS * rate))
    joined = os.path.join(folder, f"{voice}.wav")
    with wave.open(joined, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)
    return joined, spans


def analyse(jobcore_run, path, options, folder):
    coefficients = os.path.join(folder, "coefficients.json")
    out = subprocess.run([jobcore_run, "lipsync", path, "--csv", "--coefficients-out",
                          coefficients] + options, check=True, capture_output=True, text=True).stdout
    with open(coefficients) as f:
        analysis = json.load(f)["analysis"]
    hops = [(float(r["seconds"]), float(r["volume"]), r["phoneme"])
            for r in csv.DictReader(out.splitlines())]
    return hops, analysis["ringLength"] / analysis["sampleRate"]


def score(hops, ring_seconds, spans, confusion):
    """(right, counted) over the loud vowel hops; confusion counts (vowel, named) pairs."""
    right = counted = 0
    for vowel, start, end in spans:
        inside = [h for h in hops if h[0] - ring_seconds >= start and h[0] <= end]
        loudest = max((h[1] for h in inside), default=0)
        for seconds, volume, phoneme in inside:
            if loudest > 0 and volume >= 0.5 * loudest:
                counted += 1
                right += phoneme == vowel
                confusion[(vowel, phoneme)] = confusion.get((vowel, phoneme), 0) + 1
    return right, counted


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("jobcore_run")
    parser.add_argument("--rates", default=",".join(map(str, RATES)))
    parser.add_argument("--voices", default=",".join(VOICES))
    parser.add_argument("--held-out", action="store_true", help="the voices not used in tuning")
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[:split])
    options = argv[split + 1:]  # for jobcore-run lipsync
    rates = [int(r) for r in args.rates.split(",")]
    voices = HELD_OUT_VOICES if args.held_out else args.voices.split(",")
    totals = {rate: [0, 0] for rate in rates}
    confusion = {}
    with tempfile.TemporaryDirectory(prefix="vowel-accuracy-") as folder:
        print(f"{'voice':8}" + "".join(f"{rate:>9}" for rate in rates))
        for voice in voices:
            original, spans = speak(voice, folder)
            row = f"{voice:8}"
            for rate in rates:
                path = original
                if rate != 22050:
                    path = os.path.join(folder, f"{voice}-{rate}.wav")
                    subprocess.run(["sox", original, "-r", str(rate), path], check=True)
                hops, ring_seconds = analyse(args.jobcore_run, path, options, folder)
                right, counted = score(hops, ring_seconds, spans, confusion)
                totals[rate][0] += right
                totals[rate][1] += counted
                row += f"{100 * right / max(counted, 1):8.1f}%"
            print(row, flush=True)
        print(f"{'all':8}" + "".join(f"{100 * r / max(c, 1):8.1f}%" for r, c in totals.values()))
        print(f"{'hops':8}" + "".join(f"{c:>9}" for r, c in totals.values()))
    named = sorted({n for v, n in confusion})
    print("\nvowel hops named as (all voices and rates):\n     " + "".join(f"{n:>7}" for n in named))
    for vowel in VOWELS:
        print(f"{vowel:5}" + "".join(f"{confusion.get((vowel, n), 0):7}" for n in named))


if __name__ == "__main__":
    sys.exit(main())
