#!/usr/bin/python3
"""Builds a labelled corpus of human vowels from Debian packages of recorded speech.

usage: speech_corpus.py OUT_DIR [--sources klettres,asterisk,festvox]

Writes mono 16-bit WAV files (each at its source's own sample rate, never resampled) under
OUT_DIR/<source>/<language>/ and OUT_DIR/manifest.json, which lists every recording with its
speaker, language, kind ("sustained", "syllable" or "running"), text and the spans (seconds in the
written file) where one of the five mouth vowels a, i, u, e, o sounds. Sounds that are none of the
five clearly (schwa, front rounded vowels, diphthongs with a long glide, lax vowels) are left out;
each source's mapping below says why per letter or phone. The manifest also gives each speaker's
median pitch, by autocorrelation over that speaker's labelled vowel spans.

How spans are found in the klettres recordings (spoken letters and syllables, one speaker per
language, package klettres-data):
  - Level: RMS over 10 ms hops, in dB. Voicing: the normalized autocorrelation of a 30 ms Hann
    window (divided by the window's own autocorrelation) peaks at >= 0.45 somewhere between the
    lags of 500 Hz and 60 Hz; a lone unvoiced hop between voiced ones counts as voiced.
  - The loud voiced part: from the loudest voiced hop, outwards over hops that are voiced and
    within 10 dB of it.
  - A letter whose name is a plain vowel ("sustained"): its span is the loud voiced part. When the
    name starts with the glide [j] (Russian Е [je], Ukrainian Є [jɛ], ...) the first 100 ms of it
    are left out: that is how long the glide's transition lasts at these speaking rates.
  - A consonant-vowel syllable ("syllable"): the vowel ends where the loud voiced part ends (the
    level falls 10 dB below the vowel's loudest). It starts 30 ms after the first hop of the loud
    voiced part that is within 6 dB of the loudest: a voiced plosive's murmur, a nasal or a voiced
    fricative passes the 10 dB test but is more than 6 dB weaker than the vowel, and 30 ms skips
    most of the consonant-to-vowel transition (a fixed 60 ms after the loud part's start would
    leave nothing of the short, fading vowels of some speakers). A syllable written with a
    silent onset (Spanish "ha") is labelled like a letter.
  - A recording whose span comes out shorter than 60 ms is left out (counted in the progress
    output).

How the asterisk prompts (kind "running"; a female English, a female Spanish and a male Italian
voice at 8 kHz, packages asterisk-core-sounds-{en,es,it}-wav with the transcripts of
asterisk-core-sounds-{en,es,it}) are labelled: each prompt is aligned to its transcript with
pocketsphinx's en-us acoustic model (a copy upsampled to 16 kHz feeds the aligner; the written
file stays at 8 kHz). The grammar of a prompt accepts exactly its phones in order, every phone
being a word of its own, with an optional silence between words, so the aligner's word times are
phone times. English words are pronounced from the aligner's dictionary (every variant allowed);
Spanish and Italian words from their regular spelling (see spanish_phones, italian_phones). Prompts
with digits, symbols or unknown words are skipped, as are those the aligner does not follow to the
end. Vowel phones (VOWEL_PHONES) aligned over at least 50 ms are labelled with their aligned span
when the span is mostly voiced and not far below the prompt's loudest (sounding_check).

The festival diphone voices (festvox-kallpc16k: kal, US English, male; festvox-italp16k: lp,
Italian, male; 16 kHz) speak words and nonsense words; the vowels are labelled with festival's own
segment times (see build_festvox).
"""
import argparse
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import time
import wave

import numpy as np

VOWELS = "aiueo"
HOP_SECONDS = 0.010
VOICING_WINDOW_SECONDS = 0.030
PITCH_WINDOW_SECONDS = 0.040
LOWEST_PITCH_HZ = 60.0
HIGHEST_PITCH_HZ = 500.0
VOICED_PEAK = 0.45
LOUD_DB = 10.0
VOWEL_ONSET_DB = 6.0
TRANSITION_SECONDS = 0.030
GLIDE_SECONDS = 0.100
SHORTEST_SPAN_SECONDS = 0.060

KLETTRES = "/usr/share/klettres"

# --- audio -----------------------------------------------------------------------------------


def to_mono_wav(source, destination):
    """Decodes any file sox reads into a mono 16-bit WAV at the source's own rate."""
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    subprocess.run(["sox", "-R", "-V1", source, "-c", "1", "-b", "16", "-e", "signed-integer",
                    destination], check=True)


def read_wav(path):
    """Returns (samples as floats in [-1, 1), sample rate) of a mono 16-bit WAV."""
    with wave.open(path) as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise ValueError(f"{path}: expected mono 16-bit samples")
        rate = w.getframerate()
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0, rate


def write_wav(path, samples, rate):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    clipped = np.clip(np.round(samples * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(clipped.tobytes())


def hop_levels(samples, rate):
    """RMS level in dB of each 10 ms hop."""
    hop = max(1, int(round(HOP_SECONDS * rate)))
    count = len(samples) // hop
    frames = samples[:count * hop].reshape(count, hop)
    return 10.0 * np.log10(np.mean(frames * frames, axis=1) + 1e-12)


def periodicity(samples, rate, centers, window_seconds):
    """For windows centred on the given sample indices: (autocorrelation peak, its lag in samples).

    The autocorrelation of a Hann-windowed frame is divided by the window's own autocorrelation, so
    a steady periodic sound peaks near 1 whatever its pitch; only lags between the periods of
    HIGHEST_PITCH_HZ and LOWEST_PITCH_HZ are searched."""
    length = int(round(window_seconds * rate))
    window = np.hanning(length)
    size = 1 << int(np.ceil(np.log2(2 * length)))
    padded = np.concatenate([np.zeros(length), samples, np.zeros(length)])
    starts = np.asarray(centers, dtype=np.int64) - length // 2 + length
    frames = np.stack([padded[s:s + length] for s in starts]) if len(starts) else \
        np.zeros((0, length))
    frames = (frames - frames.mean(axis=1, keepdims=True)) * window
    spectrum = np.fft.rfft(frames, size, axis=1)
    correlation = np.fft.irfft(spectrum * np.conj(spectrum), size, axis=1)[:, :length]
    window_spectrum = np.fft.rfft(window, size)
    window_correlation = np.fft.irfft(window_spectrum * np.conj(window_spectrum), size)[:length]
    low = int(rate / HIGHEST_PITCH_HZ)
    high = min(int(rate / LOWEST_PITCH_HZ), length - 1)
    energy = correlation[:, :1] + 1e-12
    normalized = (correlation[:, low:high + 1] / energy) / (
        window_correlation[low:high + 1] / window_correlation[0])
    # The first local maximum near the highest one: a lag of two or three periods correlates
    # about as well as one period, and the shortest is the pitch.
    peaks, lags = np.zeros(len(normalized)), np.zeros(len(normalized), dtype=np.int64)
    for row, values in enumerate(normalized):
        local = np.flatnonzero((values[1:-1] >= values[:-2]) & (values[1:-1] >= values[2:])) + 1
        if len(local) == 0:
            continue
        best = values[local].max()
        lag = local[np.argmax(values[local] >= 0.9 * best)]
        peaks[row], lags[row] = values[lag], lag
    return peaks, lags + low


def hop_voicing(samples, rate, count):
    """Whether each 10 ms hop is voiced; a single unvoiced hop between voiced ones counts."""
    hop = int(round(HOP_SECONDS * rate))
    peaks, _ = periodicity(samples, rate, np.arange(count) * hop + hop // 2,
                           VOICING_WINDOW_SECONDS)
    voiced = peaks >= VOICED_PEAK
    filled = voiced.copy()
    filled[1:-1] |= voiced[:-2] & voiced[2:]
    return filled


def loud_voiced_part(samples, rate):
    """(start, end, vowel onset) in seconds of the loud voiced part, or None when nothing is
    voiced; the vowel onset is its first hop within VOWEL_ONSET_DB of the loudest."""
    levels = hop_levels(samples, rate)
    voiced = hop_voicing(samples, rate, len(levels))
    if not voiced.any():
        return None
    peak = int(np.argmax(np.where(voiced, levels, -np.inf)))
    floor = levels[peak] - LOUD_DB
    first = last = peak
    while first > 0 and voiced[first - 1] and levels[first - 1] >= floor:
        first -= 1
    while last + 1 < len(levels) and voiced[last + 1] and levels[last + 1] >= floor:
        last += 1
    onset = first + int(np.argmax(levels[first:peak + 1] >= levels[peak] - VOWEL_ONSET_DB))
    return first * HOP_SECONDS, (last + 1) * HOP_SECONDS, onset * HOP_SECONDS


def pitches(samples, rate, spans):
    """Pitch estimates (Hz) every 10 ms inside the spans, where the sound is clearly periodic."""
    hop = int(round(HOP_SECONDS * rate))
    half = int(PITCH_WINDOW_SECONDS * rate / 2)
    centers = [c for start, end in spans
               for c in range(int(start * rate) + half, int(end * rate) - half, hop)]
    if not centers:
        return []
    peaks, lags = periodicity(samples, rate, centers, PITCH_WINDOW_SECONDS)
    return [rate / lag for peak, lag in zip(peaks, lags) if peak >= 0.6]


# --- klettres --------------------------------------------------------------------------------

# Letters whose names are plain vowels, per language: letter -> vowel, "j" + vowel when the name
# starts with the glide [j] (only the vowel after it is labelled).
KLETTRES_LETTERS = {
    # The letter names of the vowels are the vowels themselves (Czech long á é í ó ú).
    "es": {"A": "a", "E": "e", "I": "i", "O": "o", "U": "u"},
    "it": {"A": "a", "E": "e", "I": "i", "O": "o", "U": "u"},
    "cs": {"A": "a", "E": "e", "I": "i", "O": "o", "U": "u"},
    "de": {"A": "a", "E": "e", "I": "i", "O": "o", "U": "u"},
    "nds": {"A": "a", "E": "e", "I": "i", "O": "o", "U": "u"},  # named as in German
    # Lithuanian: Ą is a long [aː], Ė a long close [eː], Į and Y a long [iː], Ų Ū a long [uː];
    # Ę is an open [æː] and left out.
    "lt": {"A": "a", "Ą": "a", "E": "e", "Ė": "e", "I": "i", "Į": "i", "Y": "i", "O": "o",
           "U": "u", "Ų": "u", "Ū": "u"},
    # Russian: Э [ɛ], И [i]; Е [je], Ё [jo], Ю [ju], Я [ja] after their glide; Ы [ɨ] left out.
    "ru": {"А": "a", "О": "o", "У": "u", "Э": "e", "И": "i", "Е": "je", "Ё": "jo", "Ю": "ju",
           "Я": "ja"},
    # Ukrainian: Е [ɛ], І [i]; Є [jɛ], Ї [ji], Ю, Я after their glide; И [ɪ] left out.
    "uk": {"А": "a", "О": "o", "У": "u", "Е": "e", "І": "i", "Є": "je", "Ї": "ji", "Ю": "ju",
           "Я": "ja"},
    # English: only E [iː] is a plain vowel (A [eɪ], I [aɪ], O [oʊ], U [juː] are diphthongs).
    "en": {"E": "i"},
    # British English: E [iː] and R [ɑː] (non-rhotic).
    "en_GB": {"E": "i", "R": "a"},
    # French: E is [ə], U is [y]; A I O are plain.
    "fr": {"A": "a", "I": "i", "O": "o"},
    # Brazilian Portuguese: E and O are named é [ɛ] and ó [ɔ].
    "pt_BR": {"A": "a", "E": "e", "I": "i", "O": "o", "U": "u"},
    # Dutch: U is [y].
    "nl": {"A": "a", "E": "e", "I": "i", "O": "o"},
    # Hungarian: A is a rounded [ɒ] and E an open [ɛ], both left out; the long and short i o u
    # and the long á [aː], é [eː] are plain.
    "hu": {"Á": "a", "É": "e", "I": "i", "Í": "i", "O": "o", "Ó": "o", "U": "u", "Ú": "u"},
    # Danish: A is [æː], left out; E [eː], I, O [oː], U are plain.
    "da": {"E": "e", "I": "i", "O": "o", "U": "u"},
    # Norwegian Bokmål: A [ɑː], E [eː], I, and O, which is named [uː]; U [ʉː] is left out.
    "nb": {"A": "a", "E": "e", "I": "i", "O": "u"},
    # Setswana: the letter names recorded are the vowels a, e, i.
    "tn": {"A": "a", "E": "e", "I": "i"},
    # Malayalam: the long and short vowel letters; the short inherent അ [ɐ] and the diphthongs
    # ഐ, ഔ are left out.
    "ml": {"ആ": "a", "ഇ": "i", "ഈ": "i", "ഉ": "u", "ഊ": "u", "എ": "e", "ഏ": "e", "ഒ": "o",
           "ഓ": "o"},
}


def cv_syllables(onsets, vowels, silent=()):
    """A rule for syllables written as one onset from `onsets` (a regex) and one final vowel letter
    from `vowels` (letter -> vowel); onsets listed in `silent` are not pronounced."""
    pattern = re.compile(f"^({onsets})({'|'.join(map(re.escape, vowels))})$")

    def rule(name):
        match = pattern.match(name)
        if not match:
            return None
        return vowels[match.group(2)], match.group(1) not in silent
    return rule


def listed_syllables(table, onset=True):
    """A rule for an explicit table of syllables (name -> vowel)."""
    return lambda name: (table[name], onset) if name in table else None


PLAIN = {v.upper(): v for v in VOWELS}

# Syllables whose last sound is one of the five vowels, per language: name -> (vowel, whether a
# consonant comes first), or None to leave the syllable out.
KLETTRES_SYLLABLES = {
    # Spanish: "que, qui, gue, gui" have a silent u; h is silent; "güe, güi" and the w- syllables
    # start with a long [w] glide and are left out, as is "ll" alone (a letter name).
    "es": cv_syllables("QU|GU|LL|CH|Ñ|[BCDFGHJKLMNPRSTVXYZ]", PLAIN, silent=("H",)),
    # Italian: ce ci ge gi are [tʃ dʒ] + vowel, gli [ʎi], gn [ɲ] + vowel.
    "it": cv_syllables("GL|GN|[BCDFGLMNPRSTVZ]", PLAIN),
    "pt_BR": cv_syllables("[BCDFGJLMNPRSTVXZ]", PLAIN),
    "cs": cv_syllables("[BDKLMNPRSTZŘ]", dict(PLAIN, Á="a")),
    # French: the e of "le, de" is [ə] and the u of "lu, du" is [y].
    "fr": cv_syllables("[DLMPRS]", {"A": "a", "I": "i", "O": "o"}),
    # Setswana: the w- and y- syllables start with a glide.
    "tn": cv_syllables("[BFGKLMNPRST]", PLAIN),
    # German, Hungarian, Lithuanian, Danish, Dutch and English record mostly words; these are the
    # ones that end in a plain vowel. Danish a is [æ] and is left out; Dutch "me, te" have [ə].
    "de": listed_syllables({"JA": "a", "WO": "o", "ZU": "u", "DIE": "i", "REH": "e"}),
    "hu": listed_syllables({"HÓ": "o", "JÓ": "o", "LÓ": "o", "SÓ": "o"}),
    "lt": listed_syllables({"NA": "a", "ŠA": "a", "KO": "o", "NE": "e", "JI": "i"}),
    "da": listed_syllables({"BE": "e", "LE": "e", "ME": "e", "TE": "e", "VI": "i", "FO": "o",
                            "MO": "o", "HU": "u", "MU": "u"}),
    "nl": listed_syllables({"AA": "a", "EE": "e", "IE": "i", "OE": "u", "OO": "o"}, onset=False),
    "en": listed_syllables({"KEY": "i", "ME": "i"}),
    "en_GB": lambda name: {"KEY": ("i", True), "ME": ("i", True), "CAR": ("a", True),
                           "SAW": ("o", True), "OR": ("o", False)}.get(name),
    # Russian: after ж ш ц the letter и sounds [ɨ]; я ю after a consonant soften it and are
    # [a] [u]. Ukrainian и [ɪ] is left out.
    "ru": lambda name: None if re.match("^[ЖШЦ]И$", name) else cv_syllables(
        "[БВГДЗКЛМНПРСТФХЧЩЬЖШЦ]+",
        {"А": "a", "О": "o", "У": "u", "Е": "e", "И": "i", "Я": "a", "Ю": "u"})(name),
    "uk": cv_syllables("[БВГҐДЖЗКЛМНПРСТФХЦЧШЩЬ]+",
                       {"А": "a", "О": "o", "У": "u", "Е": "e", "І": "i", "Я": "a", "Ю": "u",
                        "Є": "e"}),
    # Malayalam: consonant + vowel sign; the short ു is often [ɨ] and left out.
    "ml": lambda name: (lambda m: (m, True) if m else None)(
        {"ാ": "a", "ി": "i", "ീ": "i", "ൂ": "u", "െ": "e", "േ": "e", "ൊ": "o", "ോ": "o"}.get(
            name[-1]) if len(name) == 2 else None),
}

# Folders spoken by another person than the letters of the same language: the German words
# are read by a voice an octave lower (median pitch about 120 Hz) than the letters (about 210 Hz).
KLETTRES_OTHER_SPEAKER = {("de", "syllab")}

# Language tag of each klettres folder.
KLETTRES_LANGUAGE = {"en_GB": "en-GB", "pt_BR": "pt-BR"}


def romanized_vowel(stem):
    """The vowel a Malayalam file name spells at its end (kaa, kee, koo, ...), or None."""
    match = re.search("(aa|a|ii|i|ee|uu|u|eae|ae|e|o+)$", stem)
    if not match:
        return None
    ending = match.group(1)
    return {"aa": "a", "a": "a", "ii": "i", "i": "i", "ee": "i", "uu": "u", "u": "u",
            "eae": "e", "ae": "e", "e": "e"}.get(ending, "o")


def klettres_entries(language):
    """(name, relative file) pairs of a klettres language, from its sounds.xml."""
    folder = os.path.join(KLETTRES, language)
    with open(os.path.join(folder, "sounds.xml"), encoding="utf-8") as f:
        listing = re.sub("<!--.*?-->", "", f.read(), flags=re.S)
    pairs = re.findall(r'name="([^"]*)"\s+file="([^"]*)"', listing)
    entries = [(name.upper().replace("O", "О") if language in ("ru", "uk") else name.upper(),
                file.split("/", 1)[1]) for name, file in pairs]
    return entries


def klettres_label(language, name, file, uses):
    """(kind, vowel, glide, onset) of a klettres recording, or None when it is left out."""
    if uses[file] > 1:
        return None  # one recording listed under two names: which one it says is unclear
    stem = os.path.splitext(os.path.basename(file))[0]
    if file.startswith("alpha/"):
        vowel = KLETTRES_LETTERS.get(language, {}).get(name)
        if vowel is None:
            return None
        return "sustained", vowel[-1], vowel.startswith("j"), False
    rule = KLETTRES_SYLLABLES.get(language)
    label = rule(name) if rule else None
    if label is None:
        return None
    vowel, onset = label
    if language == "tn" and stem != name.lower():
        return None  # the list names another syllable than the file's name says
    if language == "ml" and romanized_vowel(stem) != vowel:
        return None  # the file's romanized name disagrees with the letter it is listed under
    return ("syllable" if onset else "sustained"), vowel, False, onset


def klettres_span(samples, rate, glide, onset):
    """Seconds (start, end) of the vowel in a klettres recording, or None; see the docstring."""
    part = loud_voiced_part(samples, rate)
    if part is None:
        return None
    start, end, vowel_onset = part
    if glide:
        start += GLIDE_SECONDS
    if onset:
        start = vowel_onset + TRANSITION_SECONDS
    end = min(end, len(samples) / rate)
    return (start, end) if end - start >= SHORTEST_SPAN_SECONDS else None


def build_klettres(out_dir):
    recordings = []
    languages = sorted(l for l in os.listdir(KLETTRES)
                       if os.path.isfile(os.path.join(KLETTRES, l, "sounds.xml")))
    for language in languages:
        entries = [(n, f) for n, f in klettres_entries(language)
                   if os.path.isfile(os.path.join(KLETTRES, language, f))]
        uses = {}
        for name, file in entries:
            uses[file] = uses.get(file, 0) + 1
        kept = short = 0
        seen = set()
        for name, file in entries:
            label = klettres_label(language, name, file, uses)
            if label is None or file in seen:
                continue
            seen.add(file)
            kind, vowel, glide, onset = label
            folder, base = file.split("/", 1)
            relative = f"klettres/{language}/{folder}-{os.path.splitext(base)[0]}.wav"
            path = os.path.join(out_dir, relative)
            to_mono_wav(os.path.join(KLETTRES, language, file), path)
            samples, rate = read_wav(path)
            span = klettres_span(samples, rate, glide, onset)
            if span is None:
                short += 1
                os.remove(path)
                continue
            kept += 1
            recordings.append({
                "file": relative,
                "speaker": f"klettres-{language}" + (
                    f"-{folder}" if (language, folder) in KLETTRES_OTHER_SPEAKER else ""),
                "language": KLETTRES_LANGUAGE.get(language, language), "source": "klettres",
                "kind": kind, "text": name.lower(), "rate": rate,
                "vowels": [{"vowel": vowel, "start": round(span[0], 3),
                            "end": round(span[1], 3)}]})
        if kept or short:
            print(f"klettres {language}: {kept} recordings labelled, {short} left out as too short",
                  flush=True)
    return recordings


# --- asterisk prompts ------------------------------------------------------------------------

ASTERISK_SOUNDS = "/usr/share/asterisk/sounds"
ASTERISK_LANGUAGES = ["en", "es", "it"]
ACOUSTIC_MODEL = "/usr/share/pocketsphinx/model/en-us/en-us"
ENGLISH_DICTIONARY = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
SHORTEST_ALIGNED_VOWEL_SECONDS = 0.050
QUIET_VOWEL_DB = 25.0
ALIGNMENT_RATE = 16000  # the acoustic model's; the 8 kHz prompts are upsampled for it only

# Phones of the aligned pronunciations that are one of the five vowels. English AE [æ] lies
# between e and a and moves with the accent (raised towards [eə] before nasals); AH is [ʌ] or a
# schwa; IH [ɪ] and UH [ʊ] are lax vowels between i/e and u/o; EY [eɪ], AY, AW, OY have long
# glides: all are left out. OW is the American [oʊ], whose glide is short next to its [o].
# Spanish and Italian are spelled into the same phones (a e i o u -> AA EH IY OW UW).
VOWEL_PHONES = {"AA": "a", "IY": "i", "UW": "u", "EH": "e", "OW": "o", "AO": "o"}


def asterisk_transcripts(language):
    """{prompt name: text} from core-sounds-<language>.txt (in the sounds or the doc folder)."""
    candidates = [os.path.join(ASTERISK_SOUNDS, language, f"core-sounds-{language}.txt"),
                  f"/usr/share/doc/asterisk-core-sounds-{language}/core-sounds-{language}.txt"]
    for path in candidates + [c + ".gz" for c in candidates]:
        if os.path.isfile(path):
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rt", encoding="utf-8-sig") as f:
                lines = f.read().splitlines()
            break
    else:
        raise FileNotFoundError(f"no transcript of the {language} prompts in {candidates}")
    prompts = {}
    for line in lines:
        name, colon, text = line.partition(":")
        if colon and not line.startswith(";") and " " not in name.strip():
            prompts[name.strip()] = text.strip()
    return prompts


def words_of(text):
    """The words of a prompt, lower case, or None when it holds digits, brackets or symbols that
    the speaker reads in ways the spelling does not say."""
    if re.search(r"[0-9\[\]@#*/&%$+=]", text):
        return None
    return re.findall(r"[^\W\d_]+(?:'[^\W\d_]+)?", text.lower().replace("’", "'"))


def english_pronunciations():
    """{word: [phones, ...] for each pronunciation} from the aligner's dictionary."""
    words = {}
    with open(ENGLISH_DICTIONARY, encoding="utf-8") as f:
        for line in f:
            entry, *phones = line.split()
            words.setdefault(re.sub(r"\(\d+\)$", "", entry), []).append(phones)
    return words


SPANISH_LETTERS = {"b": "B", "v": "B", "d": "D", "f": "F", "j": "HH", "k": "K", "l": "L",
                   "m": "M", "n": "N", "p": "P", "r": "R", "s": "S", "t": "T", "w": "W",
                   "x": "K S", "z": "S", "ñ": "N Y"}
ITALIAN_LETTERS = {"b": "B", "d": "D", "f": "F", "j": "Y", "k": "K", "l": "L", "m": "M",
                   "n": "N", "p": "P", "r": "R", "s": "S", "t": "T", "v": "V", "w": "W",
                   "x": "K S", "z": "T S", "y": "IY"}
PLAIN_VOWELS = {"a": "AA", "e": "EH", "i": "IY", "o": "OW", "u": "UW"}
ACCENTED = {"á": "a", "à": "a", "é": "e", "è": "e", "í": "i", "ì": "i", "ó": "o", "ò": "o",
            "ú": "u", "ù": "u", "ü": "u"}


def spelled_vowels(word, index, phones):
    """Appends the vowel at word[index]: an unaccented i or u next to another vowel is the glide
    Y or W (a diphthong's glide, not labelled)."""
    letter = word[index]
    plain = ACCENTED.get(letter, letter)
    neighbours = word[index - 1:index] + word[index + 1:index + 2]
    if letter in "iu" and any(ACCENTED.get(c, c) in "aeiou" for c in neighbours):
        phones.append("Y" if letter == "i" else "W")
    else:
        phones.append(PLAIN_VOWELS[plain])


def spanish_phones(word):
    """Phones of a Spanish (Mexican) word from its regular spelling, or None."""
    phones, i = [], 0
    while i < len(word):
        c, rest = word[i], word[i + 1:]
        soft = rest[:1] in ("e", "i", "é", "í")
        if ACCENTED.get(c, c) in "aeiou" and c != "ü":
            spelled_vowels(word, i, phones)
        elif word.startswith("ch", i):
            phones.append("CH"); i += 1
        elif word.startswith("ll", i):
            phones.append("Y"); i += 1
        elif word.startswith("rr", i):
            phones.append("R"); i += 1
        elif c in "qg" and rest[:1] == "u" and rest[1:2] in ("e", "i", "é", "í"):
            phones.append("K" if c == "q" else "G"); i += 1  # the u is silent
        elif c == "g" and rest[:1] == "ü":
            phones += ["G", "W"]; i += 1
        elif c == "c":
            phones.append("S" if soft else "K")
        elif c == "g":
            phones.append("HH" if soft else "G")
        elif c == "y":
            phones.append("IY" if len(word) == 1 or not rest else "Y")
        elif c == "h":
            pass
        elif c in SPANISH_LETTERS:
            phones += SPANISH_LETTERS[c].split()
        else:
            return None
        i += 1
    return phones


def italian_phones(word):
    """Phones of an Italian word from its regular spelling, or None."""
    phones, i = [], 0
    while i < len(word):
        c, rest = word[i], word[i + 1:]
        soft = rest[:1] in ("e", "i", "é", "è", "í", "ì")
        # ci, gi, sci, gli before another vowel: the i only softens the consonant
        silent_i = rest[:1] == "i" and rest[1:2] != "" and ACCENTED.get(rest[1], rest[1]) in "aeou"
        if phones and c == word[i - 1] and c not in "aeiou":
            pass  # double consonant: one longer phone
        elif ACCENTED.get(c, c) in "aeiou":
            spelled_vowels(word, i, phones)
        elif word.startswith("gli", i):
            phones += ["L", "Y"] if silent_i or rest[2:3] else ["L", "IY"]
            i += 1 if not (silent_i or rest[2:3]) else 2
        elif word.startswith("gn", i):
            phones += ["N", "Y"]; i += 1
        elif word.startswith("sc", i) and rest[1:2] in ("e", "i", "é", "è", "í", "ì"):
            phones.append("SH"); i += 1 + (rest[1:2] == "i" and rest[2:3] != "" and
                                           ACCENTED.get(rest[2], rest[2]) in "aeou")
        elif c in "cg" and rest[:1] == "h":
            phones.append("K" if c == "c" else "G"); i += 1
        elif c in "cg" and soft:
            phones.append("CH" if c == "c" else "JH"); i += silent_i
        elif c == "c":
            phones.append("K")
        elif c == "g":
            phones.append("G")
        elif c == "q":
            phones.append("K")
        elif c == "h":
            pass
        elif c in ITALIAN_LETTERS:
            phones += ITALIAN_LETTERS[c].split()
        else:
            return None
        i += 1
    return phones


def prompt_pronunciations(language, words, english):
    """Per word, the list of its pronunciations (phone lists), or None when a word has none."""
    result = []
    for word in words:
        if language == "en":
            options = english.get(word)
        else:
            phones = (spanish_phones if language == "es" else italian_phones)(word)
            options = [phones] if phones else None
        if not options:
            return None
        result.append(options)
    return result


def write_grammar(path, name, pronunciations):
    """A finite-state grammar that accepts exactly the prompt's phones, each phone a word, any
    pronunciation of each word, and an optional silence before, between and after the words."""
    transitions, state = [], 0
    for options in pronunciations:
        transitions += [(state, state + 1, "sil"), (state, state + 1, None)]
        state += 1
        end = state + sum(len(p) - 1 for p in options) + 1
        following = state + 1
        for phones in options:
            previous = state
            for k, phone in enumerate(phones):
                target = end if k == len(phones) - 1 else following
                if k < len(phones) - 1:
                    following += 1
                transitions.append((previous, target, phone.lower()))
                previous = target
        state = end
    transitions += [(state, state + 1, "sil"), (state, state + 1, None)]
    with open(path, "w") as f:
        f.write(f"FSG_BEGIN {name}\nNUM_STATES {state + 2}\nSTART_STATE 0\n"
                f"FINAL_STATE {state + 1}\n")
        for origin, target, word in transitions:
            f.write(f"TRANSITION {origin} {target} 0.5" + (f" {word}\n" if word else "\n"))
        f.write("FSG_END\n")


def align_prompts(names, folder):
    """Runs the aligner over folder/<name>.wav with folder/<name>.fsg; {name: [(phone, start,
    end)]} in seconds, for the prompts it could align."""
    with open(os.path.join(folder, "prompts.ctl"), "w") as f:
        f.write("".join(f"{n}\n" for n in names))
    phones = sorted({line.split()[1] for line in open(os.path.join(folder, "phones.txt"))})
    with open(os.path.join(folder, "phones.dict"), "w") as f:
        f.write("".join(f"{p.lower()} {p}\n" for p in phones))
    command = ["pocketsphinx_batch", "-hmm", ACOUSTIC_MODEL,
               "-dict", os.path.join(folder, "phones.dict"),
               "-ctl", os.path.join(folder, "prompts.ctl"), "-cepdir", folder, "-cepext", ".wav",
               "-adcin", "yes", "-adchdr", "44", "-samprate", str(ALIGNMENT_RATE),
               "-dither", "yes", "-seed", "1",  # dither against digital silence, the same each run
               "-fsgctl", os.path.join(folder, "prompts.ctl"), "-fsgdir", folder,
               "-fsgext", ".fsg", "-fsgusefiller", "no", "-bestpath", "no",
               "-hypseg", os.path.join(folder, "prompts.seg")]
    return command


FRAME_CENTRE_SECONDS = 0.0128  # the middle of the aligner's 25.6 ms analysis window


def read_alignments(path):
    """{utterance: [(phone, start, end)]} from the aligner's segmentation file: 100 frames a
    second, each frame standing for the middle of its analysis window (measured on these prompts,
    vowel spans are most voiced and loudest 0 to 20 ms after the frames' starts)."""
    result = {}
    for line in open(path):
        fields = line.split()  # name S _ T _ A _ L _, then (start ascr lscr word)..., end
        segments = fields[9:]
        if len(segments) < 5:
            continue
        words = [(segments[k + 3], int(segments[k])) for k in range(0, len(segments) - 1, 4)]
        words.append((None, int(segments[-1])))
        result[fields[0]] = [(word.upper(), start / 100.0 + FRAME_CENTRE_SECONDS,
                              following / 100.0 + FRAME_CENTRE_SECONDS)
                             for (word, start), (_, following) in zip(words, words[1:])
                             if word != "(NULL)"]
    return result


def follows_grammar(segments, pronunciations):
    """Whether the aligned phones are the prompt's words in order (the aligner gives up on some
    prompts part of the way through and returns a partial path)."""
    phones = [p for p, _, _ in segments if p != "SIL"]
    positions = {0}
    for options in pronunciations:
        positions = {at + len(o) for at in positions for o in options
                     if phones[at:at + len(o)] == o}
    return len(phones) in positions


def sounding_check(samples, rate):
    """A test of whether a span (seconds) of this recording sounds like a vowel: at least half
    its 10 ms hops voiced and its mean level within QUIET_VOWEL_DB of the recording's loudest hop.
    It catches the aligner's rare misplaced vowels (a span over a pause or a consonant)."""
    levels = hop_levels(samples, rate)
    voiced = hop_voicing(samples, rate, len(levels))
    loudest = levels.max()

    def sounding(start, end):
        first, last = int(round(start / HOP_SECONDS)), int(round(end / HOP_SECONDS))
        if last <= first or first >= len(levels):
            return False
        return (voiced[first:last].mean() >= 0.5 and
                levels[first:last].mean() >= loudest - QUIET_VOWEL_DB)
    return sounding


def build_asterisk(out_dir):
    english = english_pronunciations()
    work = os.path.join(out_dir, "asterisk", "alignment")
    runs, prompts_of, pronunciations_of = [], {}, {}
    for language in ASTERISK_LANGUAGES:
        folder = os.path.join(work, language)
        os.makedirs(folder, exist_ok=True)
        prompts, phones = {}, set()
        for name, text in sorted(asterisk_transcripts(language).items()):
            source = os.path.join(ASTERISK_SOUNDS, language, name + ".wav")
            words = words_of(text)
            if not words or not os.path.isfile(source):
                continue
            pronunciations = prompt_pronunciations(language, words, english)
            if pronunciations is None:
                continue
            utterance = name.replace("/", "--")
            subprocess.run(["sox", "-R", "-V1", source, "-c", "1", "-b", "16", "-e", "signed-integer",
                            "-r", str(ALIGNMENT_RATE), os.path.join(folder, utterance + ".wav")],
                           check=True)
            write_grammar(os.path.join(folder, utterance + ".fsg"), utterance, pronunciations)
            phones |= {p for options in pronunciations for o in options for p in o}
            prompts[utterance] = (name, text, source)
            pronunciations_of[language, utterance] = pronunciations
        with open(os.path.join(folder, "phones.txt"), "w") as f:
            f.write("".join(f"x {p}\n" for p in sorted(phones | {"SIL"})))
        prompts_of[language] = prompts
        command = align_prompts(sorted(prompts), folder)
        print(f"asterisk {language}: aligning {len(prompts)} prompts", flush=True)
        runs.append((language, folder, subprocess.Popen(
            command, stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "log"), "w"))))
    recordings = []
    for language, folder, process in runs:
        if process.wait() != 0:
            raise RuntimeError(f"the aligner failed on the {language} prompts; see "
                               f"{os.path.join(folder, 'log')}")
        alignments = read_alignments(os.path.join(folder, "prompts.seg"))
        kept = quiet = 0
        for utterance, (name, text, source) in sorted(prompts_of[language].items()):
            segments = alignments.get(utterance)
            grammar = pronunciations_of[language, utterance]
            if not segments or not follows_grammar(segments, grammar):
                continue
            relative = f"asterisk/{language}/{utterance}.wav"
            path = os.path.join(out_dir, relative)
            to_mono_wav(source, path)
            sounding = sounding_check(*read_wav(path))
            vowels = [{"vowel": VOWEL_PHONES[p], "start": round(a, 3), "end": round(b, 3)}
                      for p, a, b in segments
                      if p in VOWEL_PHONES and b - a >= SHORTEST_ALIGNED_VOWEL_SECONDS]
            quiet += sum(not sounding(v["start"], v["end"]) for v in vowels)
            vowels = [v for v in vowels if sounding(v["start"], v["end"])]
            if not vowels:
                os.remove(path)
                continue
            kept += 1
            recordings.append({
                "file": relative, "speaker": f"asterisk-{language}", "language": language,
                "source": "asterisk", "kind": "running", "text": text,
                "rate": read_wav(os.path.join(out_dir, relative))[1], "vowels": vowels})
        print(f"asterisk {language}: {kept} of {len(prompts_of[language])} prompts aligned with "
              f"labelled vowels; {quiet} aligned vowels left out as quiet or unvoiced", flush=True)
    shutil.rmtree(work)
    return recordings


# --- festival diphone voices ----------------------------------------------------------------

# Italian: nonsense words of a repeated consonant-vowel syllable, every vowel after every common
# consonant. English: words whose stressed vowel is one of the five, with plosive, nasal and
# fricative neighbours.
ITALIAN_WORDS = [c + v + c + v for c in "ptkbdgmnlrsfv" for v in "aeiou"]
ENGLISH_WORDS = ["father", "hot", "pot", "top", "job", "calm", "spa", "box",
                 "see", "beat", "keep", "meet", "feet", "team", "peace", "deep",
                 "two", "boot", "food", "moon", "soon", "shoe", "pool", "tooth",
                 "bed", "pet", "set", "head", "ten", "neck", "debt", "men",
                 "go", "boat", "home", "road", "note", "phone", "soap", "toe",
                 "saw", "law", "thought", "caught", "talk", "dawn", "ball", "fall"]
# festival voice -> (speaker, language, words, {phone: vowel}). The Italian voice marks stress
# with a 1 and the open e, o as E, O (all mapped to e, o); the English voice uses the vowel
# phones named as in VOWEL_PHONES.
FESTIVAL_VOICES = {
    "lp_diphone": ("festvox-lp", "it", ITALIAN_WORDS,
                   {p + s: v for p, v in [("a", "a"), ("e", "e"), ("E", "e"), ("i", "i"),
                                          ("o", "o"), ("O", "o"), ("u", "u")] for s in ("", "1")}),
    "kal_diphone": ("festvox-kal", "en", ENGLISH_WORDS,
                    {p.lower(): v for p, v in VOWEL_PHONES.items()}),
}
# Speaking a little slower than the voices' default lengthens the short Italian vowels.
FESTIVAL_DURATION_STRETCH = 1.3


def festival_script(voice, words, folder):
    """A festival program that speaks each word, saves its wave and prints its segments."""
    lines = [f"(voice_{voice})", f"(Parameter.set 'Duration_Stretch {FESTIVAL_DURATION_STRETCH})"]
    for word in words:
        lines.append(
            f'(set! u (utt.synth (Utterance Text "{word}")))'
            f'(utt.save.wave u "{os.path.join(folder, word)}.wav" \'riff)'
            f'(format t "{word}")'
            '(mapcar (lambda (s) (format t " %s %f %f" (item.name s) '
            '(item.feat s "segment_start") (item.feat s "end"))) (utt.relation.items u \'Segment))'
            '(format t "\\n")')
    return "\n".join(lines) + "\n"


def build_festvox(out_dir):
    """Words spoken by festival's diphone voices (kind "syllable"); a vowel's span is the time
    festival gives its segment, kept when it lasts at least 50 ms."""
    recordings = []
    for voice, (speaker, language, words, vowels) in FESTIVAL_VOICES.items():
        relative_folder = f"festvox/{language}"
        folder = os.path.join(out_dir, relative_folder)
        os.makedirs(folder, exist_ok=True)
        output = subprocess.run(["festival", "--pipe"], input=festival_script(voice, words, folder),
                                capture_output=True, text=True, check=True).stdout
        kept = 0
        for line in output.splitlines():
            fields = line.split()
            if not fields or fields[0] not in words or (len(fields) - 1) % 3:
                continue
            segments = [(fields[k], float(fields[k + 1]), float(fields[k + 2]))
                        for k in range(1, len(fields), 3)]
            labelled = [{"vowel": vowels[p], "start": round(a, 3), "end": round(b, 3)}
                        for p, a, b in segments
                        if p in vowels and b - a >= SHORTEST_ALIGNED_VOWEL_SECONDS]
            path = os.path.join(folder, fields[0] + ".wav")
            if not labelled:
                os.remove(path)
                continue
            kept += 1
            recordings.append({
                "file": f"{relative_folder}/{fields[0]}.wav", "speaker": speaker,
                "language": language, "source": "festvox", "kind": "syllable",
                "text": fields[0], "rate": read_wav(path)[1], "vowels": labelled})
        print(f"festvox {voice}: {kept} of {len(words)} words with labelled vowels", flush=True)
    return recordings


# --- manifest --------------------------------------------------------------------------------

SOURCES = {"klettres": build_klettres, "asterisk": build_asterisk, "festvox": build_festvox}


# What the packages say about their speakers. The English and Spanish prompts are read by the
# same person: keep both on the same side when holding speakers out.
SPEAKER_NOTES = {
    "asterisk-en": {"sex": "female", "person": "Allison Smith"},
    "asterisk-es": {"sex": "female", "person": "Allison Smith"},
    "asterisk-it": {"sex": "male", "person": "Carlo Flora"},
    "festvox-kal": {"sex": "male", "person": "Kevin Lenzo"},
    "festvox-lp": {"sex": "female"},  # as festival's description of the voice says
}


def speakers_of(recordings, out_dir):
    """Each speaker's language, source, median pitch over its labelled vowel spans and the share
    of those spans' samples at full scale (clipped recordings have distorted spectra)."""
    estimates, clipped, speakers = {}, {}, {}
    for recording in recordings:
        samples, rate = read_wav(os.path.join(out_dir, recording["file"]))
        spans = [(v["start"], v["end"]) for v in recording["vowels"]]
        speaker = recording["speaker"]
        estimates.setdefault(speaker, []).extend(pitches(samples, rate, spans))
        inside = np.concatenate([samples[int(a * rate):int(b * rate)] for a, b in spans])
        counts = clipped.setdefault(speaker, [0, 0])
        counts[0] += int(np.count_nonzero(np.abs(inside) >= 32767 / 32768))
        counts[1] += len(inside)
        speakers[speaker] = dict({"language": recording["language"],
                                  "source": recording["source"]}, **SPEAKER_NOTES.get(speaker, {}))
    for speaker, values in estimates.items():
        speakers[speaker]["medianPitchHz"] = round(float(np.median(values)), 1) if values else None
        speakers[speaker]["clippedPercent"] = round(
            100.0 * clipped[speaker][0] / max(clipped[speaker][1], 1), 2)
    return speakers


def print_counts(recordings, speakers):
    print(f"\n{'speaker':22}{'pitch':>7}{'clip%':>7}{'files':>7}" +
          "".join(f"{v:>6}" for v in VOWELS))
    totals = {v: 0 for v in VOWELS}
    for speaker in sorted(speakers):
        mine = [r for r in recordings if r["speaker"] == speaker]
        counts = {v: sum(x["vowel"] == v for r in mine for x in r["vowels"]) for v in VOWELS}
        for v in VOWELS:
            totals[v] += counts[v]
        pitch = speakers[speaker]["medianPitchHz"]
        print(f"{speaker:22}{pitch or 0:7.0f}{speakers[speaker]['clippedPercent']:7.2f}"
              f"{len(mine):7}" + "".join(f"{counts[v]:6}" for v in VOWELS))
    print(f"{'all':22}{'':14}{len(recordings):7}" + "".join(f"{totals[v]:6}" for v in VOWELS))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--sources", default=",".join(SOURCES),
                        help="comma-separated, from: " + ", ".join(SOURCES))
    args = parser.parse_args()
    chosen = args.sources.split(",")
    unknown = [s for s in chosen if s not in SOURCES]
    if unknown:
        parser.error(f"unknown source(s): {', '.join(unknown)}")
    began = time.monotonic()
    os.makedirs(args.out_dir, exist_ok=True)
    recordings = []
    for source in chosen:
        recordings += SOURCES[source](args.out_dir)
    speakers = speakers_of(recordings, args.out_dir)
    with open(os.path.join(args.out_dir, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"recordings": recordings, "speakers": speakers}, f, ensure_ascii=False,
                  indent=1)
    print_counts(recordings, speakers)
    print(f"\n{len(recordings)} recordings in {time.monotonic() - began:.0f} s", flush=True)


if __name__ == "__main__":
    sys.exit(main())
