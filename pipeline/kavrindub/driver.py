"""One dubbing run from its command line: the stages in order, each
announcing itself on standard output, the outputs named and checked
before any work, and the result line at the end."""

import argparse
import os
import sys
import tempfile

from . import cues, files, keys, lines, media, messages, models, settings
from .captions import subtitle_only
from .messages import die, progress
from .mixing import dub
from .programs import ToolStartError
from .shortening import shorten
from .srt import build_srt
from .supervisor import Stopped, check_stop, stop_at_once, stop_on_signals
from .transcription import bad_model_name, clean_segments, transcribe
from .translation import translate


def parser():
    ap = argparse.ArgumentParser(prog="dub.pyz")
    ap.add_argument("video", nargs="?")
    ap.add_argument("--voice", choices=settings.VOICES, default="female")
    ap.add_argument("--model")
    # In dubbing mode, each dubbed video also gets the Turkish subtitles as a
    # text track that players can switch on (nothing is burned in).
    ap.add_argument("--burn", dest="subtitle_track", action="store_true")
    # For a review of the translation before any voice is made: the run ends
    # once both subtitle files are written.
    ap.add_argument("--stop-after-translation", action="store_true")
    # Voices the Turkish SRT beside the video as it stands (edited, or from an
    # earlier run) instead of transcribing and translating again.
    ap.add_argument("--reuse-translation", action="store_true")
    # A JSON array of the edited texts, one per cue of that Turkish SRT,
    # which replace its cue texts first (implies --reuse-translation).
    ap.add_argument("--texts", metavar="FILE")
    # Only says where the Turkish SRT beside the video is, if there is one.
    ap.add_argument("--existing-translation", action="store_true")
    # One line of a review, as it stands in the review ({"index": cue,
    # "texts": [every cue's text]}): its figures, or its voice as the dub
    # plays it.  Nothing beside the video is written.
    line = ap.add_mutually_exclusive_group()
    line.add_argument("--measure-line", metavar="FILE")
    line.add_argument("--play-line", metavar="FILE")
    # Work on the user's settings instead of a video: which models and keys
    # are there, a model downloaded or imported, a key tried on its service.
    tasks = ap.add_mutually_exclusive_group()
    tasks.add_argument("--model-status", action="store_true")
    tasks.add_argument("--download-model", metavar="NAME")
    tasks.add_argument("--import-model", metavar="FILE", help="with --model NAME")
    tasks.add_argument("--test-key", choices=sorted(keys.SERVICES))
    # Shorter Turkish texts for lines that do not fit:
    # [{"index", "source", "tr", "target_chars"}] in, [{"index", "tr"}] out.
    tasks.add_argument("--shorten", metavar="FILE")
    return ap


class Outputs:
    """The result files of a run, named once from the video path: `stem` is
    the path without its last extension (a name without one taken whole)."""

    def __init__(self, video):
        self.stem = os.path.splitext(video)[0]
        self.source_srt = self.stem + ".orijinal.srt"
        self.turkish_srt = self.stem + ".turkce.srt"
        self.subtitled = self.stem + ".altyazili.mp4"

    def dubbed(self, voice):
        return "%s.dublaj-%s.mp4" % (self.stem, voice)


def _voices(args):
    return ["female", "male"] if args.voice == "both" else [args.voice]


def planned(args, names):
    """Every file this run may write, in order."""
    paths = []
    if not args.reuse_translation:
        paths += [names.source_srt, names.turkish_srt]
    elif args.texts:
        paths.append(names.turkish_srt)
    if not args.stop_after_translation:
        if args.voice == "altyazi":
            paths.append(names.subtitled)
        else:
            paths += [names.dubbed(v) for v in _voices(args)]
    return paths


class Job:
    """One run: what the command line asked for and what the stages found."""

    def __init__(self, args):
        self.args = args
        self.video = None     # the source, once read
        self.names = None
        self.cues = None      # every cue of the Turkish SRT, in order
        self.segs = None      # the segments to voice or caption
        self.lang = None
        self.written = []

    def wrote(self, path):
        self.written.append(path)
        progress("   ✓ → " + path)


def _writable(folder):
    # Found before transcription, which takes minutes with a real model.
    try:
        fd, probe = tempfile.mkstemp(prefix=".kvdub-", dir=folder)
    except OSError as e:
        die("Videonun klasörüne yazılamıyor: %s (%s)" % (folder, e.strerror or e))
    os.close(fd)
    files.remove(probe)


def _video_path(arg):
    # absolute, so that no name can be read as an option by ffmpeg & co.
    return os.path.abspath(os.path.expanduser(arg))


def stage_start(job):
    args = job.args
    if bad_model_name(args.model):
        die('Geçersiz model adı: "%s" (yalnızca ad verilmeli, yol değil)' % args.model)
    video = _video_path(args.video)
    if not os.path.exists(video):
        die("Video yok: " + video)
    job.names = Outputs(video)
    files.check_names(planned(args, job.names))
    _writable(os.path.dirname(video))
    job.video = media.read_source(video)


def stage_transcribe(job):
    progress("1/4 Konuşma yazıya dökülüyor (whisper)…")
    segs, job.lang = transcribe(job.video.path, job.args.model)
    raw = len(segs)
    job.segs = clean_segments(segs)
    orig_srt = job.names.source_srt
    files.write_output(orig_srt, build_srt(job.segs, "text"))
    job.written.append(orig_srt)
    progress("   ✓ %d konuşma segmenti (whisper %d→%d, müzik/tekrar elendi) · dil: %s → %s"
             % (len(job.segs), raw, len(job.segs), job.lang, orig_srt))
    if not job.segs:
        die("Konuşma bulunamadı (hepsi müzik/gürültü olabilir). Dublaj gereksiz.")


def stage_translate(job):
    progress("2/4 Türkçeye çevriliyor (Claude API)…")
    translate(job.segs, job.lang)
    files.write_output(job.names.turkish_srt, build_srt(job.segs, "tr"))
    job.cues = job.segs
    job.wrote(job.names.turkish_srt)


def stage_reuse_translation(job):
    progress("1-2/4 Mevcut Türkçe altyazı kullanılıyor (yazıya dökme ve çeviri atlanır)…")
    tr_srt = job.names.turkish_srt
    job.cues = cues.read_turkish_srt(tr_srt, job.names.source_srt)
    progress("   ✓ %d segment ← %s" % (len(job.cues), tr_srt))
    if job.args.texts:
        texts = cues.read_texts(job.args.texts, len(job.cues), tr_srt)
        # unchanged texts leave the user's file exactly as it is
        if texts != [c["tr"] for c in job.cues]:
            for c, t in zip(job.cues, texts):
                c["tr"] = t
            files.write_output(tr_srt, build_srt(job.cues, "tr"))
            job.wrote(tr_srt)
    # A cue emptied with no source text to fall back on has nothing to say.
    job.segs = [c for c in job.cues if (c["tr"] or c["text"]).strip()]
    if not job.segs and not job.args.stop_after_translation:
        die("Türkçe altyazıda seslendirilecek metin yok: " + tr_srt)


def stage_subtitles(job):
    progress("3/3 Reels tarzı Türkçe altyazı yakılıyor (dublaj YOK, orijinal ses korunur)…")
    out = job.names.subtitled
    subtitle_only(job.video, job.names.turkish_srt, job.segs, out)
    job.wrote(out)


def stage_dub(job):
    track = job.names.turkish_srt if job.args.subtitle_track else None
    for voice in _voices(job.args):
        progress("3-4/4 Seslendirme + dublaj (%s)…" % voice)
        out = job.names.dubbed(voice)
        dub(job.video, job.segs, voice, out, subtitle_srt=track)
        job.wrote(out)


def stage_measure(job):
    progress("2-3/4 Satırlar seslendirilip süreleri ölçülüyor…")
    lines.measure_all(job.cues, job.args.voice == "male")
    voiced = [c for c in job.cues if c["speed"] is not None]
    progress("   ✓ %d satır · %d satır hızlandırılacak · %d satır sığmıyor"
             % (len(voiced), sum(c["fits"] and c["speed"] > settings.SPEED_MARK for c in voiced),
                sum(not c["fits"] for c in voiced)))


def line_run(args):
    names = Outputs(_video_path(args.video))
    _, segs, at = lines.read_line_request(args.measure_line or args.play_line,
                                          names.turkish_srt, names.source_srt)
    male = args.voice == "male"
    if args.measure_line:
        messages.answer(line=lines.measure_line(segs, at, male))
        return
    path, data = lines.play_line(segs, at, male)
    messages.answer(clip=messages.shown_path(path) if path else None, type="audio/mpeg",
                    audio=lines.audio_text(data))


def run(args):
    if args.measure_line or args.play_line:
        return line_run(args)
    if args.model is None:
        args.model = "base"
    if args.texts:
        args.reuse_translation = True
    job = Job(args)
    if args.reuse_translation:
        stages = [stage_start, stage_reuse_translation]
    else:
        stages = [stage_start, stage_transcribe, stage_translate]
    if args.stop_after_translation:
        if args.voice != "altyazi":
            stages.append(stage_measure)
        final = "Çeviri hazır."
    else:
        stages.append(stage_subtitles if args.voice == "altyazi" else stage_dub)
        final = "Bitti."
    for stage in stages:
        check_stop()
        stage(job)
    progress(final)
    messages.result(job.written, job.cues if args.stop_after_translation else None)


def existing_translation(args):
    path = Outputs(_video_path(args.video)).turkish_srt
    messages.answer(srt=messages.shown_path(path) if os.path.isfile(path) else None)


def settings_task(args):
    if args.model_status:
        return models.status
    if args.download_model is not None:
        return lambda: models.download_model(args.download_model)
    if args.import_model is not None:
        if not args.model:
            die("Modelin adı verilmedi (--model)")
        return lambda: models.import_model(args.import_model, args.model)
    if args.test_key is not None:
        return lambda: keys.test(args.test_key)
    if args.shorten is not None:
        return lambda: shorten(args.shorten)
    return None


def main(argv=None):
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError):
            pass
    ap = parser()
    args = ap.parse_args(argv)
    task = settings_task(args)
    if task is None and args.video is None:
        ap.error("the following arguments are required: video")
    if task is not None and args.video is not None:
        ap.error("a video goes with no settings task")
    if args.existing_translation:
        existing_translation(args)
        return
    if task is None or args.shorten is not None:
        stop_on_signals()
    else:
        stop_at_once()  # no outside program to end: the stop ends the task where it stands
    try:
        task() if task else run(args)
    except ToolStartError as e:
        die(str(e))
    except Stopped:
        die("Durduruldu.")
    except Exception as e:  # reported, with its type, as the run's failure
        die("Beklenmeyen hata: %s: %s" % (type(e).__name__, e))
