#!/usr/bin/python3
"""Vowel profiles learned from recordings of people, as `jobcore-run lipsync calibrate` makes them.

usage: vowel_profiles.py JOBCORE_RUN CORPUS_DIR OUT_DIR

CORPUS_DIR is what speech_corpus.py writes (recordings and manifest.json). Writes OUT_DIR/vowels-R.json
for each analysis rate R of SETS: the sets the program carries as its built-in profiles
(app/vowel_profiles/, regenerate them with this script after a change to the corpus or to the
analysis). real_speech_accuracy.py makes the same sets without one person to measure them.

How a set is made:
  - Templates: one per speaker, vowel and vocal-tract scale. A speaker's labelled spans of one vowel
    are cut out of the recordings, each brought to the same RMS, and joined with 0.1 s of
    silence between them into one file; sox then plays that file at SCALES times its speed (every
    frequency, formants and pitch alike, times the factor: the vowels of shorter and longer vocal
    tracts than the speaker's) and converts it to the set's recording rate, its dither seeded
    (-R) so that the same corpus gives the same numbers. Each such file is one
    template (`calibrate --each-file`), so a vowel has a template per speaker and scale.
  - A set at analysis rate R takes only speakers recorded at R or above (a recording at 8 kHz has
    nothing above 4 kHz to give a set analysed up to 8 kHz). The 16000 Hz set is recorded at
    48000 Hz, as most files arrive; the lower sets at their own rate, which files at that rate are
    analysed at.
  - Only speakers with all five vowels give templates: calibrate --speakers takes each speaker's
    templates, at each scale, relative to that speaker's mean, and the analysis moves them to the
    mean of the voice it hears.
  - calibrate --synthesized-vowels adds the formant synthesizer's twenty voices (pitches 100 to
    250 Hz, four vocal-tract lengths), each a speaker of its own: without them voices made by
    formant synthesis (espeak-ng) were named worse (86.7% against 91.8%).
  - calibrate's own rules do the rest: the hops within 6 dB of each file's loudest, a template the
    mean of its hops, the statistics the spread of hops around their own vowel's mean.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speech_corpus import read_wav, write_wav  # noqa: E402  (the corpus's own WAV form)

VOWELS = "aiueo"
# The analysis rates that files get by default: 16000 Hz for every file at 16000 Hz or above, and a
# lower file's own rate for the common lower ones.
SETS = [16000, 12000, 11025, 8000]
RECORDING_RATE = {16000: 48000, 12000: 12000, 11025: 11025, 8000: 8000}
SCALES = [0.94, 1.0, 1.06]
GAP_SECONDS = 0.1


def load_manifest(corpus):
    with open(os.path.join(corpus, "manifest.json")) as f:
        return json.load(f)


def speaker_spans(corpus, manifest, speaker, vowel):
    """The speaker's spans of one vowel as arrays, each at the same RMS, and their rate."""
    spans, rate = [], None
    for recording in manifest["recordings"]:
        if recording["speaker"] != speaker:
            continue
        samples, rate = read_wav(os.path.join(corpus, recording["file"]))
        for span in recording["vowels"]:
            if span["vowel"] != vowel:
                continue
            piece = samples[int(span["start"] * rate):int(span["end"] * rate)]
            rms = np.sqrt(np.mean(piece ** 2)) if len(piece) else 0.0
            if rms > 0:
                spans.append(piece * (0.1 / rms))
    return spans, rate


def template_files(corpus, manifest, folder, set_rate, speakers):
    """Writes the template files of a set from the speakers given; returns [(vowel, speaker, path)]
    where speaker names the speaker at one scale."""
    made = []
    for speaker in sorted(manifest["speakers"]):
        if speaker not in speakers:
            continue
        spans_of = {vowel: speaker_spans(corpus, manifest, speaker, vowel) for vowel in VOWELS}
        # A speaker's templates are taken relative to the speaker's mean over the five vowels, so
        # only speakers of all five give templates.
        if any(not spans or rate < set_rate for spans, rate in spans_of.values()):
            continue
        for vowel in VOWELS:
            spans, rate = spans_of[vowel]
            gap = np.zeros(int(GAP_SECONDS * rate))
            joined = np.concatenate([np.concatenate([gap, s]) for s in spans] + [gap])
            base = os.path.join(folder, f"{speaker}-{vowel}.wav")
            write_wav(base, joined, rate)
            for scale in SCALES:
                path = os.path.join(folder, f"{speaker}-{vowel}-{scale}.wav")
                subprocess.run(["sox", "-R", "-V1", base, "-r", str(RECORDING_RATE[set_rate]), path,
                                "speed", str(scale)], check=True)
                made.append((vowel, f"{speaker}@{scale}", path))
    return made


def calibrate(jobcore_run, templates, out):
    """Runs calibrate over the template files; every file a template of its vowel."""
    if not templates:
        raise SystemExit(f"no templates for {out}")
    arguments = [f"{speaker}/{vowel}={path}" for vowel, speaker, path in templates]
    subprocess.run([jobcore_run, "lipsync", "calibrate", "--each-file", "--speakers",
                    "--synthesized-vowels", "--out", out] + arguments,
                   check=True, capture_output=True, text=True)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    jobcore_run, corpus, out = sys.argv[1:]
    manifest = load_manifest(corpus)
    os.makedirs(out, exist_ok=True)
    for set_rate in SETS:
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(out, f"vowels-{set_rate}.json")
            files = template_files(corpus, manifest, folder, set_rate, set(manifest["speakers"]))
            calibrate(jobcore_run, files, path)
            speakers = sorted({speaker.split("@")[0] for _, speaker, _ in files})
            print(f"{path}: {len(files)} templates from {len(speakers)} speakers", flush=True)


if __name__ == "__main__":
    main()
