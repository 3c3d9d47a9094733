#!/usr/bin/env python3
"""Writes a screen-like JPEG frame for the model bridge's tests and benchmarks.

  write_frame.py PATH WIDTH HEIGHT [--seed 1]

A light background with a title bar and rows of dark blocks, like lines of text in windows; the
same seed gives the same picture. Runs with the Python environment that has Pillow and numpy.
"""

import argparse
import sys

import numpy as np
from PIL import Image


def frame(width, height, seed):
    random = np.random.default_rng(seed)
    pixels = np.full((height, width, 3), 236, dtype=np.uint8)
    pixels[: max(1, height // 30)] = random.integers(40, 90, size=3)  # title bar
    row = max(4, height // 60)
    for top in range(height // 15, height - row, row * 2):
        left = width // 20
        while left < width - width // 20:
            length = int(random.integers(width // 60 + 1, width // 12 + 2))
            pixels[top : top + row, left : min(left + length, width)] = random.integers(0, 70, size=3)
            left += length + row
    return Image.fromarray(pixels)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("path")
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args()
    frame(arguments.width, arguments.height, arguments.seed).save(arguments.path, quality=85)
    return 0


if __name__ == "__main__":
    sys.exit(main())
