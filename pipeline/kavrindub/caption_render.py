"""Draws the caption pictures: big white text with a black outline on a
transparent ground, every picture as tall as the tallest so that they
can follow one another in one picture stream, each text at the bottom.

Runs as its own process under a Python that has Pillow, which need not
be the one running the pipeline:

    python3 -m kavrindub.caption_render WIDTH HEIGHT CAPTION_LIST

The caption list is a JSON array of {"text", "png"}; "ok" is printed at
the end.  It imports nothing else of the package.
"""

import importlib.util
import json
import math
import sys

# The exit status when this Python lacks Pillow: the pipeline then tries another.
NO_PILLOW = 3

FONTS = (
    "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
)


def load_font(size):
    from PIL import ImageFont
    for path in FONTS:
        try:
            return ImageFont.truetype(path, size)
        except OSError:
            pass  # not on this system
    return ImageFont.load_default()


def wrap(draw, font, text, width):
    lines, cur = [], ""
    for word in text.split():
        cand = word if not cur else cur + " " + word
        if draw.textlength(cand, font=font) <= width:
            cur = cand
        else:
            if cur:
                lines.append(cur)
            cur = word
    lines.append(cur)
    return lines


def render(w, h, caps):
    from PIL import Image, ImageDraw
    fs = max(22, h * 58 // 1000)
    font = load_font(fs)
    width = w * 90 // 100
    sw = max(2, fs // 11)
    lh = fs * 125 // 100
    disc = [(dx, dy) for dx in range(-sw, sw + 1) for dy in range(-sw, sw + 1)
            if dx * dx + dy * dy <= sw * sw]
    probe = ImageDraw.Draw(Image.new("RGBA", (1, 1)))
    wrapped = []
    for cap in caps:
        try:
            wrapped.append(wrap(probe, font, cap["text"], width))
        except (OSError, ValueError) as e:
            wrapped.append(None)
            print("caption failed: %r" % (e,), file=sys.stderr)
    rows = max([len(lines) for lines in wrapped if lines] or [1])
    for cap, lines in zip(caps, wrapped):
        if lines is None:
            continue
        # one caption that cannot be drawn must not cost the others
        try:
            img = Image.new("RGBA", (w, lh * rows + 24), (0, 0, 0, 0))
            draw = ImageDraw.Draw(img)
            y = 12 + lh * (rows - len(lines))
            for line in lines:
                x = math.floor((w - draw.textlength(line, font=font)) / 2)
                for dx, dy in disc:
                    draw.text((x + dx, y + dy), line, font=font, fill=(0, 0, 0, 235))
                draw.text((x, y), line, font=font, fill=(255, 255, 255, 255))
                y += lh
            img.save(cap["png"], "PNG")
        except (OSError, ValueError) as e:
            print("caption failed: %r" % (e,), file=sys.stderr)


def main(argv):
    if importlib.util.find_spec("PIL") is None:
        print("Pillow yok: " + sys.executable, file=sys.stderr)
        return NO_PILLOW
    w, h, spec = int(argv[0]), int(argv[1]), argv[2]
    with open(spec, encoding="utf-8") as f:
        caps = json.load(f)
    render(w, h, caps)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
