#!/usr/bin/python3
"""How often `jobcore-run lipsync` names the right vowel in recordings of people.

usage: real_speech_accuracy.py JOBCORE_RUN [--corpus DIR] [--speakers A,B,...] [--no-calibrated]
                               [--synthetic]

The recordings are the labelled corpus of speech_corpus.py (built into DIR, default
build/speech-corpus, when its manifest is missing): sustained vowels and syllables of the klettres
speakers, prompts of the Asterisk voices (running speech, labelled by forced alignment) and
diphone voices of festival. Only real speech is scored here.

1. Speaker-independent profiles, leave one speaker out: for each speaker, the profiles are made
   as vowel_profiles.py makes the built-in ones, from every other speaker only, at the analysis
   rate of the speaker's recordings; then `jobcore-run lipsync --profiles` analyses all of the
   speaker's recordings (joined into one file with 0.3 s of silence between them). A hop counts
   for a vowel when its whole ring lies inside one of the vowel's labelled spans; it is right when
   it names that vowel (a hop below the gate names none and is wrong). Figures per speaker, per
   language, per vowel (recall) and kind, with the confusion table, each hop's own result
   (--smooth 0) and with the default smoothing.
2. Profiles calibrated on the speaker's own vowels (the klettres speakers with letters and
   syllables): `lipsync calibrate` on one recording of each of the speaker's vowel letters (about
   a second of each vowel), then the speaker's other letter recordings ("isolated") and syllables
   are analysed with them.
3. With --synthetic, vowel_accuracy.py's figure on espeak-ng voices is printed beside these,
   labelled as synthetic.
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vowel_profiles as vp  # noqa: E402
from speech_corpus import read_wav, write_wav  # noqa: E402

VOWELS = vp.VOWELS
GAP_SECONDS = 0.3
KINDS = ["sustained", "syllable", "running"]


def person_of(manifest, speaker):
    return manifest["speakers"][speaker].get("person") or speaker


def analysis_rate(rate):
    return min(16000, rate)


def join_recordings(corpus, recordings, folder, name):
    """One file of the recordings with silence between; returns it and the spans in it."""
    pieces, spans, rate, offset = [], [], None, 0.0
    for recording in recordings:
        samples, rate = read_wav(os.path.join(corpus, recording["file"]))
        gap = np.zeros(int(GAP_SECONDS * rate))
        pieces += [gap, samples]
        offset += len(gap) / rate
        for span in recording["vowels"]:
            spans.append((span["vowel"], offset + span["start"], offset + span["end"],
                          recording["kind"]))
        offset += len(samples) / rate
    path = os.path.join(folder, name + ".wav")
    write_wav(path, np.concatenate(pieces + [np.zeros(int(GAP_SECONDS * rate))]), rate)
    return path, spans


def analyse(jobcore_run, path, profiles, smooth):
    """[(seconds, phoneme)] of every hop, and the ring's length in seconds."""
    coefficients = path + ".coefficients.json"
    options = ["--profiles", profiles] if profiles else []
    out = subprocess.run([jobcore_run, "lipsync", path, "--csv", "--smooth", str(smooth),
                          "--coefficients-out", coefficients] + options,
                         check=True, capture_output=True, text=True).stdout
    with open(coefficients) as f:
        analysis = json.load(f)["analysis"]
    os.remove(coefficients)
    hops = [(float(r["seconds"]), r["phoneme"]) for r in csv.DictReader(out.splitlines())]
    return hops, analysis["ringLength"] / analysis["sampleRate"]


# Hops whose ring starts this soon after its span's start are the span's onset: in a syllable,
# where the consonant's transition into the vowel may still sound.
ONSET_SECONDS = 0.06


def score(hops, ring_seconds, spans):
    """[(kind, vowel, named, onset)] for every hop whose ring lies inside a labelled span."""
    counted = []
    for vowel, start, end, kind in spans:
        for seconds, phoneme in hops:
            if seconds - ring_seconds >= start and seconds <= end:
                counted.append((kind, vowel, phoneme, seconds - ring_seconds < start + ONSET_SECONDS))
    return counted


def switches(hops):
    """(changes between phonemes from one hop above the gate to the next, hops above the gate)"""
    named = [phoneme for _, phoneme in hops]
    changes = sum(1 for a, b in zip(named, named[1:]) if a != "-" and b != "-" and a != b)
    return changes, sum(1 for n in named if n != "-")


class Tally:
    def __init__(self):
        self.rows = []  # (speaker, language, kind, vowel, named, onset)
        self.changes = self.voiced = 0
        self.hop_seconds = 0.0

    def add(self, speaker, language, counted):
        self.rows += [(speaker, language, k, v, n, o) for k, v, n, o in counted]

    def share(self, keep):
        rows = [r for r in self.rows if keep(r)]
        right = sum(1 for r in rows if r[3] == r[4])
        return (100.0 * right / len(rows), len(rows)) if rows else (None, 0)

    def print(self, title):
        print(f"\n== {title}")
        for group, index in [("speaker", 0), ("language", 1)]:
            print(f"\n{group:<22}" + "".join(f"{k:>16}" for k in KINDS))
            for name in sorted({r[index] for r in self.rows}):
                cells = []
                for kind in KINDS:
                    value, hops = self.share(lambda r: r[index] == name and r[2] == kind)
                    cells.append(f"{value:6.1f}% ({hops:5d})" if hops else f"{'-':>16}")
                print(f"{name:<22}" + "".join(cells))
        print(f"\n{'vowel recall':<22}" + "".join(f"{k:>16}" for k in KINDS))
        for vowel in VOWELS:
            cells = []
            for kind in KINDS:
                value, hops = self.share(lambda r: r[3] == vowel and r[2] == kind)
                cells.append(f"{value:6.1f}% ({hops:5d})" if hops else f"{'-':>16}")
            print(f"{vowel:<22}" + "".join(cells))
        cells = []
        for kind in KINDS:
            value, hops = self.share(lambda r: r[2] == kind)
            cells.append(f"{value:6.1f}% ({hops:5d})" if hops else f"{'-':>16}")
        print(f"{'all hops':<22}" + "".join(cells))
        cells = []
        for kind in KINDS:
            shares = [self.share(lambda r: r[0] == s and r[2] == kind)[0]
                      for s in sorted({r[0] for r in self.rows})]
            shares = [v for v in shares if v is not None]
            cells.append(f"{sum(shares) / len(shares):6.1f}% ({len(shares):2d} sp.)" if shares
                         else f"{'-':>16}")
        print(f"{'mean of speakers':<22}" + "".join(cells))
        for name, onset in [(f"first {ONSET_SECONDS * 1000:.0f} ms of a span", True),
                            ("the rest of it", False)]:
            cells = []
            for kind in KINDS:
                value, hops = self.share(lambda r: r[2] == kind and r[5] == onset)
                cells.append(f"{value:6.1f}% ({hops:5d})" if hops else f"{'-':>16}")
            print(f"{name:<22}" + "".join(cells))
        for kind in KINDS:
            rows = [r for r in self.rows if r[2] == kind]
            if not rows:
                continue
            print(f"\n{kind} vowel hops named as (rows: the vowel; '-': none)")
            print("      " + "".join(f"{n:>7}" for n in VOWELS + "-"))
            for vowel in VOWELS:
                counts = [sum(1 for r in rows if r[3] == vowel and r[4] == n) for n in VOWELS]
                counts.append(sum(1 for r in rows if r[3] == vowel and r[4] not in VOWELS))
                print(f"{vowel:<6}" + "".join(f"{c:7d}" for c in counts))


def speaker_independent(jobcore_run, corpus, manifest, speakers, folder, smoothing):
    """Leave-one-speaker-out figures, raw and smoothed."""
    raw, smoothed = Tally(), Tally()
    templates = {}
    for speaker in speakers:
        recordings = [r for r in manifest["recordings"] if r["speaker"] == speaker]
        by_rate = {}
        for recording in recordings:
            by_rate.setdefault(recording["rate"], []).append(recording)
        for rate, group in sorted(by_rate.items()):
            set_rate = analysis_rate(rate)
            if set_rate not in vp.SETS:
                print(f"{speaker}: no set for an analysis rate of {set_rate} Hz, left out")
                continue
            if set_rate not in templates:
                set_folder = os.path.join(folder, f"templates-{set_rate}")
                os.makedirs(set_folder, exist_ok=True)
                templates[set_rate] = vp.template_files(corpus, manifest, set_folder, set_rate,
                                                        set(manifest["speakers"]))
            # Every voice of the same person is left out with the speaker (the Asterisk English
            # and Spanish prompts are read by one woman).
            person = person_of(manifest, speaker)
            others = [t for t in templates[set_rate]
                      if person_of(manifest, t[1].split("@")[0]) != person]
            profiles = os.path.join(folder, f"without-{speaker}-{set_rate}.json")
            vp.calibrate(jobcore_run, others, profiles)
            path, spans = join_recordings(corpus, group, folder, f"{speaker}-{rate}")
            language = manifest["speakers"][speaker]["language"]
            for smooth, tally in [(0, raw), (smoothing, smoothed)]:
                hops, ring = analyse(jobcore_run, path, profiles, smooth)
                tally.add(speaker, language, score(hops, ring, spans))
                changes, voiced = switches(hops)
                tally.changes += changes
                tally.voiced += voiced
                tally.hop_seconds = hops[1][0] - hops[0][0]
        print(f"  {speaker} done", file=sys.stderr, flush=True)
    raw.print("built-in profiles' method, leave one speaker out, each hop's own result (--smooth 0)")
    smoothed.print(f"the same with --smooth {smoothing}")
    for name, tally in [("--smooth 0", raw), (f"--smooth {smoothing}", smoothed)]:
        seconds = tally.voiced * tally.hop_seconds
        print(f"\nchanges of phoneme between hops above the gate, {name}: {tally.changes} in "
              f"{seconds:.0f} s of sound, {tally.changes / max(seconds, 1e-9):.1f} per second")
    return raw


def calibrated(jobcore_run, corpus, manifest, speakers, folder):
    """Profiles calibrated on one letter recording per vowel; scored on the speaker's others."""
    tally = Tally()
    for speaker in speakers:
        recordings = [r for r in manifest["recordings"] if r["speaker"] == speaker]
        letters, rest = {}, []
        for recording in recordings:
            vowels = {s["vowel"] for s in recording["vowels"]}
            if recording["kind"] == "sustained" and len(vowels) == 1:
                vowel = vowels.pop()
                if vowel not in letters:
                    letters[vowel] = recording
                    continue
            rest.append(recording)
        if len(letters) < 5 or not any(r["kind"] == "syllable" for r in rest):
            continue
        profiles = os.path.join(folder, f"calibrated-{speaker}.json")
        subprocess.run([jobcore_run, "lipsync", "calibrate", "--out", profiles] +
                       [f"{v}={os.path.join(corpus, r['file'])}" for v, r in letters.items()],
                       check=True, capture_output=True)
        by_rate = {}
        for recording in rest:
            by_rate.setdefault(recording["rate"], []).append(recording)
        for rate, group in by_rate.items():
            path, spans = join_recordings(corpus, group, folder, f"calibrated-{speaker}-{rate}")
            hops, ring = analyse(jobcore_run, path, profiles, 0)
            tally.add(speaker, manifest["speakers"][speaker]["language"], score(hops, ring, spans))
    tally.print("calibrated on one recording of each of the speaker's own vowel letters, scored on "
                "the speaker's other letters (sustained) and syllables, --smooth 0")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("jobcore_run")
    parser.add_argument("--corpus", default="build/speech-corpus")
    parser.add_argument("--speakers", help="comma-separated speakers to hold out (default: all)")
    parser.add_argument("--no-calibrated", action="store_true")
    parser.add_argument("--smooth", type=int, default=30,
                        help="the smoothing measured beside each hop's own result (ms)")
    parser.add_argument("--synthetic", action="store_true")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.corpus, "manifest.json")):
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([os.path.join(here, "speech_corpus.py"), args.corpus], check=True)
    manifest = vp.load_manifest(args.corpus)
    speakers = args.speakers.split(",") if args.speakers else sorted(manifest["speakers"])
    with tempfile.TemporaryDirectory() as folder:
        speaker_independent(args.jobcore_run, args.corpus, manifest, speakers, folder,
                            args.smooth)
        if not args.no_calibrated:
            calibrated(args.jobcore_run, args.corpus, manifest, speakers, folder)
    if args.synthetic:
        here = os.path.dirname(os.path.abspath(__file__))
        print("\n== synthetic voices (espeak-ng), built-in profiles: not real speech")
        sys.stdout.flush()
        subprocess.run([sys.executable, os.path.join(here, "vowel_accuracy.py"),
                        args.jobcore_run, "--rates", "22050,8000"], check=True)


if __name__ == "__main__":
    main()
