"""The cells of a `tmux capture-pane -p -e` screen: character, foreground and background.

Used by the end-to-end scripts to look at a picture drawn with coloured symbols. Colours are
SGR numbers (39/49 the defaults, 30-37/90-97 and 40-47/100-107), 256-colour indexes as
("i", n) and truecolour as ("rgb", 0xRRGGBB).
"""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse(text):
    rows = []
    for line in text.split("\n"):
        fg, bg = 39, 49
        cells = []
        i = 0
        while i < len(line):
            if line[i] == "\x1b":
                m = SGR.match(line, i)
                if not m:
                    i += 1
                    continue
                params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
                j = 0
                while j < len(params):
                    p = params[j]
                    if p == 0:
                        fg, bg = 39, 49
                    elif p in (38, 48) and j + 2 < len(params) and params[j + 1] == 5:
                        colour = ("i", params[j + 2])
                        fg, bg = (colour, bg) if p == 38 else (fg, colour)
                        j += 2
                    elif p in (38, 48) and j + 4 < len(params) and params[j + 1] == 2:
                        colour = ("rgb", params[j + 2] << 16 | params[j + 3] << 8 | params[j + 4])
                        fg, bg = (colour, bg) if p == 38 else (fg, colour)
                        j += 4
                    elif 30 <= p <= 39 or 90 <= p <= 97:
                        fg = p
                    elif 40 <= p <= 49 or 100 <= p <= 107:
                        bg = p
                    j += 1
                i = m.end()
                continue
            cells.append((line[i], fg, bg))
            i += 1
        rows.append(cells)
    return rows


def rgb(colour):
    """A colour as (r, g, b), for the 256-colour and truecolour forms; None otherwise."""
    if isinstance(colour, tuple) and colour[0] == "rgb":
        v = colour[1]
        return (v >> 16 & 255, v >> 8 & 255, v & 255)
    if isinstance(colour, tuple) and colour[0] == "i" and 16 <= colour[1] <= 231:
        n = colour[1] - 16
        level = [0, 95, 135, 175, 215, 255]
        return (level[n // 36], level[n // 6 % 6], level[n % 6])
    return None


def greenish(colour):
    c = rgb(colour)
    return c is not None and c[1] >= 175 and c[0] <= 135 and c[2] <= 135


def shown(cell, background):
    """The cell shows something other than the plain background."""
    char, fg, bg = cell
    return bg != background or (char != " " and fg != background)


if __name__ == "__main__":
    # cells.py METRIC FILE FIRST_ROW LAST_ROW
    #   green: cells with a light-green foreground or background
    #   drawn: cells that differ from the picture's most common background
    #   text:  the rows' cells as characters and colours, for comparing two screens
    metric, path, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rows = parse(open(path, encoding="utf-8", errors="replace").read())
    band = [cell for row in rows[first : last + 1] for cell in row]
    if metric == "green":
        print(sum(1 for _, fg, bg in band if greenish(fg) or greenish(bg)))
    elif metric == "drawn":
        backgrounds = {}
        for cell in (c for row in rows for c in row):
            backgrounds[cell[2]] = backgrounds.get(cell[2], 0) + 1
        background = max(backgrounds, key=backgrounds.get)
        print(sum(1 for cell in band if shown(cell, background)))
    else:
        print(repr(band))
