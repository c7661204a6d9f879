#!/usr/bin/env python3
"""Finds the areas of one exact colour in a screenshot, so that a script can click what it sees.

    find_colour.py [--darkest] IMAGE R,G,B [MIN_RUN [MIN_HEIGHT]]

Prints one line "x0 y0 x1 y1" (inclusive pixel bounds) per area, largest first. An area is a
stack of rows that each hold a horizontal run of at least MIN_RUN pixels (default 30) of the
colour, overlapping the row above; areas lower than MIN_HEIGHT rows (default 1) are left out.
A filled button makes one area; text of the same colour none, or only its underline, which a
MIN_HEIGHT of a few rows drops.
--darkest keeps only the areas with no darker pixel around them (3 pixels): pixels of grey text
rather than the grey edges of darker text, whose smoothing makes every shade.
Exits 1 when there is none. Reads the image through ImageMagick's convert (PPM), no Python
imaging library needed.
"""
import subprocess
import sys


def read_ppm(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    # P6 header: magic, width, height, maxval, each separated by whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6":
        raise SystemExit("not a PPM image")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def runs(row, pattern, colour, min_run):
    """Horizontal runs (x0, x1) of the colour at least min_run pixels long in one row."""
    out, start = [], 0
    while True:
        at = row.find(pattern, start)
        if at < 0:
            return out
        if at % 3:
            start = at + 1
            continue
        end = at + len(pattern)
        while row[end:end + 3] == colour:
            end += 3
        out.append((at // 3, end // 3 - 1))
        start = end


def has_darker(pixels, width, height, area, colour):
    limit = sum(colour) - 24
    x0, y0 = max(area[0] - 3, 0), max(area[1] - 3, 0)
    x1, y1 = min(area[2] + 3, width - 1), min(area[3] + 3, height - 1)
    for y in range(y0, y1 + 1):
        row = pixels[(y * width + x0) * 3:(y * width + x1 + 1) * 3]
        for i in range(0, len(row), 3):
            if row[i] + row[i + 1] + row[i + 2] < limit:
                return True
    return False


def main():
    args = sys.argv[1:]
    darkest = args[:1] == ["--darkest"]
    if darkest:
        args = args[1:]
    path, rgb = args[0], args[1]
    min_run = int(args[2]) if len(args) > 2 else 30
    min_height = int(args[3]) if len(args) > 3 else 1
    colour = bytes(int(c) for c in rgb.split(","))
    width, height, pixels = read_ppm(path)
    pattern = colour * min_run
    # Runs that touch a run of the row above belong to its area; an area that two runs of one
    # row join is one area (union-find over the areas' indices).
    parent, bounds = [], []

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    previous = []  # (area index, x0, x1) of the row above
    stride = width * 3
    for y in range(height):
        current = []
        for x0, x1 in runs(pixels[y * stride:(y + 1) * stride], pattern, colour, min_run):
            touching = {root(i) for i, p0, p1 in previous if p0 <= x1 and x0 <= p1}
            if touching:
                i = min(touching)
                for j in touching - {i}:
                    parent[j] = i
                    bi, bj = bounds[i], bounds[j]
                    bounds[i] = [min(bi[0], bj[0]), min(bi[1], bj[1]), max(bi[2], bj[2]),
                                 max(bi[3], bj[3])]
            else:
                i = len(parent)
                parent.append(i)
                bounds.append([x0, y, x1, y])
            b = bounds[i]
            bounds[i] = [min(b[0], x0), b[1], max(b[2], x1), y]
            current.append((i, x0, x1))
        previous = current
    areas = [bounds[i] for i in range(len(parent)) if parent[i] == i]
    areas = [a for a in areas if a[3] - a[1] + 1 >= min_height]
    if darkest:
        areas = [a for a in areas if not has_darker(pixels, width, height, a, colour)]
    if not areas:
        sys.exit(1)
    areas.sort(key=lambda a: (a[2] - a[0] + 1) * (a[3] - a[1] + 1), reverse=True)
    try:
        for a in areas:
            print(a[0], a[1], a[2], a[3])
    except BrokenPipeError:
        # A reader that wanted only the first lines.
        sys.stderr.close()


if __name__ == "__main__":
    main()
