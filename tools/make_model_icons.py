#!/usr/bin/python3
"""Draws the builder's action and atom-type icons as SVG into model/host/images (Qt renders them at any size).

Each picture is built here from circles, lines and paths on a 32 x 32 canvas: the toolbar's and File menu's
actions (one picture per action) and the palette's atom types (an element-coloured atom with its symbol, its
open valences in their geometry and bond orders, lone pairs, ring or charge). tools/make_model_images.py lists
them in images.qrc. Run: python3 tools/make_model_icons.py
"""
import math
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model", "host", "images")

INK = "#303030"
GREEN = "#2e9a4e"
RED = "#c8322d"
BLUE = "#2f62c8"
CARBON = "#6e6e6e"
OXYGEN = "#e02020"
NITROGEN = "#3050f8"

# Element colours, as the workspace's default colours draw them.
ELEMENTS = {"C": "#6e6e6e", "N": "#3050f8", "O": "#e02020", "P": "#ff8000", "S": "#e0c020", "Si": "#f0c8a0",
            "H": "#e8e8e8", "F": "#90e050", "Cl": "#1fbe1f", "Br": "#a62929", "I": "#940094"}


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
            + body + "</svg>\n")


def ball(x, y, r, colour, highlight=True):
    s = '<circle cx="%g" cy="%g" r="%g" fill="%s" stroke="%s" stroke-width="1"/>\n' % (x, y, r, colour, INK)
    if highlight:
        s += '<circle cx="%g" cy="%g" r="%g" fill="#ffffff" fill-opacity="0.45"/>\n' % (x - r * 0.35, y - r * 0.35,
                                                                                      r * 0.3)
    return s


def line(x1, y1, x2, y2, colour=INK, width=2.0, dash=None, cap="round"):
    d = ' stroke-dasharray="%s"' % dash if dash else ""
    return ('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="%s" stroke-width="%g" stroke-linecap="%s"%s/>\n'
            % (x1, y1, x2, y2, colour, width, cap, d))


def path(d, fill="none", stroke=INK, width=2.0, extra=""):
    return ('<path d="%s" fill="%s" stroke="%s" stroke-width="%g" stroke-linejoin="round" '
            'stroke-linecap="round"%s/>\n' % (d, fill, stroke, width, extra))


def plus(x, y, r, colour=GREEN):
    return ('<circle cx="%g" cy="%g" r="%g" fill="%s" stroke="#ffffff" stroke-width="1"/>\n' % (x, y, r, colour)
            + line(x - r * 0.55, y, x + r * 0.55, y, "#ffffff", 1.8, cap="butt")
            + line(x, y - r * 0.55, x, y + r * 0.55, "#ffffff", 1.8, cap="butt"))


def cross(x, y, r, colour=RED, width=3.0):
    return line(x - r, y - r, x + r, y + r, colour, width) + line(x - r, y + r, x + r, y - r, colour, width)


def sheet(fill="#ffffff"):
    return path("M7 3 H20 L26 9 V29 H7 Z", fill, INK, 1.5) + path("M20 3 V9 H26", "none", INK, 1.2)


def floppy(fill=BLUE):
    return (path("M4 4 H24 L28 8 V28 H4 Z", fill, INK, 1.5)
            + '<rect x="9" y="4" width="12" height="8" fill="#e8e8e8" stroke="%s" stroke-width="1"/>\n' % INK
            + '<rect x="17" y="5.5" width="2.5" height="5" fill="%s"/>\n' % INK
            + '<rect x="8" y="17" width="16" height="11" fill="#ffffff" stroke="%s" stroke-width="1"/>\n' % INK)


def hexagon(cx, cy, r, start=30):
    pts = [(cx + r * math.cos(math.radians(start + 60 * k)), cy - r * math.sin(math.radians(start + 60 * k)))
           for k in range(6)]
    return "M" + " L".join("%.2f %.2f" % p for p in pts) + " Z"


def arrow_head(x, y, angle, size=4.5, colour=INK):
    a = math.radians(angle)
    pts = [(x, y)]
    for da in (150, -150):
        pts.append((x + size * math.cos(a + math.radians(da)), y - size * math.sin(a + math.radians(da))))
    return path("M%.2f %.2f L%.2f %.2f L%.2f %.2f Z" % (pts[0] + pts[1] + pts[2]), colour, colour, 1.0)


ACTIONS = {
    # File menu
    "new": sheet() + plus(23, 24, 6),
    "open": (path("M3 9 H12 L14 12 H27 V27 H3 Z", "#e8b040", INK, 1.5)
             + path("M3 27 L8 15 H30 L25 27 Z", "#f6d27a", INK, 1.5)),
    "close": sheet() + cross(22, 23, 4.5),
    "save": floppy(),
    "saveas": floppy() + path("M14 30 L16 24 L28 12 L32 16 L20 28 Z", "#f0c040", INK, 1.2)
              + path("M14 30 L16 24 L20 28 Z", "#303030", INK, 1.0),
    # Build
    "add": path(hexagon(12, 17, 8), "none", INK, 2.2) + line(19, 13, 24, 10, INK, 2.2) + plus(25, 9, 6),
    "delete": line(5, 24, 16, 16, INK, 2.5) + ball(17, 15, 7, CARBON) + cross(17, 15, 9, RED, 3.2),
    "bond": ball(7, 22, 5.5, CARBON) + ball(25, 10, 5.5, CARBON) + line(11, 19, 21, 13, GREEN, 3.2)
            + line(11.5, 24.5, 20.5, 18.5, INK, 1.2, dash="2 2") ,
    "break": ball(6, 23, 5.5, CARBON) + ball(26, 9, 5.5, CARBON) + line(10, 20, 13.5, 17.5, INK, 3)
             + line(18.5, 14.5, 22, 12, INK, 3) + path("M17 8 L13.5 15.5 L18.5 16.5 L15 24", "none", RED, 2.2),
    "minimize": path("M3 6 C7 30, 25 30, 29 6", "none", INK, 2.0) + ball(16, 23.5, 3.5, GREEN, False)
                + line(9, 8, 13.5, 17, BLUE, 2.0) + arrow_head(14.5, 19, -63, 5, BLUE),
    # Measure
    "distance": ball(5, 22, 4.5, CARBON) + ball(27, 22, 4.5, CARBON) + line(6, 11, 26, 11, BLUE, 1.8)
                + arrow_head(5, 11, 180, 5, BLUE) + arrow_head(27, 11, 0, 5, BLUE)
                + line(5, 14, 5, 17, BLUE, 1) + line(27, 14, 27, 17, BLUE, 1),
    "angle": line(7, 26, 16, 9, INK, 2.2) + line(16, 9, 26, 26, INK, 2.2) + ball(7, 26, 4, CARBON)
             + ball(26, 26, 4, CARBON) + ball(16, 9, 4, CARBON) + path("M12 17 Q16 21 20.5 17", "none", BLUE, 2.0),
    "dihedral": line(4, 25, 11, 12, INK, 2.0) + line(11, 12, 21, 20, INK, 2.0) + line(21, 20, 28, 7, INK, 2.0)
                + ball(4, 25, 3.5, CARBON) + ball(11, 12, 3.5, CARBON) + ball(21, 20, 3.5, CARBON)
                + ball(28, 7, 3.5, CARBON) + path("M9 26 Q19 31 26 16", "none", BLUE, 1.8)
                + arrow_head(26.5, 14.5, 75, 5, BLUE),
    # Display
    "view": ball(12, 12, 8, CARBON)
            + path("M16 14 L16 30 L20 26 L23 31 L26 29.5 L23 24.5 L28.5 24 Z", "#ffffff", INK, 1.4),
    "mo": ('<ellipse cx="16" cy="9" rx="7" ry="8" fill="%s" stroke="%s" stroke-width="1.2"/>\n' % (RED, INK)
           + '<ellipse cx="16" cy="23" rx="7" ry="8" fill="%s" stroke="%s" stroke-width="1.2"/>\n' % (BLUE, INK)
           + ball(16, 16, 2.5, CARBON, False)),
    "elpotmap": ('<defs><linearGradient id="p" x1="0" y1="0" x2="1" y2="1">'
                 '<stop offset="0" stop-color="%s"/><stop offset="0.5" stop-color="#40c040"/>'
                 '<stop offset="1" stop-color="%s"/></linearGradient></defs>\n' % (RED, BLUE)
                 + path("M16 3 C25 3 30 9 28 16 C30 25 22 30 15 28 C7 30 2 24 4 16 C2 8 8 3 16 3 Z",
                        "url(#p)", INK, 1.4)),
    "ir_curves": (line(3, 28, 29, 28, INK, 1.2) + line(3, 4, 3, 28, INK, 1.2)
                  + path("M4 6 H8 L9.5 20 L11 6 H15 L16 12 L17 6 H20 L21.5 25 L23 6 H29", "none", RED, 1.6)),
    "hof": (path("M16 30 C7 30 5 22 9 16 C10 20 12 21 13 20 C11 14 14 8 19 3 C19 10 27 14 25 23 C24 28 20 30 16 30 Z",
                 "#f08020", "#a03010", 1.4)
            + path("M16 30 C12 30 11 26 13 23 C14 25 15 25 16 24 C15 21 17 18 19 16 C20 21 23 23 21 27 C20 29 18 30 "
                   "16 30 Z", "#ffd040", "none", 0)),
}

# Atom types of the palette (and npl): element, valence directions as (degrees, bond order or "wedge"), lone
# pairs (degrees), charge, aromatic ring.
ATOM_TYPES = {
    "csp3": ("C", [(90, 1), (210, 1), (330, 1), (270, "wedge")], [], 0, False),
    "csp2": ("C", [(90, 1), (210, 1), (330, 1)], [], 0, False),
    "csp": ("C", [(0, 1), (180, 1)], [], 0, False),
    "car": ("C", [(0, 1)], [], 0, True),
    "c-": ("C", [(90, 1), (210, 1), (330, 1)], [270], -1, False),
    "c+": ("C", [(90, 1), (210, 1), (330, 1)], [], 1, False),
    "nsp3": ("N", [(210, 1), (330, 1), (270, "wedge")], [90], 0, False),
    "nsp2": ("N", [(210, 1), (330, 1)], [90], 0, False),
    "nsp": ("N", [(180, 3)], [0], 0, False),
    "nar": ("N", [], [0], 0, True),
    "npl": ("N", [(90, 1), (210, 1), (330, 1)], [], 0, False),
    "n+": ("N", [(90, 1), (210, 1), (330, 1), (270, "wedge")], [], 1, False),
    "si": ("Si", [(90, 1), (210, 1), (330, 1), (270, "wedge")], [], 0, False),
    "psp3": ("P", [(210, 1), (330, 1), (270, "wedge")], [90], 0, False),
    "osp3": ("O", [(210, 1), (330, 1)], [60, 120], 0, False),
    "osp2": ("O", [(180, 2)], [45, 315], 0, False),
    "o+": ("O", [(90, 1), (210, 1), (330, 1)], [270], 1, False),
    "o-": ("O", [(180, 1)], [60, 300, 0], -1, False),
    "ssp3": ("S", [(210, 1), (330, 1)], [60, 120], 0, False),
    "ssp2": ("S", [(180, 2)], [45, 315], 0, False),
    "h": ("H", [(180, 1)], [], 0, False),
    "f": ("F", [(180, 1)], [0, 90, 270], 0, False),
    "cl": ("Cl", [(180, 1)], [0, 90, 270], 0, False),
    "br": ("Br", [(180, 1)], [0, 90, 270], 0, False),
    "i": ("I", [(180, 1)], [0, 90, 270], 0, False),
}


def atom_icon(element, valences, lone_pairs, charge, aromatic):
    cx, cy, r, reach = 16.0, 16.0, 7.5, 14.5
    body = ""
    if aromatic:
        # The atom at the right corner of a ring, the ring's inner dashed line showing aromaticity.
        cx = 21.0
        body += path(hexagon(cx - 9.5, cy, 9.5, 0), "none", INK, 2.0)
        body += path(hexagon(cx - 9.5, cy, 6.3, 0), "none", INK, 1.3, ' stroke-dasharray="2.2 2"')
    for angle, order in valences:
        a = math.radians(angle)
        ux, uy = math.cos(a), -math.sin(a)
        x2, y2 = cx + reach * ux, cy + reach * uy
        if order == "wedge":
            px, py = -uy * 3.2, ux * 3.2
            body += path("M%.2f %.2f L%.2f %.2f L%.2f %.2f Z" % (cx, cy, x2 + px, y2 + py, x2 - px, y2 - py),
                         INK, INK, 0.8)
            continue
        offsets = {1: [0], 2: [-2.2, 2.2], 3: [-3, 0, 3]}[order]
        for o in offsets:
            body += line(cx - uy * o, cy + ux * o, x2 - uy * o, y2 + ux * o, INK, 1.8 if order > 1 else 2.2)
    colour = ELEMENTS[element]
    body += ball(cx, cy, r, colour)
    for angle in lone_pairs:
        a = math.radians(angle)
        ux, uy = math.cos(a), -math.sin(a)
        for o in (-1.8, 1.8):
            body += '<circle cx="%.2f" cy="%.2f" r="1.2" fill="%s"/>\n' % (
                cx + (r + 3) * ux - uy * o, cy + (r + 3) * uy + ux * o, INK)
    light = sum(int(colour[k:k + 2], 16) for k in (1, 3, 5)) > 450
    size = 8.5 if len(element) == 1 else 7.0
    body += ('<text x="%.2f" y="%.2f" font-family="DejaVu Sans" font-weight="bold" font-size="%g" '
             'text-anchor="middle" fill="%s">%s</text>\n'
             % (cx, cy + size * 0.36, size, INK if light else "#ffffff", element))
    if charge:
        colour = BLUE if charge > 0 else RED
        body += '<circle cx="26.5" cy="5.5" r="5" fill="%s" stroke="#ffffff" stroke-width="1"/>\n' % colour
        body += line(23.8, 5.5, 29.2, 5.5, "#ffffff", 1.8, cap="butt")
        if charge > 0:
            body += line(26.5, 2.8, 26.5, 8.2, "#ffffff", 1.8, cap="butt")
    return svg(body)


def files():
    """(relative path under images/, SVG text) of every icon."""
    out = [("%s.svg" % name, svg(body)) for name, body in ACTIONS.items()]
    out += [("sybyl/%s.svg" % name, atom_icon(*parts)) for name, parts in ATOM_TYPES.items()]
    return out


def main():
    for rel, text in files():
        target = os.path.join(OUT, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)
    print("wrote %d icons" % len(files()))


if __name__ == "__main__":
    main()
