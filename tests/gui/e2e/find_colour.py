#!/usr/bin/env python3
"""Finds the areas of one exact colour in a screenshot, so that a script can click what it sees.

    find_colour.py IMAGE R,G,B [MIN_RUN [MIN_HEIGHT]]

Prints one line "x0 y0 x1 y1" (inclusive pixel bounds) per area, largest first. An area is a
stack of rows that each hold a horizontal run of at least MIN_RUN pixels (default 30) of the
colour, overlapping the row above; areas lower than MIN_HEIGHT rows (default 1) are left out.
A filled button makes one area; text of the same colour none, or only its underline, which a
MIN_HEIGHT of a few rows drops.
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


def main():
    path, rgb = sys.argv[1], sys.argv[2]
    min_run = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    min_height = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    colour = bytes(int(c) for c in rgb.split(","))
    width, height, pixels = read_ppm(path)
    pattern = colour * min_run
    areas = []  # [x0, y0, x1, y1]
    previous = []  # (area, x0, x1) of the row above
    stride = width * 3
    for y in range(height):
        current = []
        for x0, x1 in runs(pixels[y * stride:(y + 1) * stride], pattern, colour, min_run):
            area = next((a for a, p0, p1 in previous if p0 <= x1 and x0 <= p1), None)
            if area is None:
                area = [x0, y, x1, y]
                areas.append(area)
            area[0], area[2], area[3] = min(area[0], x0), max(area[2], x1), y
            current.append((area, x0, x1))
        previous = current
    areas = [a for a in areas if a[3] - a[1] + 1 >= min_height]
    if not areas:
        sys.exit(1)
    areas.sort(key=lambda a: (a[2] - a[0] + 1) * (a[3] - a[1] + 1), reverse=True)
    for a in areas:
        print(a[0], a[1], a[2], a[3])


if __name__ == "__main__":
    main()
