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
def test_times_both_ways(dubmod, ts, ms):
    assert dubmod.ts_to_ms(ts) == ms
    if ts != "00:00:01,5":
        assert dubmod.ms_to_ts(ms) == ts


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
])
def test_parse_srt(dubmod, srt, expected):
    assert dubmod.parse_srt(srt) == expected


def test_build_srt_layout_and_round_trip(dubmod):
    segs = [{"start": 0, "end": 1500, "text": "Hello", "tr": "Merhaba"},
            {"start": 3723045, "end": 360000000, "text": "Bye", "tr": ""}]
    assert dubmod.build_srt(segs) == (
        "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n"
        "2\n01:02:03,045 --> 100:00:00,000\nBye\n")
    tr = dubmod.build_srt(segs, "tr")
    assert tr.endswith("\n\n2\n01:02:03,045 --> 100:00:00,000\n\n")  # empty cue kept
    assert dubmod.parse_srt(dubmod.build_srt(segs)) == [
        {k: s[k] for k in ("start", "end", "text")} for s in segs]
    assert dubmod.build_srt([]) == ""


def test_build_srt_renumbers_from_one(dubmod):
    parsed = dubmod.parse_srt("5\n00:00:01,000 --> 00:00:02,000\na\n\n9\n00:00:03,000 --> 00:00:04,000\nb")
    assert dubmod.build_srt(parsed).split("\n")[0::4][:2] == ["1", "2"]


@pytest.mark.parametrize("text, kept", [
    ("[Music]", False), ("(applause)", False), ("♪♪", False), ("Music.", False),
    ("MUSIC", False), ("Thanks for watching!", False), ("thank for watching", False),
    ("Altyazı", False), ("Abone ol!", False), ("[Music] [Applause]", False),
    ("x", False), ("  ", False), ("", False), ("...müzik...", False), ("Alkış", False),
    ("İzlediğiniz!", False), ("İzlediğiniz için teşekkürler", True), ("kanalımıza", False), ("beni takip", False),
    ("♪ la la la ♪", True), ("Music playing", True), ("[Music] Hello", True),
    ("Thank you for watching", True), ("Abone olun", True), ("ok", True),
])
def test_cleaning_table(dubmod, text, kept):
    assert dubmod.clean_segments([seg(0, 1000, text)]) == ([seg(0, 1000, text)] if kept else [])


@pytest.mark.parametrize("texts, kept", [
    (["Hello", "hello", "HELLO "], [0]),
    (["Hello", "[Music]", "Hello"], [0]),
    (["A1", "B2", "A1"], [0, 1, 2]),
    (["[Music]", "Hi", "x", "hi", "Ho"], [1, 4]),
])
def test_repeats_only_against_last_kept(dubmod, texts, kept):
    segs = [seg(i * 1000, i * 1000 + 500, t) for i, t in enumerate(texts)]
    out = dubmod.clean_segments(segs)
    assert out == [segs[i] for i in kept]
    assert all(a is b for a, b in zip(out, [segs[i] for i in kept]))  # records unchanged


def test_cleaning_tolerates_missing_text(dubmod):
    assert dubmod.clean_segments([{"start": 0, "end": 1}]) == []
