#!/usr/bin/python3
# Makes the font fixtures of the font and text tests, independently of the
# engine: run it by hand (Debian's python3 with python3-pil, imagemagick and
# fonts-dejavu-core) and commit what it writes beside itself.
#
#   codepages.txt   "page glyph code" for every glyph of the seven code pages,
#                   as Python's codecs decode the byte (0 where they cannot)
#   atlas.tga       a 240 x 240 font texture: 16 x 16 cells of 15 pixels,
#                   printable ASCII drawn cell by cell by ImageMagick from
#                   DejaVu Sans, white on black (the grey is the coverage)
#   widths.txt      "glyph byte" for every drawn glyph: its advance measured
#                   by ImageMagick in pixels, times 17 (255 / 15)
#   label-*.tga     labels composed by Pillow: the cells pasted where the
#                   layout places them from the widths, one line per label
#                   or wrapped at blanks; labels.txt says how each is drawn
import os
import subprocess
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
POINTS = '11'
CELL = 15
GRID = 16

PAGES = [(0, 'cp1252'), (2, 'iso8859_2'), (5, 'iso8859_5'), (6, 'iso8859_6'),
         (7, 'iso8859_7'), (9, 'iso8859_9'), (15, 'iso8859_15')]


def code_pages():
    with open(os.path.join(HERE, 'codepages.txt'), 'w') as out:
        for page, codec in PAGES:
            for g in range(256):
                try:
                    code = ord(bytes([g]).decode(codec))
                except UnicodeDecodeError:
                    code = 0
                out.write('%d %d %d\n' % (page, g, code))


def label_width(text):
    r = subprocess.run(['convert', '-font', FONT, '-pointsize', POINTS, 'label:' + text, '-format', '%w', 'info:'],
                       check=True, capture_output=True, text=True)
    return int(r.stdout)


def im_text(c):
    # ImageMagick reads % and \ as escapes in label and annotate texts.
    return c.replace('\\', '\\\\').replace('%', '%%')


GLYPHS = list(range(33, 127))


def atlas_and_widths():
    pair = label_width('xx')
    widths = {32: label_width('x x') - pair}
    for g in GLYPHS:
        widths[g] = label_width('x' + im_text(chr(g)) + 'x') - pair
    for g, w in widths.items():
        assert 0 < w <= CELL, (chr(g), w)
    args = ['convert', '-size', '%dx%d' % (CELL * GRID, CELL * GRID), 'xc:black', '-font', FONT,
            '-pointsize', POINTS, '-fill', 'white', '-gravity', 'NorthWest']
    for g in GLYPHS:
        args += ['-annotate', '+%d+%d' % (g % GRID * CELL, g // GRID * CELL), im_text(chr(g))]
    args += ['-colorspace', 'gray', '-depth', '8', os.path.join(HERE, 'atlas.pgm')]
    subprocess.run(args, check=True)
    atlas = Image.open(os.path.join(HERE, 'atlas.pgm')).convert('L')
    os.remove(os.path.join(HERE, 'atlas.pgm'))
    atlas.convert('RGB').save(os.path.join(HERE, 'atlas.tga'), compression='tga_rle')
    with open(os.path.join(HERE, 'widths.txt'), 'w') as out:
        for g in sorted(widths):
            out.write('%d %d\n' % (g, widths[g] * 17))
    return atlas, widths


def wrap(text, widths, cells):
    # Greedy lines at blanks: a glyph fits while the pen plus its width
    # stays below the line width (in pixels here, cells x CELL).
    lines, line, x, blank = [], [], 0, None
    limit = cells * CELL
    i = 0
    while i < len(text):
        c = text[i]
        w = widths[ord(c)]
        if x + w < limit:
            line.append(c)
            x += w
            if c == ' ':
                blank = len(line) - 1
            i += 1
        elif c == ' ':
            lines.append(line)
            line, x, blank = [], 0, None
            i += 1
        else:
            assert blank is not None
            rest = line[blank + 1:]
            lines.append(line[:blank])
            line, x, blank = [], 0, None
            i -= len(rest)
    lines.append(line)
    return lines


def compose(name, atlas, widths, lines, width, height, align):
    picture = Image.new('L', (width, height), 0)
    for k, line in enumerate(lines):
        total = sum(widths[ord(c)] for c in line)
        x = 0 if align == 'left' else width - total
        y = k * CELL
        for c in line:
            g = ord(c)
            w = widths[g]
            cell = atlas.crop((g % GRID * CELL, g // GRID * CELL, g % GRID * CELL + w, g // GRID * CELL + CELL))
            white = Image.new('L', cell.size, 255)
            picture.paste(white, (x, y), cell)
            x += w
    picture.convert('RGB').save(os.path.join(HERE, name), compression='tga_rle')


LABELS = [
    # name, text, viewport width, height, text height, alignment
    ('label-left.tga', 'Hello, World!', 240, 60, 0.25, 'left'),
    ('label-right.tga', 'Right {aligned} 42%', 240, 60, 0.25, 'right'),
    ('label-wrapped.tga', 'Sphinx of black quartz, judge my vow and pack my box', 240, 60, 0.25, 'left'),
]


def labels(atlas, widths):
    with open(os.path.join(HERE, 'labels.txt'), 'w') as out:
        for name, text, width, height, text_height, align in LABELS:
            lines = wrap(text, widths, width // CELL)
            assert len(lines) * CELL <= height
            compose(name, atlas, widths, lines, width, height, align)
            out.write('%s|%s|%d|%d|%g|%d|%d\n' % (name, text, width, height, text_height,
                                                 1 if align == 'left' else 2, len(lines)))


code_pages()
atlas, widths = atlas_and_widths()
labels(atlas, widths)
