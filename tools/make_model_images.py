#!/usr/bin/python3
"""Draws the builder's compiled-in images into model/host/images and writes model/host/images.qrc.

Glyphs (the other tool icons, bonds, hybrids) are drawn with Pillow; groups, rings, ligands, nucleotides,
peptides and end groups are RDKit depictions of SMILES, the attachment point drawn as a dummy atom. The actions'
and atom types' pictures are SVG drawings of tools/make_model_icons.py, listed here in the bundle.
Run with Debian's python3 (RDKit): /usr/bin/python3 tools/make_model_images.py
"""
import io
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont
from rdkit import Chem
from rdkit.Chem import rdDepictor
from rdkit.Chem.Draw import rdMolDraw2D

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_model_icons  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model", "host")
OUT = os.path.join(ROOT, "images")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# The toolbar's and File menu's actions and the atom types are SVG drawings (make_model_icons.py).
SVG_NAMES = {"new_32", "open_32", "close_32", "save_32", "saveas_32", "add_32", "delete_32", "bond_32", "break_32",
             "minimize_32", "distance_32", "angle_32", "dihedral_32", "view", "mo", "elpotmap", "irspectra", "hof"}

TOP = ("08AboutBox Model QuorvelModelAboutBox QuorvelModelLogo StartPage add_32 align_32 all_users_off_32 "
       "all_users_on_32 angle_32 animate_pause_16 animate_play_16 blank_32 bond_32 break_32 cfd_32 "
       "checkFocus_off_14 checkFocus_off_32 checkFocus_on_14 checkFocus_on_32 check_off_14 check_off_32 "
       "check_on_14 check_on_32 clipblue_17 clipgreen_17 clipred_17 close_11 close_32 conform_32 "
       "conformer_off_32 conformer_on_32 constrain_angle_32 constrain_dihedral_32 constrain_distance_32 "
       "csd_structure csd_structure_missing databases_32 delete_32 dihedral_32 distance_32 dock_11 down_16 "
       "elpotmap entry_disabled_32 entry_off_32 entry_on_32 fold_defaults_16 freeze_32 hof image_32 install "
       "irspectra left_step_16 ligands_32 lock_off_16 lock_on_16 merged_off_32 merged_on_32 minimize_32 mo "
       "new_32 open_32 plane_32 point_32 post_16 properties reaction_16 right_step_16 save_32 saveas_32 "
       "similarity_32 quorvel_dir_32 quorvel_doc_32 quorvel_list_32 spectrum_32 status_failed_32 status_ok_32 "
       "stop_19 tautomers_32 transition_32 up_16 view view_32").split()

BONDS = "aromatic double generic quadruple single six triple".split()
HYBRIDS = ("bent benttrigonal bibenttrigonal bipyramidal linear pyramidal single square tetrahedral trigonal "
           "xbent xbenttrigonal xbibenttrigonal xbibenttrigonal1 xbipyramidal xlinear xpyramidal xpyramidal1 "
           "xsingle xsquare xtetrahedral xtrigonal").split()
# Depicted fragments: SMILES with [*] where the fragment joins the model.
GROUPS = {
    "alkynyl": "*C#C", "allene": "*C=C=C", "amide": "*C(=O)N", "amide1": "*NC(=O)C", "amide2": "*N(C)C=O",
    "azido": "*N=[N+]=[N-]", "carbonyl": "*C(=O)C", "carboxylateanion": "*C(=O)[O-]", "cyano": "*C#N",
    "ester": "*C(=O)OC", "ester1": "*OC(=O)C", "isocyano": "*[N+]#[C-]", "nitro": "*[N+](=O)[O-]",
    "nitroso": "*N=O", "phosphineoxide": "*P(=O)(C)C", "sulfone": "*S(=O)(=O)C", "sulfoxide": "*S(=O)C",
    "vinyl": "*C=C",
}
RINGS = {
    "anthryl": "*c1ccc2cc3ccccc3cc2c1", "anthryl1": "*c1cccc2cc3ccccc3cc12", "anthryl2": "*c1c2ccccc2cc2ccccc12",
    "cyclobutyl": "*C1CCC1", "cycloheptane": "*C1CCCCCC1", "cycloheptane1": "C1CCCCCC1",
    "cyclohexyl": "*C1CCCCC1", "cyclohexyl1": "C1CCCCC1", "cyclopentyl": "*C1CCCC1", "cyclopropyl": "*C1CC1",
    "fluorene": "*C1c2ccccc2-c2ccccc21", "fluorene1": "*c1cccc2c1Cc1ccccc1-2", "fluorene2": "*c1ccc2c(c1)Cc1ccccc1-2",
    "fluorene3": "*c1ccc2c(c1)-c1ccccc1C2", "fluorene4": "*c1cccc2c1-c1ccccc1C2", "indene": "*C1C=Cc2ccccc21",
    "indene1": "*C1=Cc2ccccc2C1", "indene2": "*C1=CCc2ccccc21", "indene3": "*c1cccc2c1CC=C2",
    "indene4": "*c1ccc2c(c1)CC=C2", "indene5": "*c1ccc2c(c1)C=CC2", "indene6": "*c1cccc2c1C=CC2",
    "indene7": "C1C=Cc2ccccc21", "naphthyl": "*c1ccc2ccccc2c1", "naphthyl1": "*c1cccc2ccccc12",
    "phenanthryl": "*c1ccc2c(c1)ccc1ccccc12", "phenanthryl1": "*c1cccc2c1ccc1ccccc12",
    "phenanthryl2": "*c1ccc2c(c1)c1ccccc1cc2", "phenanthryl3": "*c1cc2ccccc2c2ccccc12",
    "phenanthryl4": "*c1cccc2c3ccccc3ccc12", "phenyl": "*c1ccccc1",
}
LIGANDS = {
    "acetylene": "C#C", "allyl": "[CH2]C=C", "ammonia": "N", "benzene": "c1ccccc1", "butadiene": "C=CC=C",
    "carbon_monoxide": "[C-]#[O+]", "cyclopentadienyl": "[cH-]1cccc1", "ethylene": "C=C", "nitrogen_oxide": "[N]=O",
    "phosphine": "P", "water": "O",
}
NUCLEOTIDES = {"A": "*n1cnc2c(N)ncnc21", "C": "*N1C=CC(N)=NC1=O", "G": "*n1cnc2c1nc(N)[nH]c2=O",
               "T": "*N1C=C(C)C(=O)NC1=O", "U": "*N1C=CC(=O)NC1=O"}
PEPTIDES = {
    "ala": "*NC(C)C(*)=O", "arg": "*NC(CCCNC(N)=N)C(*)=O", "asn": "*NC(CC(N)=O)C(*)=O", "asp": "*NC(CC(=O)O)C(*)=O",
    "cys": "*NC(CS)C(*)=O", "gln": "*NC(CCC(N)=O)C(*)=O", "glu": "*NC(CCC(=O)O)C(*)=O", "gly": "*NCC(*)=O",
    "his": "*NC(Cc1cnc[nH]1)C(*)=O", "ile": "*NC(C(C)CC)C(*)=O", "leu": "*NC(CC(C)C)C(*)=O",
    "lys": "*NC(CCCCN)C(*)=O", "met": "*NC(CCSC)C(*)=O", "phe": "*NC(Cc1ccccc1)C(*)=O", "pro": "*N1CCCC1C(*)=O",
    "ser": "*NC(CO)C(*)=O", "thr": "*NC(C(C)O)C(*)=O", "trp": "*NC(Cc1c[nH]c2ccccc12)C(*)=O",
    "tyr": "*NC(Cc1ccc(O)cc1)C(*)=O", "val": "*NC(C(C)C)C(*)=O",
}
TERMINATE = {"co2h": "*C(=O)O", "co2minus": "*C(=O)[O-]", "nh2": "*N", "nh3plus": "*[NH3+]"}


def font(size, bold=False):
    return ImageFont.truetype(FONT_BOLD if bold else FONT, size)


# Resource names kept, files stored under plainer names (the qrc gives the resource name as an alias).
STORED_AS = {"irspectra.png": "ir_curves.png", "spectrum_32.png": "curve_plot_32.png"}


def save(img, rel):
    path = os.path.join(OUT, STORED_AS.get(rel, rel))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, optimize=False)


def size_of(name):
    tail = name.rsplit("_", 1)[-1]
    return int(tail) if tail.isdigit() else 32


def centred_text(draw, box, text, fnt, fill):
    l, t, r, b = draw.textbbox((0, 0), text, font=fnt)
    x = box[0] + (box[2] - box[0] - (r - l)) / 2 - l
    y = box[1] + (box[3] - box[1] - (b - t)) / 2 - t
    draw.text((x, y), text, font=fnt, fill=fill)


def check_icon(n, on, focus):
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    edge = (20, 90, 170, 255) if focus else (90, 90, 90, 255)
    d.rectangle([1, 1, n - 2, n - 2], fill=(255, 255, 255, 255), outline=edge, width=max(1, n // 14))
    if on:
        w = max(2, n // 7)
        d.line([(n * 0.22, n * 0.52), (n * 0.42, n * 0.74), (n * 0.8, n * 0.26)], fill=(20, 140, 40, 255), width=w)
    return img


def glyph_icon(name, n):
    """A rounded tile with a short label: the tool and status icons."""
    base = name.rsplit("_", 1)[0] if name.rsplit("_", 1)[-1].isdigit() else name
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    off = base.endswith("_off") or "disabled" in base or "missing" in base
    hue = sum(ord(c) for c in base) % 6
    palette = [(38, 138, 78), (47, 155, 204), (205, 150, 40), (150, 70, 160), (200, 70, 60), (60, 90, 170)]
    colour = (150, 150, 150) if off else palette[hue]
    d.rounded_rectangle([0, 0, n - 1, n - 1], radius=max(2, n // 6), fill=colour + (255,),
                        outline=(40, 40, 40, 255))
    words = [w for w in base.replace("_on", "").replace("_off", "").split("_") if w]
    label = "".join(w[0] for w in words[:2]).upper() if len(words) > 1 else base[:2].capitalize()
    if n >= 14:
        centred_text(d, (0, 0, n, n), label, font(max(6, int(n * 0.42)), True), (255, 255, 255, 255))
    return img


def arrow_icon(name, n):
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = (40, 40, 40, 255)
    m = n / 2
    shapes = {"up": [(m, 2), (n - 3, n - 4), (3, n - 4)], "down": [(3, 4), (n - 3, 4), (m, n - 2)],
              "left_step": [(2, m), (n - 4, 3), (n - 4, n - 3)], "right_step": [(n - 2, m), (4, 3), (4, n - 3)],
              "animate_play": [(4, 2), (n - 2, m), (4, n - 2)]}
    key = name.rsplit("_", 1)[0]
    if key in shapes:
        d.polygon(shapes[key], fill=c)
    elif key == "animate_pause":
        d.rectangle([3, 2, 6, n - 3], fill=c), d.rectangle([n - 7, 2, n - 4, n - 3], fill=c)
    elif key in ("close", "stop"):
        d.line([(2, 2), (n - 3, n - 3)], fill=(180, 30, 30, 255), width=2)
        d.line([(2, n - 3), (n - 3, 2)], fill=(180, 30, 30, 255), width=2)
    elif key == "dock":
        d.rectangle([1, 1, n - 2, n - 2], outline=c), d.line([(1, 3), (n - 2, 3)], fill=c)
    elif key.startswith("clip"):
        colour = {"clipblue": (40, 80, 220), "clipgreen": (30, 160, 60), "clipred": (210, 40, 40)}[key]
        d.rectangle([2, 2, n - 3, n - 3], outline=colour + (255,), width=2)
        d.line([(2, n - 3), (n - 3, 2)], fill=colour + (255,), width=2)
    else:
        return glyph_icon(name, n)
    return img


def bond_icon(kind, n=32):
    img = Image.new("RGBA", (n, n), (255, 255, 255, 0))
    d = ImageDraw.Draw(img)
    c = (30, 30, 30, 255)
    count = {"single": 1, "double": 2, "triple": 3, "quadruple": 4, "aromatic": 2, "generic": 1, "six": 6}[kind]
    gap = 4 if count < 5 else 3
    y0 = n / 2 - gap * (count - 1) / 2
    for i in range(count):
        y = y0 + i * gap
        if kind == "aromatic" and i == 1:
            for x in range(4, n - 4, 4):
                d.line([(x, y), (x + 2, y)], fill=c, width=2)
        elif kind == "generic":
            for x in range(4, n - 4, 6):
                d.line([(x, y), (x + 3, y)], fill=c, width=2)
        else:
            d.line([(4, y), (n - 5, y)], fill=c, width=2)
    return img


def hybrid_icon(name, n=32):
    """Ball and stick of the coordination shape; the 'x' forms end in open valences (grey tips)."""
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    base = name.lstrip("x").rstrip("1")
    open_ends = name.startswith("x")
    angles = {"single": [0], "linear": [0, 180], "bent": [210, 330], "trigonal": [90, 210, 330],
              "benttrigonal": [90, 210], "bibenttrigonal": [90], "pyramidal": [250, 290, 20],
              "tetrahedral": [90, 200, 340, 270], "square": [0, 90, 180, 270], "bipyramidal": [90, 270, 0, 210, 330]}
    spokes = angles.get(base, [0])
    if name.endswith("1"):
        spokes = [a + 30 for a in spokes]
    c = n / 2
    r = n * 0.38
    for i, a in enumerate(spokes):
        x, y = c + r * math.cos(math.radians(a)), c - r * math.sin(math.radians(a))
        d.line([(c, c), (x, y)], fill=(40, 40, 40, 255), width=2)
        tip = (170, 170, 170, 255) if open_ends and i == len(spokes) - 1 else (240, 240, 240, 255)
        d.ellipse([x - 3, y - 3, x + 3, y + 3], fill=tip, outline=(40, 40, 40, 255))
    d.ellipse([c - 5, c - 5, c + 5, c + 5], fill=(80, 80, 80, 255), outline=(20, 20, 20, 255))
    return img


def depiction(smiles, n=64, legend=None):
    mol = Chem.MolFromSmiles(smiles)
    rdDepictor.SetPreferCoordGen(True)
    rdDepictor.Compute2DCoords(mol)
    drawer = rdMolDraw2D.MolDraw2DCairo(n, n)
    opts = drawer.drawOptions()
    opts.clearBackground = False
    opts.padding = 0.08
    opts.bondLineWidth = 1
    opts.fixedFontSize = max(8, n // 8)
    opts.dummiesAreAttachments = True
    drawer.DrawMolecule(mol)
    drawer.FinishDrawing()
    return Image.open(io.BytesIO(drawer.GetDrawingText())).convert("RGBA")


def banner(w, h, title, subtitle):
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        colour = tuple(int(a + (b - a) * t) for a, b in zip((38, 138, 78), (47, 155, 204)))
        d.line([(0, y), (w, y)], fill=colour + (255,))
    mol = depiction("CC(=O)Nc1ccc(O)cc1", h - 8)
    img.alpha_composite(mol, (6, 4))
    room = w - h - 16

    def fitted(text, size, bold):
        while size > 6 and d.textlength(text, font=font(size, bold)) > room:
            size -= 1
        return font(size, bold)

    d.text((h + 8, h * 0.18), title, font=fitted(title, int(h * 0.34), True), fill=(255, 255, 255, 255))
    d.text((h + 10, h * 0.62), subtitle, font=fitted(subtitle, int(h * 0.16), False), fill=(240, 250, 240, 255))
    return img


def logo():
    title = font(32, True)
    width = 64 + int(ImageDraw.Draw(Image.new("RGBA", (1, 1))).textlength("QuorvelModel", font=title)) + 6
    img = Image.new("RGBA", (width, 64), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    img.alpha_composite(depiction("c1ccc2ccccc2c1", 60), (0, 2))
    d.text((64, 6), "QuorvelModel", font=title, fill=(255, 255, 255, 255))
    d.text((67, 44), "molecular model builder", font=font(13), fill=(255, 255, 255, 230))
    return img


def start_background():
    img = depiction("OC(=O)c1ccccc1OC(C)=O", 260)
    alpha = img.getchannel("A").point(lambda a: a * 0.35)
    img.putalpha(alpha)
    return img


def main():
    files = []

    def put(img, rel):
        save(img, rel)
        files.append(rel)

    specials = {
        "08AboutBox": lambda: banner(420, 120, "QuorvelModel", "version 2.0.3"),
        "QuorvelModelAboutBox": lambda: banner(480, 200, "QuorvelModel", "Tessellarion - molecular modelling"),
        "QuorvelModelLogo": logo,
        "StartPage": start_background,
        "Model": lambda: depiction("CCO", 64),
        "csd_structure": lambda: depiction("c1ccncc1", 64),
        "csd_structure_missing": lambda: glyph_icon("csd_structure_missing", 64),
        "blank_32": lambda: Image.new("RGBA", (32, 32), (0, 0, 0, 0)),
    }
    for name in TOP:
        if name in SVG_NAMES:
            continue
        if name in specials:
            img = specials[name]()
        elif name.startswith("check"):
            n = size_of(name)
            img = check_icon(n, "_on" in name, name.startswith("checkFocus"))
        elif size_of(name) < 32 or name.startswith("clip"):
            img = arrow_icon(name, size_of(name))
        else:
            img = glyph_icon(name, size_of(name))
        put(img, name + ".png")
    for b in BONDS:
        put(bond_icon(b), "bonds/%s.png" % b)
    for name, smi in GROUPS.items():
        put(depiction(smi), "groups/%s.png" % name)
    for h in HYBRIDS:
        put(hybrid_icon(h), "hybrids/%s.png" % h)
    for name, smi in LIGANDS.items():
        put(depiction(smi), "ligands/%s.png" % name)
    for name, smi in NUCLEOTIDES.items():
        put(depiction(smi), "nucleotides/%s.png" % name)
    for name, smi in PEPTIDES.items():
        put(depiction(smi), "peptides/%s.png" % name)
    for name, smi in TERMINATE.items():
        put(depiction(smi), "peptides/terminate/%s.png" % name)
    for name, smi in RINGS.items():
        put(depiction(smi), "rings/%s.png" % name)
    make_model_icons.main()
    files += [rel for rel, _ in make_model_icons.files()]
    # 277 pictures less the 18 actions' and 75 atom types' PNGs, plus their 18 and 25 SVGs.
    if len(files) != 277 - 18 - 75 + 18 + 25:
        sys.exit("expected 227 images, listed %d" % len(files))
    with open(os.path.join(ROOT, "images.qrc"), "w") as qrc:
        qrc.write("<RCC>\n  <qresource prefix=\"/\">\n")
        for rel in files:
            if rel in STORED_AS:
                qrc.write("    <file alias=\"images/%s\" compress-algo=\"none\">images/%s</file>\n"
                          % (rel, STORED_AS[rel]))
            else:
                qrc.write("    <file compress-algo=\"none\">images/%s</file>\n" % rel)
        qrc.write("  </qresource>\n</RCC>\n")
    print("wrote %d images" % len(files))


if __name__ == "__main__":
    main()
