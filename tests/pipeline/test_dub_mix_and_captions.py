"""Dub mixing, subtitle tracks and burned captions with real ffmpeg and Pillow."""

import array
import json
import os
import shutil
import subprocess
import tempfile

import pytest
from PIL import Image, ImageChops

from dubtest import PIPELINE, RUN_PATH, duration, hidden_part_of, media, streams


@pytest.fixture
def rec(pipe, tmp_path, monkeypatch):
    """Records every outside call; keeps temporary files in their own folder."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(tmp))
    monkeypatch.setenv("PATH", RUN_PATH)  # the shell's PATH: python3 there has Pillow
    monkeypatch.setattr(pipe.settings, "EL_KEY_FILE", str(tmp_path / "no-key"))
    monkeypatch.setattr(pipe.settings, "EDGE_BIN", str(tmp_path / "no-edge-tts"))
    class Calls(list):
        def leftovers(self):
            return [p.name for p in tmp.iterdir() if not p.name.startswith("pulse-")]

    calls = Calls()
    real_sh = pipe.programs.sh

    def recording_sh(args, **kw):
        calls.append(list(args))
        return real_sh(args, **kw)

    monkeypatch.setattr(pipe.programs, "sh", recording_sh)
    return calls


@pytest.fixture(scope="session")
def portrait(media_dir):
    path = media_dir / "portrait.mp4"
    media.solid(str(path), duration=2.0, size="1080x1920", rate=5)
    return path


@pytest.fixture(scope="session")
def portrait_silent(media_dir):
    path = media_dir / "portrait-silent.mp4"
    media.solid(str(path), duration=2.0, size="1080x1920", rate=5, audio=False)
    return path


def test_mix_graph_matches_the_worked_example(pipe):
    placed = [(1500, "/t/s0.wav", 2000), (4000, "/t/s1.wav", 1800)]
    assert pipe.mixing.mix_graph(placed) == (
        "[0:a]volume=eval=frame:volume='if(gt(between(t,1.500,3.500)+between(t,4.000,5.800)"
        "\\,0)\\,0.12\\,1.0)'[bg];[1:a]adelay=1500|1500[d0];[2:a]adelay=4000|4000[d1];"
        "[d0][d1]amix=inputs=2:normalize=0[dub];[bg][dub]amix=inputs=2:normalize=0[mix]")
    # seconds are written exactly (a float would turn 1.005 into 1.004)
    assert pipe.mixing.mix_graph([(1005, "x", 0)]).startswith(
        "[0:a]volume=eval=frame:volume='if(gt(between(t,1.005,1.005)\\,0)")


def level_at(pcm, rate, ms):
    """Peak amplitude of 16-bit mono samples over 40 ms around `ms`."""
    a = rate * (ms - 20) // 1000
    return max(abs(v) for v in pcm[a:a + rate * 40 // 1000])


@pytest.mark.parametrize("clips", [2, 150])
def test_ducking_holds_for_many_clips(pipe, clips):
    # clip n plays from n*400 ms for 200 ms; the sound between stays whole
    placed = [(n * 400, "c%d.wav" % n, 200) for n in range(clips)]
    graph = pipe.mixing.mix_graph(placed)
    assert graph.count("between(") == clips
    rate = 8000
    pcm = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "sine=frequency=500:sample_rate=%d:samples_per_frame=80:duration=%.1f" % (rate, clips * 0.4 + 0.2),
         "-filter_complex", graph.split(";")[0], "-map", "[bg]", "-f", "s16le", "-ac", "1", "-"],
        capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
    pcm = array.array("h", pcm)
    for n in (0, clips // 2, clips - 1):
        inside, outside = level_at(pcm, rate, n * 400 + 100), level_at(pcm, rate, n * 400 + 300)
        assert outside > 3000
        assert abs(inside / outside - 0.12) < 0.01, (n, inside, outside)


def render_pcm(graph, label, inputs, rate=8000, seconds=None):
    args = ["ffmpeg", "-v", "error"]
    for i in inputs:
        args += ["-i", str(i)] if not i.startswith("sine=") else ["-f", "lavfi", "-i", i]
    p = subprocess.run(args + ["-filter_complex", graph, "-map", label, "-ar", str(rate),
                               "-f", "s16le", "-ac", "1", "-"],
                       capture_output=True, check=True, stdin=subprocess.DEVNULL)
    return array.array("h", p.stdout)


def test_long_ducking_is_the_one_expression_split_in_time(pipe):
    """Beyond 64 clips the background is a chain of volume filters, each on
    in its own stretch of time: sample for sample what the one expression
    over every clip gives, overlapping and straddling clips included."""
    placed = []
    for n in range(200):
        start = n * 300 - (n % 7) * 40                       # not evenly spaced
        placed.append((start, "c.wav", 250 + (n % 5) * 120))  # some run into the next
    chain = pipe.mixing.mix_graph(placed).split(";")[0]
    assert chain.count("volume=eval") == 4 and chain.count(":enable=") == 4
    one = "[0:a]" + pipe.mixing.duck([(s, s + n) for s, _, n in placed]) + "[bg]"
    tone = "sine=frequency=500:sample_rate=8000:samples_per_frame=80:duration=61"
    assert render_pcm(chain, "[bg]", [tone]) == render_pcm(one, "[bg]", [tone])


def test_voice_tracks_place_every_clip(pipe, rec, tmp_path):
    """A long video's clips laid into voice tracks give the voice that one
    mix of every clip gives, to the rounding of float sums, with no
    program run to lay them."""
    clips = []
    for n, freq in enumerate((300, 500, 700)):
        clip = tmp_path / ("c%d.wav" % n)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "sine=frequency=%d:sample_rate=22050:duration=%.2f" % (freq, 0.15 + 0.1 * n), str(clip)],
                       check=True, stdin=subprocess.DEVNULL)
        clips.append(str(clip))
    # every third clip runs into the next one's start; two at 61 s late in the video
    placed = [(n * 200 + (n % 3) * 7, clips[n % 3], 250) for n in range(130)] + [(61000, clips[0], 150)]
    tracks = pipe.mixing.voice_lanes(placed, str(tmp_path))
    assert rec == [] and len(tracks) == 2 and all(offset == 0 for offset, _ in tracks)
    voice = lambda graph: graph.split(";", 1)[1].replace(";[bg][dub]amix=inputs=2:normalize=0[mix]", "")
    whole = render_pcm(voice(pipe.mixing.mix_graph(placed)), "[dub]", [clips[0]] + [p for _, p, _ in placed])
    laid = render_pcm(voice(pipe.mixing.mix_graph(placed, tracks)), "[dub]", [clips[0]] + [p for _, p in tracks])
    assert len(whole) == len(laid)
    assert max(abs(a - b) for a, b in zip(whole, laid)) <= 2


@pytest.mark.parametrize("shown, pieces", [
    # apart, and back to back
    ([(0, 100, 200), (1, 300, 400), (2, 400, 500)], [(100, 200, 0), (300, 400, 1), (400, 500, 2)]),
    # the later caption shows while both are on, the earlier one before and after it
    ([(0, 0, 1000), (1, 200, 500)], [(0, 200, 0), (200, 500, 1), (500, 1000, 0)]),
    ([(0, 0, 300), (1, 100, 500), (2, 200, 400)], [(0, 100, 0), (100, 200, 1), (200, 400, 2), (400, 500, 1)]),
    # a later caption that starts first covers the earlier throughout
    ([(0, 500, 900), (1, 0, 1000)], [(0, 1000, 1)]),
    # a caption left out (no picture) leaves a gap, not a shift
    ([(0, 0, 100), (2, 300, 400)], [(0, 100, 0), (300, 400, 2)]),
])
def test_caption_timeline(pipe, shown, pieces):
    assert pipe.captions.caption_timeline(shown) == pieces


def test_caption_stream_list_and_overlay(pipe):
    listing = pipe.captions.concat_list([(1500, 3201, 0), (4000, 6001, 1), (6001, 7000, 0)],
                                        lambda i: "c%d.png" % i, "blank.png")
    entries = [block.split("\n") for block in listing.split("file ")[1:]]
    assert listing.startswith("ffconcat version 1.0\n")
    assert [(e[0], e[2] if len(e) > 2 and e[2] else None) for e in entries] == [
        ("blank.png", "duration 1.500"), ("c0.png", "duration 1.701"), ("blank.png", "duration 0.799"),
        ("c1.png", "duration 2.001"), ("c0.png", "duration 0.999"), ("blank.png", None)]
    assert all(e[1] == "option framerate 1000" for e in entries)  # time kept to the millisecond
    assert pipe.captions.overlay_graph(pipe.captions.caption_margin(1920)) == (
        "[0:v][1:v]overlay=(W-w)/2:H-h-172:eof_action=pass[v]")
    assert [pipe.captions.caption_margin(h) for h in (1920, 1080, 360, 100)] == [172, 97, 32, 24]


def render(tmp_path, w, h, texts):
    caps = [{"text": t, "png": str(tmp_path / ("c%d.png" % i))} for i, t in enumerate(texts)]
    spec = tmp_path / "spec.json"
    spec.write_text(json.dumps(caps, ensure_ascii=False))
    p = subprocess.run(["/usr/bin/python3", "-m", "kavrindub.caption_render", str(w), str(h), str(spec)],
                       capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=tmp_path,
                       env={"PATH": RUN_PATH, "PYTHONPATH": str(PIPELINE)})
    assert p.stdout == "ok\n", p.stderr
    return [Image.open(c["png"]) for c in caps]


@pytest.mark.parametrize("w, h, lh", [(1080, 1920, 138), (1920, 1080, 77), (640, 360, 27)])
def test_renderer_sizes(tmp_path, w, h, lh):
    one, empty = render(tmp_path, w, h, ["Evet", ""])
    assert one.mode == "RGBA" and one.size == (w, lh + 24)
    assert empty.size == (w, lh + 24) and empty.getbbox() is None
    assert one.getpixel((0, 0)) == (0, 0, 0, 0)


def test_renderer_wraps_by_words_and_centres_at_the_bottom(tmp_path):
    long_word = "Çokuzunbirkelimeburadatekbaşınaduruyor"
    short, wrapped, wide = render(tmp_path, 1080, 1920, [
        "Tamam", "Merhaba, bu kısa videoya hoş geldiniz.", long_word + " ve"])
    # every picture as tall as the tallest (three lines), each text at its bottom,
    # so that each sits where a picture of its own height would have put it
    assert short.size == wrapped.size == wide.size == (1080, 138 * 3 + 24)
    bottoms = [img.getbbox()[3] for img in (short, wrapped, wide)]
    assert max(bottoms) - min(bottoms) <= 30
    assert wrapped.getbbox()[1] < 12 + 30                # three lines fill it
    assert 138 - 10 < wide.getbbox()[1] < 2 * 138        # two lines: the long word, not broken, then "ve"
    left, top, right, bottom = short.getbbox()
    assert abs((left + right) / 2 - 540) <= 10 and top > 2 * 138  # ink, not advance
    colours = set(short.getdata())
    assert (255, 255, 255, 255) in colours and (0, 0, 0, 235) in colours


def frame(video, t, out):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", str(t), "-i", str(video),
                    "-frames:v", "1", str(out)], check=True, stdin=subprocess.DEVNULL)
    return Image.open(out).convert("RGB")


def drawn_box(img):
    """Bounding box of what differs clearly from the plain background."""
    bg = Image.new("RGB", img.size, img.getpixel((5, 5)))
    bands = ImageChops.difference(img, bg).split()
    mask = bands[0]
    for b in bands[1:]:
        mask = ImageChops.lighter(mask, b)
    return mask.point(lambda v: 255 if v > 60 else 0).getbbox()


@pytest.mark.parametrize("source", ["portrait", "portrait_silent"])
def test_burned_captions_look_right(pipe, rec, tmp_path, request, source):
    video = request.getfixturevalue(source)
    out = tmp_path / "out.mp4"
    segs = [{"start": 200, "end": 1200, "text": "Hello", "tr": "  Merhaba  "}]
    assert pipe.captions.burn_captions(str(video), segs, str(out)) is True
    shot = frame(out, 0.6, tmp_path / "shot.png")
    shot.save(tmp_path / "look.png")  # kept for a human look
    left, top, right, bottom = drawn_box(shot)
    assert abs((left + right) / 2 - 540) <= 8          # centred
    assert right - left > 300 and bottom - top > 80    # big
    assert 1920 - 172 - 60 < bottom < 1920 - 172       # the margin stays clear
    pixels = list(shot.crop((left, top, right, bottom)).getdata())
    assert sum(min(p) > 230 for p in pixels) > 2000    # white text
    assert sum(max(p) < 40 for p in pixels) > 2000     # black outline
    assert drawn_box(frame(out, 1.6, tmp_path / "after.png")) is None
    assert abs(duration(out) - duration(video)) < 0.3
    kinds = sorted(s["codec_type"] for s in streams(out))
    assert kinds == (["audio", "video"] if source == "portrait" else ["video"])
    [ff] = [c for c in rec if c[0].endswith("ffmpeg")]
    assert ff[ff.index("-filter_complex") + 1:-1] == [
        "[0:v][1:v]overlay=(W-w)/2:H-h-172:eof_action=pass[v]",
        "-map", "[v]", "-map", "0:a?", "-c:a", "copy", "-shortest"]
    assert ff.count("-i") == 2
    assert hidden_part_of(ff[-1], out)
    assert rec.leftovers() == []
    assert not [p for p in os.listdir(tmp_path) if p.startswith(".")]


def test_overlapping_captions_show_the_later_one_while_both_are_on(pipe, rec, tmp_path, portrait):
    segs = [{"start": 0, "end": 1800, "text": "", "tr": "Uzun uzun bir altyazı"},
            {"start": 600, "end": 1000, "text": "", "tr": "Kısa"}]
    out = tmp_path / "out.mp4"
    assert pipe.captions.burn_captions(str(portrait), segs, str(out))
    boxes = [drawn_box(frame(out, t, tmp_path / "f.png")) for t in (0.4, 0.8, 1.4)]
    widths = [right - left for left, _, right, _ in boxes]
    assert widths[1] < widths[0] / 2          # the short one alone, not drawn over the long one
    assert boxes[2] == boxes[0]               # and the long one back after it


def test_empty_turkish_text_uses_source_text_in_caption(pipe, rec, tmp_path, portrait, monkeypatch):
    seen = []
    real_write = pipe.captions.write_text
    monkeypatch.setattr(pipe.captions, "write_text", lambda p, t: (seen.append((p, t)), real_write(p, t)))
    segs = [{"start": 0, "end": 500, "text": " Hello ", "tr": ""}]
    assert pipe.captions.burn_captions(str(portrait), segs, str(tmp_path / "o.mp4"))
    [spec] = [json.loads(t) for p, t in seen if p.endswith("spec.json")]
    assert [c["text"] for c in spec] == ["Hello", ""]  # and the blank picture for the gaps


def test_probe_failure_lays_out_for_portrait(pipe, tmp_path):
    junk = tmp_path / "junk.mp4"
    junk.write_text("not a video")
    assert pipe.media.source(str(junk)).picture_size() == (1080, 1920)


def test_dub_mixes_clips_over_the_copied_picture(pipe, rec, tmp_path, talk):
    video, transcript = talk
    segs = [dict(s, tr=tr) for s, tr in zip(transcript, ["Merhaba, hoş geldiniz.", "", "Görüşürüz."])]
    out = tmp_path / "talk.dublaj-female.mp4"
    out.write_bytes(b"result of an earlier run")
    pipe.mixing.dub(str(video), segs, "female", str(out))
    [mix] = [c for c in rec if c[0].endswith("ffmpeg") and "-filter_complex" in c]
    clips = mix[6:mix.index("-filter_complex")]
    assert mix[:6] == [mix[0], "-v", "error", "-y", "-i", str(video)]
    assert clips[0::2] == ["-i"] * 3
    assert [os.path.basename(p) for p in clips[1::2]] == ["s0.wav", "s1.wav", "s2.wav"]
    graph = mix[mix.index("-filter_complex") + 1]
    assert "[1:a]adelay=%d|%d[d0]" % (segs[0]["start"], segs[0]["start"]) in graph
    assert mix[mix.index("-filter_complex") + 2:-1] == [
        "-map", "0:V", "-map", "[mix]", "-c:v", "copy", "-c:a", "aac", "-shortest"]
    assert hidden_part_of(mix[-1], out)
    # the second segment had no Turkish text: its source text was spoken
    assert any(c[0] == "espeak-ng" and c[-1] == segs[1]["text"] for c in rec)
    src_v, out_v = streams(video, "video")[0], streams(out, "video")[0]
    assert (out_v["codec_name"], out_v["width"], out_v["nb_frames"]) == \
        (src_v["codec_name"], src_v["width"], src_v["nb_frames"])
    [audio] = streams(out, "audio")
    assert audio["codec_name"] == "aac"
    assert [s["codec_type"] for s in streams(out)] == ["video", "audio"]
    assert abs(duration(out) - duration(video)) < 0.3
    assert rec.leftovers() == []


def test_dub_with_no_segments_copies_the_video(pipe, rec, tmp_path, talk):
    out = tmp_path / "copy.mp4"
    pipe.mixing.dub(str(talk[0]), [], "male", str(out))
    [copy] = [c for c in rec if c[0].endswith("ffmpeg")]
    assert copy[3:-1] == ["-y", "-i", str(talk[0]), "-map", "0:V", "-map", "0:a?",
                          "-c:v", "copy", "-c:a", "copy"]
    assert [s["codec_name"] for s in streams(out)] == ["h264", "aac"]


def test_dub_of_a_video_without_sound_stops(pipe, rec, tmp_path, portrait_silent, capsys):
    out = tmp_path / "x.dublaj-female.mp4"
    out.write_bytes(b"result of an earlier run")
    segs = [{"start": 100, "end": 900, "text": "Hi", "tr": "Selam"}]
    with pytest.raises(SystemExit) as e:
        pipe.mixing.dub(str(portrait_silent), segs, "female", str(out), subtitle_srt=str(tmp_path / "t.srt"))
    assert e.value.code == 1
    err = capsys.readouterr().err
    # the line that says what went wrong, not ffmpeg's banner
    assert err.startswith("HATA: ffmpeg dublaj başarısız: ") and "\n" not in err[:-1], err
    assert "ffmpeg version" not in err and "0:a" in err
    assert out.read_bytes() == b"result of an earlier run"
    assert sorted(os.listdir(tmp_path)) == ["tmp", "x.dublaj-female.mp4"]
    assert rec.leftovers() == []


def test_subtitle_track_is_added_after_existing_ones(pipe, tmp_path):
    eng = tmp_path / "eng.srt"
    eng.write_text("1\n00:00:00,000 --> 00:00:01,000\nHello\n")
    video = tmp_path / "subbed.mp4"
    media.solid(str(video), duration=1.5, size="320x240", subtitle_srt=str(eng))
    tur = tmp_path / "tur.srt"
    tur.write_text("1\n00:00:00,000 --> 00:00:01,000\nMerhaba\n")
    out = tmp_path / "out.mp4"
    assert pipe.mixing.add_subtitle_track(str(video), str(tur), str(out)) is None
    subs = streams(out, "subtitle")
    assert [(s["codec_name"], s["tags"]["language"]) for s in subs] == [("mov_text", "eng"), ("mov_text", "tur")]
    assert [s["codec_type"] for s in streams(out)][:2] == ["video", "audio"]


def test_subtitle_only_falls_back_to_a_track(pipe, rec, tmp_path, portrait, monkeypatch, capsys):
    monkeypatch.setattr(pipe.settings, "PIL_PY", shutil.which("false"))  # renderer draws nothing
    srt = tmp_path / "t.srt"
    srt.write_text("1\n00:00:00,200 --> 00:00:01,200\nMerhaba\n")
    out = tmp_path / "out.altyazili.mp4"
    segs = [{"start": 200, "end": 1200, "text": "Hello", "tr": "Merhaba"}]
    pipe.captions.subtitle_only(str(portrait), str(srt), segs, str(out))
    assert capsys.readouterr().err == "   (yakılmış altyazı yapılamadı → yumuşak altyazıya düşülüyor)\n"
    [sub] = streams(out, "subtitle")
    assert (sub["codec_name"], sub["tags"]["language"]) == ("mov_text", "tur")
    assert rec.leftovers() == []

    srt.unlink()
    earlier = out.read_bytes()
    with pytest.raises(SystemExit) as e:
        pipe.captions.subtitle_only(str(portrait), str(srt), segs, str(out))
    assert e.value.code == 1
    assert capsys.readouterr().err.endswith(
        "HATA: ffmpeg altyazı ekleme başarısız: %s: No such file or directory\n" % srt)
    assert out.read_bytes() == earlier  # the earlier result stays
    assert not [p for p in os.listdir(tmp_path) if p.startswith(".")]


def test_dub_stops_when_a_segment_gets_no_clip(pipe, rec, tmp_path, talk, monkeypatch, capsys):
    monkeypatch.setattr(pipe.speech, "synthesize", lambda text, out, male, raw_base: None)
    segs = [{"start": 100, "end": 900, "text": "Hi", "tr": "Selam"}]
    with pytest.raises(SystemExit) as e:
        pipe.mixing.dub(str(talk[0]), segs, "female", str(tmp_path / "o.mp4"))
    assert e.value.code == 1
    assert capsys.readouterr().err == "HATA: Segment 1 seslendirilemedi (ses klibi yok).\n"
    assert rec.leftovers() == []


def test_subtitle_track_for_a_source_with_what_mp4_cannot_hold(pipe, tmp_path, talk):
    """Opus sound, an ASS track and an attached font (a downloaded MKV): the
    sound becomes AAC, the ASS track text, the font stays behind."""
    srt = tmp_path / "t.srt"
    srt.write_text("1\n00:00:00,500 --> 00:00:02,000\nMerhaba\n")
    mkv = tmp_path / "download.mkv"
    media.run(["ffmpeg", "-v", "error", "-y", "-i", str(talk[0]), "-i", str(srt), "-map", "0", "-map", "1",
               "-c:v", "copy", "-c:a", "libopus", "-c:s", "ass",
               "-attach", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
               "-metadata:s:t", "mimetype=application/x-truetype-font", str(mkv)])
    out = tmp_path / "out.mp4"
    assert pipe.mixing.add_subtitle_track(str(mkv), str(srt), str(out)) is None
    assert [(s["codec_type"], s["codec_name"], s["tags"].get("language")) for s in streams(out)] == [
        ("video", "h264", "und"), ("audio", "aac", "und"),
        ("subtitle", "mov_text", "und"), ("subtitle", "mov_text", "tur")]
    assert abs(duration(out) - duration(talk[0])) < 0.3
