#!/usr/bin/env python3
"""Writes the SVG sources of the launcher's artwork into resources/artwork/.

The word marks are built from our own monoline letters: straight strokes are
filled rectangles and parallelograms (so diagonals end flat on the baseline
and cap line), round strokes are stroked arcs with butt ends. Everything is
computed from a cap height of 40 units; the output is plain SVG that the
renderer (orvel-artwork) turns into the PNGs. Deterministic: the same script
writes the same files byte for byte.

Usage: tools/artwork/design.py [resources/artwork]
"""

import math
import os
import sys

H = 40.0  # cap height


def num(v):
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


class Glyphs:
    """Builds one line of letters as SVG path data."""

    def __init__(self, weight):
        self.w = weight
        self.t = weight / 2.0
        self.fills = []   # closed polygons, filled
        self.arcs = []    # open path data, stroked

    # -- primitives ---------------------------------------------------------
    def rect(self, x0, y0, x1, y1):
        self.fills.append([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])

    def diagonal(self, xTop, yTop, xBottom, yBottom):
        """A straight stroke between two centreline points, cut horizontally
        at both ends."""
        dx = xBottom - xTop
        dy = yBottom - yTop
        half = self.t * math.hypot(dx, dy) / dy  # horizontal half width
        self.fills.append([(xTop - half, yTop), (xTop + half, yTop),
                           (xBottom + half, yBottom), (xBottom - half, yBottom)])

    def halfWidth(self, dx, dy):
        return self.t * math.hypot(dx, dy) / dy

    def arc(self, d):
        self.arcs.append(d)

    # -- letters; each returns its advance width ---------------------------
    def letter(self, ch, x):
        w, t = self.w, self.t
        if ch == "O":
            r = H / 2 - t
            cx, cy = x + H / 2, H / 2
            self.arc(f"M{num(cx - r)},{num(cy)}A{num(r)},{num(r)} 0 1 1 {num(cx + r)},{num(cy)}"
                     f"A{num(r)},{num(r)} 0 1 1 {num(cx - r)},{num(cy)}")
            return H
        if ch == "C":
            r = H / 2 - t
            cx, cy = x + H / 2, H / 2
            a0, a1 = math.radians(-42), math.radians(42)
            p0 = (cx + r * math.cos(a0), cy + r * math.sin(a0))
            p1 = (cx + r * math.cos(a1), cy + r * math.sin(a1))
            self.arc(f"M{num(p0[0])},{num(p0[1])}A{num(r)},{num(r)} 0 1 0 {num(p1[0])},{num(p1[1])}")
            return H / 2 + (H / 2) * math.cos(a0) + 1
        if ch == "G":
            r = H / 2 - t
            cx, cy = x + H / 2, H / 2
            a0 = math.radians(-42)
            p0 = (cx + r * math.cos(a0), cy + r * math.sin(a0))
            self.arc(f"M{num(p0[0])},{num(p0[1])}A{num(r)},{num(r)} 0 1 0 {num(cx + r)},{num(cy)}")
            self.rect(cx + 1, cy, x + H, cy + w)
            return H
        if ch == "D":
            width = 36.0
            r = H / 2 - t
            xa = x + width - H / 2
            self.rect(x, 0, x + w, H)
            # bars reach a little into the arc, so no seam shows where they meet
            self.rect(x, 0, xa + 0.75, w)
            self.rect(x, H - w, xa + 0.75, H)
            self.arc(f"M{num(xa)},{num(t)}A{num(r)},{num(r)} 0 0 1 {num(xa)},{num(H - t)}")
            return width
        if ch == "L":
            width = 25.0
            self.rect(x, 0, x + w, H)
            self.rect(x, H - w, x + width, H)
            return width
        if ch == "E":
            width = 26.0
            self.rect(x, 0, x + w, H)
            self.rect(x, 0, x + width, w)
            self.rect(x, H - w, x + width, H)
            self.rect(x, H / 2 - t, x + width - 3, H / 2 + t)
            return width
        if ch == "I":
            self.rect(x, 0, x + w, H)
            return w
        if ch == "R":
            width = 30.0
            yb = 23.0                     # centreline of the bowl's lower bar
            r = (yb - t) / 2
            xa = x + width - t - r - 1
            self.rect(x, 0, x + w, H)
            self.rect(x, 0, xa + 0.75, w)
            self.rect(x, yb - t, xa + 0.75, yb + t)
            self.arc(f"M{num(xa)},{num(t)}A{num(r)},{num(r)} 0 0 1 {num(xa)},{num(yb)}")
            # leg from under the bowl to the bottom right, flat on the baseline
            top, bottom = xa - 2, x + width
            half = self.halfWidth(bottom - top, H - yb)
            self.diagonal(top, yb - t, bottom - half, H)
            return width
        if ch == "V" or ch == "A":
            width = 36.0
            # centrelines meet in a flat vertex as wide as one stroke
            half = self.t
            for _ in range(6):
                half = self.halfWidth(width / 2 - half, H)
            if ch == "V":
                self.diagonal(x + half, 0, x + width / 2, H)
                self.diagonal(x + width - half, 0, x + width / 2, H)
            else:
                self.diagonal(x + width / 2, 0, x + half, H)
                self.diagonal(x + width / 2, 0, x + width - half, H)
                yc = 27.0
                f = yc / H
                left = x + width / 2 + (half - width / 2) * f
                right = x + width / 2 + (width / 2 - half) * f
                self.rect(left, yc - t, right, yc + t)
            return width
        if ch == "M":
            width = 42.0
            self.rect(x, 0, x + w, H)
            self.rect(x + width - w, 0, x + width, H)
            half = self.t
            for _ in range(6):
                half = self.halfWidth(width / 2 - half, H)
            self.diagonal(x + half, 0, x + width / 2, H)
            self.diagonal(x + width - half, 0, x + width / 2, H)
            return width
        if ch == "N":
            width = 32.0
            self.rect(x, 0, x + w, H)
            self.rect(x + width - w, 0, x + width, H)
            half = self.t
            for _ in range(6):
                half = self.halfWidth(width - 2 * half, H)
            self.diagonal(x + half, 0, x + width - half, H)
            return width
        if ch == "S":
            width = 28.0
            rx = width / 2 - t
            cx = x + width / 2
            # the two bowls meet on the middle line
            ry = (H / 2 - t) / 2
            cyTop = t + ry
            cyBottom = H - t - ry
            a = math.radians(28)
            p0 = (cx + rx * math.cos(-a), cyTop + ry * math.sin(-a))
            p1 = (cx - rx * math.cos(-a), cyBottom - ry * math.sin(-a))
            self.arc(f"M{num(p0[0])},{num(p0[1])}"
                     f"A{num(rx)},{num(ry)} 0 1 0 {num(cx)},{num(H / 2)}"
                     f"A{num(rx)},{num(ry)} 0 1 1 {num(p1[0])},{num(p1[1])}")
            return width
        raise ValueError(f"no glyph for {ch!r}")

    def word(self, text, x, tracking):
        """Sets text from x; returns the x after the last letter."""
        for i, ch in enumerate(text):
            if i:
                x += tracking
            x += self.letter(ch, x)
        return x

    def svg(self, colour, dy=0.0):
        parts = []
        if self.fills:
            d = "".join("M" + "L".join(f"{num(px)},{num(py + dy)}" for px, py in poly) + "Z"
                        for poly in self.fills)
            parts.append(f'<path fill="{colour}" d="{d}"/>')
        for d in self.arcs:
            if dy:
                raise ValueError("arcs are laid out in place")
            parts.append(f'<path fill="none" stroke="{colour}" stroke-width="{num(self.w)}" '
                         f'stroke-linecap="butt" d="{d}"/>')
        return "\n  ".join(parts)


def measure(text, tracking, weight=6.0):
    g = Glyphs(weight)
    return g.word(text, 0.0, tracking)


def header(width, height, title):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
            f'width="{num(width)}" height="{num(height)}" viewBox="0 0 {num(width)} {num(height)}">\n'
            f'  <title>{title}</title>\n')


TEXT = "#e8ebf0"
MUTED = "#9aa4b4"
ACCENT = "#9cc1e8"


def studio_wordmark():
    weight = 6.0
    tracking = 13.0
    space = 30.0
    first = Glyphs(weight)
    end = first.word("ORVEL", 0.0, tracking)
    second = Glyphs(4.5)
    total = second.word("GAMES", end + space, tracking)
    out = header(total, H, "ORVEL GAMES")
    out += "  " + first.svg(TEXT) + "\n"
    out += "  " + second.svg(MUTED) + "\n"
    out += "</svg>\n"
    return out


def game_wordmark():
    # COLD set large over MERIDIAN, both lines one width, a thin meridian
    # between them broken by a small diamond.
    lower = "MERIDIAN"
    lowerWeight = 6.0
    lowerTracking = 14.0
    lowerWidth = measure(lower, lowerTracking, lowerWeight)
    upper = "COLD"
    upperWeight = 4.6
    upperTracking = 10.0
    upperWidth = measure(upper, upperTracking, upperWeight)
    scale = lowerWidth / upperWidth
    upperHeight = H * scale
    gap = 30.0
    rule = 2.0
    total = upperHeight + gap + H

    top = Glyphs(upperWeight)
    top.word(upper, 0.0, upperTracking)
    out = header(lowerWidth, total, "COLD MERIDIAN")
    out += f'  <g transform="scale({scale:.4f})">\n'
    out += "    " + top.svg(TEXT).replace("\n  ", "\n    ") + "\n"
    out += "  </g>\n"
    mid = upperHeight + gap / 2
    cx = lowerWidth / 2
    d = 4.5
    out += (f'  <path fill="{ACCENT}" d="M0,{num(mid - rule / 2)}H{num(cx - 3 * d)}V{num(mid + rule / 2)}H0Z'
            f'M{num(cx + 3 * d)},{num(mid - rule / 2)}H{num(lowerWidth)}V{num(mid + rule / 2)}H{num(cx + 3 * d)}Z'
            f'M{num(cx)},{num(mid - d)}L{num(cx + d)},{num(mid)}L{num(cx)},{num(mid + d)}L{num(cx - d)},{num(mid)}Z"/>\n')
    out += f'  <g transform="translate(0,{num(upperHeight + gap)})">\n'
    bottom = Glyphs(lowerWeight)
    bottom.word(lower, 0.0, lowerTracking)
    out += "    " + bottom.svg(ACCENT).replace("\n  ", "\n    ") + "\n"
    out += "  </g>\n"
    out += "</svg>\n"
    return out


def mark():
    # A ring broken at the upper right by a small moon: legible as a
    # ring and a dot down to 16 px.
    size = 128
    cx = cy = 64
    r = 31
    stroke = 17
    gapFrom, gapTo = -78, -12          # degrees, y pointing down
    moonAt = math.radians((gapFrom + gapTo) / 2)
    p0 = (cx + r * math.cos(math.radians(gapTo)), cy + r * math.sin(math.radians(gapTo)))
    p1 = (cx + r * math.cos(math.radians(gapFrom)), cy + r * math.sin(math.radians(gapFrom)))
    moon = (cx + (r + 5) * math.cos(moonAt), cy + (r + 5) * math.sin(moonAt))
    out = header(size, size, "Orvel")
    out += ('  <defs>\n'
            '    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="128" gradientUnits="userSpaceOnUse">\n'
            '      <stop offset="0" stop-color="#1d2633"/>\n'
            '      <stop offset="1" stop-color="#0b0e14"/>\n'
            '    </linearGradient>\n'
            '    <linearGradient id="ring" x1="24" y1="104" x2="104" y2="24" gradientUnits="userSpaceOnUse">\n'
            '      <stop offset="0" stop-color="#6b9bd4"/>\n'
            '      <stop offset="1" stop-color="#9cc1e8"/>\n'
            '    </linearGradient>\n'
            '  </defs>\n')
    out += '  <rect x="4" y="4" width="120" height="120" rx="28" ry="28" fill="url(#tile)"/>\n'
    out += ('  <rect x="5" y="5" width="118" height="118" rx="27" ry="27" fill="none" '
            'stroke="#303a49" stroke-width="2"/>\n')
    out += (f'  <path fill="none" stroke="url(#ring)" stroke-width="{stroke}" stroke-linecap="round" '
            f'd="M{num(p0[0])},{num(p0[1])}A{r},{r} 0 1 1 {num(p1[0])},{num(p1[1])}"/>\n')
    out += f'  <circle cx="{num(moon[0])}" cy="{num(moon[1])}" r="11" fill="#ffffff"/>\n'
    out += "</svg>\n"
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources", "artwork")
    os.makedirs(target, exist_ok=True)
    for name, text in (("orvel-mark.svg", mark()),
                       ("orvel-wordmark.svg", studio_wordmark()),
                       ("coldmeridian-wordmark.svg", game_wordmark())):
        with open(os.path.join(target, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
