"""Subtitle files and segment cleaning (pure functions, no outside programs)."""

import pytest


@pytest.mark.parametrize("ts, ms", [
    ("00:00:00,000", 0),
    ("01:02:03,045", 3723045),
    ("00:00:01,5", 1005),          # milliseconds read as a whole number
    ("99:59:59,999", 359999999),
    ("100:00:00,000", 360000000),
    ("123:04:05,006", 443045006),
])
def test_times_both_ways(pipe, ts, ms):
    assert pipe.srt.ts_to_ms(ts) == ms
    if ts != "00:00:01,5":
        assert pipe.srt.ms_to_ts(ms) == ts


def seg(start, end, text):
    return {"start": start, "end": end, "text": text}


@pytest.mark.parametrize("srt, expected", [
    ("1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n",
     [seg(1000, 2500, "Hello"), seg(3000, 4000, "World")]),
    # CR LF reads as LF
    ("1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nWorld\r\n",
     [seg(1000, 2500, "Hello"), seg(3000, 4000, "World")]),
    # no cue numbers; blocks split by whitespace-only lines; lines joined, untrimmed inside
    ("00:00:01,000 --> 00:00:02,000\n  two  \nlines\n \t \n00:00:05,000-->00:00:06,000\nnext",
     [seg(1000, 2000, "two   lines"), seg(5000, 6000, "next")]),
    # whisper writes a leading blank before the text
    ("1\n00:00:00,000 --> 00:00:02,000\n Hi there\n\n", [seg(0, 2000, "Hi there")]),
    # number and timing without text: empty text
    ("7\n00:00:01,000 --> 00:00:02,000\n\n8\n00:00:03,000 --> 00:00:04,000\nx",
     [seg(1000, 2000, ""), seg(3000, 4000, "x")]),
    # "." before the milliseconds: skipped
    ("1\n00:00:01.000 --> 00:00:02.000\nDot\n\n2\n00:00:03,000 --> 00:00:04,000\nComma",
     [seg(3000, 4000, "Comma")]),
    # no timing line at all, or a lone line: skipped
    ("just text\nmore text\n\n00:00:01,000 --> 00:00:02,000\n\nok\n", []),
    ("", []),
    # 100 hours and more
    ("1\n100:00:00,000 --> 100:00:01,250\nlate\n", [seg(360000000, 360001250, "late")]),
    # a line of white space only separates cues as an empty one does, whatever the space
    ("1\n00:00:01,000 --> 00:00:02,000\nA\n\u00a0\n2\n00:00:03,000 --> 00:00:04,000\nB\n"
     "\u3000\t\n3\n00:00:05,000 --> 00:00:06,000\nC",
     [seg(1000, 2000, "A"), seg(3000, 4000, "B"), seg(5000, 6000, "C")]),
    # every kind of line break splits lines; control characters leave the text
    ("1\u202800:00:01,000 --> 00:00:02,000\u2028bir\x85iki\x07\u2029\u20292\r00:00:03,000 --> 00:00:04,000\rüç",
     [seg(1000, 2000, "bir iki"), seg(3000, 4000, "üç")]),
    # runs of digits no time has: not a timing, and no time spent on them
    ("1\n00:00:01," + "0" * 10000 + " --> 00:00:02,000\nuzun\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
     [seg(3000, 4000, "B")]),
    ("1\n" + "1" * 10000 + ":00:01,000 --> 00:00:02,000\nuzun\n", []),
])
def test_parse_srt(pipe, srt, expected):
    assert pipe.srt.parse_srt(srt) == expected


def test_build_srt_layout_and_round_trip(pipe):
    segs = [{"start": 0, "end": 1500, "text": "Hello", "tr": "Merhaba"},
            {"start": 3723045, "end": 360000000, "text": "Bye", "tr": ""}]
    assert pipe.srt.build_srt(segs) == (
        "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n"
        "2\n01:02:03,045 --> 100:00:00,000\nBye\n")
    tr = pipe.srt.build_srt(segs, "tr")
    assert tr.endswith("\n\n2\n01:02:03,045 --> 100:00:00,000\n\n")  # empty cue kept
    assert pipe.srt.parse_srt(pipe.srt.build_srt(segs)) == [
        {k: s[k] for k in ("start", "end", "text")} for s in segs]
    assert pipe.srt.build_srt([]) == ""


def test_build_srt_renumbers_from_one(pipe):
    parsed = pipe.srt.parse_srt("5\n00:00:01,000 --> 00:00:02,000\na\n\n9\n00:00:03,000 --> 00:00:04,000\nb")
    assert pipe.srt.build_srt(parsed).split("\n")[0::4][:2] == ["1", "2"]


@pytest.mark.parametrize("text, kept", [
    ("[Music]", False), ("(applause)", False), ("♪♪", False), ("Music.", False),
    ("MUSIC", False), ("Thanks for watching!", False), ("thank for watching", False),
    ("Altyazı", False), ("Abone ol!", False), ("[Music] [Applause]", False),
    ("x", False), ("  ", False), ("", False), ("...müzik...", False), ("Alkış", False),
    ("İzlediğiniz!", False), ("İzlediğiniz için teşekkürler", True), ("kanalımıza", False), ("beni takip", False),
    ("♪ la la la ♪", True), ("Music playing", True), ("[Music] Hello", True),
    ("Thank you for watching", True), ("Abone olun", True), ("ok", True),
])
def test_cleaning_table(pipe, text, kept):
    assert pipe.transcription.clean_segments([seg(0, 1000, text)]) == ([seg(0, 1000, text)] if kept else [])


@pytest.mark.parametrize("texts, kept", [
    (["Hello", "hello", "HELLO "], [0]),
    (["Hello", "[Music]", "Hello"], [0]),
    (["A1", "B2", "A1"], [0, 1, 2]),
    (["[Music]", "Hi", "x", "hi", "Ho"], [1, 4]),
])
def test_repeats_only_against_last_kept(pipe, texts, kept):
    segs = [seg(i * 1000, i * 1000 + 500, t) for i, t in enumerate(texts)]
    out = pipe.transcription.clean_segments(segs)
    assert out == [segs[i] for i in kept]
    assert all(a is b for a, b in zip(out, [segs[i] for i in kept]))  # records unchanged


def test_cleaning_tolerates_missing_text(pipe):
    assert pipe.transcription.clean_segments([{"start": 0, "end": 1}]) == []


@pytest.mark.parametrize("raw, cleaned", [
    ("tek satır", "tek satır"),
    ("  kenarlar  ", "kenarlar"),
    ("iki\nsatır", "iki satır"),
    ("boş\r\n\r\n\u00a0\nsatır", "boş satır"),           # a blank line cannot split the cue
    ("a\u2028b\x85c\u2029d\x0be\x0cf\x1cg", "a b c d e f g"),
    ("\x00zil\x07 sesi\x1b[0m\x7f\x9b", "zil sesi[0m"),
    ("sekme\tkalır", "sekme\tkalır"),
    ("\n \u00a0\t\n", ""),
    ("00:00:01,000 --> 00:00:02,000\n\n5", "00:00:01,000 --> 00:00:02,000 5"),
])
def test_cue_text_is_one_clean_line(pipe, raw, cleaned):
    assert pipe.srt.cue_text(raw) == cleaned


@pytest.mark.parametrize("text", [
    "", "düz", "-->", "12", "00:00:01,000 --> 00:00:02,000", "a \t b", "<i>eğik</i> & \"tırnak\"",
])
def test_a_written_cue_reads_back_as_itself(pipe, text):
    """Whatever a cleaned text holds, it stays one cue of its own."""
    cues = [{"start": 0, "end": 1000, "tr": "önce"}, {"start": 2000, "end": 3000, "tr": text},
            {"start": 4000, "end": 5000, "tr": "sonra"}]
    assert pipe.srt.parse_srt(pipe.srt.build_srt(cues, "tr")) == [
        {"start": c["start"], "end": c["end"], "text": c["tr"]} for c in cues]


@pytest.mark.parametrize("text, problem", [
    ("x" * 2000, None),
    ("x" * 2001, "çok uzun (2001 karakter; en çok 2000)"),
    ("tek \ud800 vekil", "UTF-8 olarak yazılamayan bir karakter içeriyor (U+D800)"),
])
def test_texts_that_cannot_be_written(pipe, text, problem):
    assert pipe.srt.text_problem(text) == problem
