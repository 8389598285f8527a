#!/usr/bin/env python3
"""Writes the bundled sample content of data/: meshes in every format the
importer reads, scene files, the splash image and the camera file.

Python 3 standard library only. The output is deterministic, so running the
script again reproduces the committed files byte for byte.

    scripts/generate-meshes.py [--root DIR] [--no-benchmark]
    scripts/generate-meshes.py --research FOLDER

Everything is written under DIR/data (DIR defaults to the repository root).
--no-benchmark skips the ~100 000-triangle benchmark mesh (about 2 MB).
--research writes only two glTF 2.0 binary scenes for research-scale work
into FOLDER: a court of Sponza's order (about 300 000 triangles, 20
materials, alpha-masked foliage planes) and one of about 3 million.

The workbench normalises every mesh into a unit box centred at the origin, so
each mesh file is a whole, self-contained model; models that must not move
between animation frames keep the same bounding box in every frame.
"""

import argparse
import json
import math
import os
import random
import struct
import zlib
from array import array

# ---------------------------------------------------------------------------
# Geometry building


class Model:
    """Triangles over shared vertices, each face tagged with a material."""

    def __init__(self):
        self.positions = []
        self.uvs = []
        self.faces = []          # (i, j, k) counter-clockwise seen from outside
        self.materials = []      # material name per face
        self.material = "default"

    def vertex(self, p, uv=(0.0, 0.0)):
        self.positions.append(tuple(float(c) for c in p))
        self.uvs.append(tuple(float(c) for c in uv))
        return len(self.positions) - 1

    def triangle(self, a, b, c):
        self.faces.append((a, b, c))
        self.materials.append(self.material)

    def quad(self, a, b, c, d):
        self.triangle(a, b, c)
        self.triangle(a, c, d)

    def append(self, other):
        base = len(self.positions)
        self.positions += other.positions
        self.uvs += other.uvs
        self.faces += [(a + base, b + base, c + base) for a, b, c in other.faces]
        self.materials += other.materials

    def transformed(self, fn):
        m = Model()
        m.positions = [fn(p) for p in self.positions]
        m.uvs = list(self.uvs)
        m.faces = list(self.faces)
        m.materials = list(self.materials)
        return m

    def triangle_count(self):
        return len(self.faces)


def translate(t):
    return lambda p: (p[0] + t[0], p[1] + t[1], p[2] + t[2])


def rotate_y(angle):
    c, s = math.cos(angle), math.sin(angle)
    return lambda p: (c * p[0] + s * p[2], p[1], -s * p[0] + c * p[2])


def compose(*fns):
    def apply(p):
        for fn in fns:
            p = fn(p)
        return p
    return apply


def box(material, lo, hi, uv_scale=None):
    """Axis-aligned box with its own vertices per side (flat, sharp edges)."""
    m = Model()
    m.material = material
    x0, y0, z0 = lo
    x1, y1, z1 = hi
    sides = [
        ((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)),  # +z
        ((x1, y0, z0), (x0, y0, z0), (x0, y1, z0), (x1, y1, z0)),  # -z
        ((x1, y0, z1), (x1, y0, z0), (x1, y1, z0), (x1, y1, z1)),  # +x
        ((x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0)),  # -x
        ((x0, y1, z1), (x1, y1, z1), (x1, y1, z0), (x0, y1, z0)),  # +y
        ((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)),  # -y
    ]
    for corners in sides:
        ids = []
        for corner, uv in zip(corners, ((0, 0), (1, 0), (1, 1), (0, 1))):
            if uv_scale is not None:
                uv = uv_scale(corner)
            ids.append(m.vertex(corner, uv))
        m.quad(*ids)
    return m


def cylinder(material, radius, y0, y1, segments, center=(0.0, 0.0), caps=True):
    """Upright cylinder; the side shares vertices so it shades smoothly."""
    m = Model()
    m.material = material
    cx, cz = center
    bottom, top = [], []
    for i in range(segments):
        a = 2.0 * math.pi * i / segments
        x, z = cx + radius * math.cos(a), cz - radius * math.sin(a)
        bottom.append(m.vertex((x, y0, z), (i / segments, 0.0)))
        top.append(m.vertex((x, y1, z), (i / segments, 1.0)))
    for i in range(segments):
        j = (i + 1) % segments
        m.quad(bottom[i], bottom[j], top[j], top[i])
    if caps:
        for y, ring, up in ((y1, top, True), (y0, bottom, False)):
            c = m.vertex((cx, y, cz))
            # Caps get their own rim so they do not smooth into the side.
            rim = [m.vertex(m.positions[v]) for v in ring]
            for i in range(segments):
                j = (i + 1) % segments
                if up:
                    m.triangle(c, rim[i], rim[j])
                else:
                    m.triangle(c, rim[j], rim[i])
    return m


def sphere(material, radius, center, slices, stacks, displace=None):
    """UV sphere with shared vertices; displace(direction) scales the radius."""
    m = Model()
    m.material = material
    cx, cy, cz = center
    rows = []
    for j in range(1, stacks):
        theta = math.pi * j / stacks
        row = []
        for i in range(slices):
            phi = 2.0 * math.pi * i / slices
            d = (math.sin(theta) * math.cos(phi), math.cos(theta), -math.sin(theta) * math.sin(phi))
            r = radius * (displace(d) if displace else 1.0)
            row.append(m.vertex((cx + r * d[0], cy + r * d[1], cz + r * d[2]), (i / slices, 1.0 - j / stacks)))
        rows.append(row)
    rt = radius * (displace((0.0, 1.0, 0.0)) if displace else 1.0)
    rb = radius * (displace((0.0, -1.0, 0.0)) if displace else 1.0)
    north = m.vertex((cx, cy + rt, cz), (0.5, 1.0))
    south = m.vertex((cx, cy - rb, cz), (0.5, 0.0))
    for i in range(slices):
        k = (i + 1) % slices
        m.triangle(north, rows[0][i], rows[0][k])
        m.triangle(south, rows[-1][k], rows[-1][i])
    for j in range(len(rows) - 1):
        for i in range(slices):
            k = (i + 1) % slices
            m.quad(rows[j][i], rows[j + 1][i], rows[j + 1][k], rows[j][k])
    return m


def torus(material, major, minor, center, segments, sides):
    m = Model()
    m.material = material
    cx, cy, cz = center
    ring = []
    for i in range(segments):
        u = 2.0 * math.pi * i / segments
        row = []
        for j in range(sides):
            v = 2.0 * math.pi * j / sides
            r = major + minor * math.cos(v)
            row.append(m.vertex((cx + r * math.cos(u), cy + minor * math.sin(v), cz - r * math.sin(u))))
        ring.append(row)
    for i in range(segments):
        k = (i + 1) % segments
        for j in range(sides):
            l = (j + 1) % sides
            m.quad(ring[i][j], ring[k][j], ring[k][l], ring[i][l])
    return m


def tube(material, curve, samples, sides, radius):
    """Closed tube of the given radius around a closed curve t -> point, t in [0, 1)."""
    m = Model()
    m.material = material
    points = [curve(i / samples) for i in range(samples)]
    rings = []
    normal_prev = None
    for i in range(samples):
        p = points[i]
        tangent = normalize(sub(points[(i + 1) % samples], points[i - 1]))
        if normal_prev is None:
            normal_prev = normalize(cross(tangent, (0.0, 1.0, 0.3)))
        # Parallel transport keeps the frame from twisting along the curve.
        n = normalize(sub(normal_prev, scale(tangent, dot(normal_prev, tangent))))
        b = cross(tangent, n)
        normal_prev = n
        ring = []
        for j in range(sides):
            a = 2.0 * math.pi * j / sides
            offset = add(scale(n, radius * math.cos(a)), scale(b, radius * math.sin(a)))
            ring.append(m.vertex(add(p, offset)))
        rings.append(ring)
    # The transported frame does not close up exactly: join the last ring to
    # the first at the side that lines up best.
    last, first = rings[-1], rings[0]
    shift = min(range(sides), key=lambda s: length(sub(m.positions[last[0]], m.positions[first[s]])))
    for i in range(samples):
        k = (i + 1) % samples
        for j in range(sides):
            l = (j + 1) % sides
            if k == 0:
                a, b = first[(j + shift) % sides], first[(l + shift) % sides]
            else:
                a, b = rings[k][j], rings[k][l]
            m.quad(rings[i][j], rings[i][l], b, a)
    return m


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def length(a):
    return math.sqrt(dot(a, a))


def normalize(a):
    l = length(a)
    return (a[0] / l, a[1] / l, a[2] / l)


def face_normal(model, face):
    a, b, c = (model.positions[i] for i in face)
    n = cross(sub(b, a), sub(c, a))
    l = length(n)
    return (0.0, 0.0, 0.0) if l == 0.0 else scale(n, 1.0 / l)


# ---------------------------------------------------------------------------
# File writers


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_text(path, text):
    write_bytes(path, text.encode("ascii"))


def fmt(x):
    """Short, stable decimal form of a coordinate."""
    s = "%.5f" % x
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def png_bytes(width, height, pixels, channels):
    """PNG bytes of width*height pixels of 3 (RGB) or 4 (RGBA) bytes, rows from the top."""
    raw = bytearray()
    stride = width * channels
    for y in range(height):
        raw.append(0)
        raw += pixels[y * stride:(y + 1) * stride]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if channels == 4 else 2
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    return png


def write_png(path, width, height, rgb):
    """rgb: bytes of width*height*3, rows from the top."""
    write_bytes(path, png_bytes(width, height, rgb, 3))


def write_obj(path, model, materials, mtl_name):
    """OBJ with an MTL file; materials: name -> (kd, texture file or None)."""
    lines = ["# Generated by scripts/generate-meshes.py", "mtllib " + mtl_name]
    lines += ["v %s %s %s" % tuple(fmt(c) for c in p) for p in model.positions]
    lines += ["vt %s %s" % tuple(fmt(c) for c in uv) for uv in model.uvs]
    current = None
    for face, material in zip(model.faces, model.materials):
        if material != current:
            lines.append("usemtl " + material)
            current = material
        lines.append("f " + " ".join("%d/%d" % (i + 1, i + 1) for i in face))
    write_text(path, "\n".join(lines) + "\n")

    mtl = ["# Generated by scripts/generate-meshes.py"]
    for name in sorted(materials):
        kd, texture = materials[name]
        mtl += ["newmtl " + name, "Ka 0.1 0.1 0.1", "Kd %s %s %s" % tuple(fmt(c) for c in kd),
                "Ks 0 0 0", "Ns 10", "d 1", "illum 1"]
        if texture:
            mtl.append("map_Kd " + texture)
        mtl.append("")
    write_text(os.path.join(os.path.dirname(path), mtl_name), "\n".join(mtl))


def write_ply(path, model, colors=None):
    """Binary little-endian PLY; colors: material name -> (r, g, b) bytes per face."""
    header = ["ply", "format binary_little_endian 1.0", "comment Generated by scripts/generate-meshes.py",
              "element vertex %d" % len(model.positions),
              "property float x", "property float y", "property float z",
              "element face %d" % len(model.faces),
              "property list uchar int vertex_indices"]
    if colors:
        header += ["property uchar red", "property uchar green", "property uchar blue"]
    header.append("end_header")
    data = bytearray(("\n".join(header) + "\n").encode("ascii"))
    for p in model.positions:
        data += struct.pack("<3f", *p)
    for face, material in zip(model.faces, model.materials):
        data += struct.pack("<B3i", 3, *face)
        if colors:
            data += struct.pack("<3B", *colors[material])
    write_bytes(path, bytes(data))


def write_off(path, model, colors=None):
    """colors: material name -> (r, g, b) bytes, written after each face's corners."""
    # OpenMesh refuses OFF files with a comment before the header, so none.
    lines = ["OFF", "%d %d 0" % (len(model.positions), len(model.faces))]
    lines += ["%s %s %s" % tuple(fmt(c) for c in p) for p in model.positions]
    if colors:
        lines += ["3 %d %d %d" % face + " %d %d %d" % colors[material]
                  for face, material in zip(model.faces, model.materials)]
    else:
        lines += ["3 %d %d %d" % face for face in model.faces]
    write_text(path, "\n".join(lines) + "\n")


def write_stl(path, model):
    data = bytearray(b"Generated by scripts/generate-meshes.py".ljust(80, b" "))
    data += struct.pack("<I", len(model.faces))
    for face in model.faces:
        data += struct.pack("<3f", *face_normal(model, face))
        for i in face:
            data += struct.pack("<3f", *model.positions[i])
        data += struct.pack("<H", 0)
    write_bytes(path, bytes(data))


def write_xml_mesh(path, model, material):
    """One sub-mesh with flat normals: every triangle gets its own three vertices."""
    positions, normals, uvs = [], [], []
    for face in model.faces:
        n = face_normal(model, face)
        for i in face:
            positions.append(model.positions[i])
            normals.append(n)
            uvs.append(model.uvs[i])
    count = len(positions)
    out = ['<?xml version="1.0"?>',
           "<!-- Generated by scripts/generate-meshes.py -->",
           "<mesh>",
           "  <submeshes>",
           '    <submesh material="%s" usesharedvertices="false" use32bitindexes="false" '
           'operationtype="triangle_list">' % material,
           '      <faces count="%d">' % len(model.faces)]
    out += ['        <face v1="%d" v2="%d" v3="%d"/>' % (3 * k, 3 * k + 1, 3 * k + 2) for k in range(len(model.faces))]
    out += ["      </faces>", '      <geometry vertexcount="%d">' % count,
            '        <vertexbuffer positions="true">']
    out += ['          <vertex><position x="%s" y="%s" z="%s"/></vertex>' % tuple(fmt(c) for c in p) for p in positions]
    out += ["        </vertexbuffer>", '        <vertexbuffer normals="true">']
    out += ['          <vertex><normal x="%s" y="%s" z="%s"/></vertex>' % tuple(fmt(c) for c in n) for n in normals]
    out += ["        </vertexbuffer>", '        <vertexbuffer texture_coord_dimensions_0="2" texture_coords="1">']
    out += ['          <vertex><texcoord u="%s" v="%s"/></vertex>' % tuple(fmt(c) for c in uv) for uv in uvs]
    out += ["        </vertexbuffer>", "      </geometry>", "    </submesh>", "  </submeshes>", "</mesh>"]
    write_text(path, "\n".join(out) + "\n")


def write_scene(path, scene_name, entities, comment):
    out = ['<?xml version="1.0"?>', "<!-- %s -->" % comment, "<Kavren>", '  <scene name="%s">' % scene_name]
    out += ['    <entity name="%s" mesh="%s" gpuprogram="drawmesh"/>' % e for e in entities]
    out += ["  </scene>", "</Kavren>"]
    write_text(path, "\n".join(out) + "\n")


# ---------------------------------------------------------------------------
# The models


def courtyard():
    """The first scene: a tiled court with walls, columns, crates and a ball.

    Contact points, inner corners and the gaps between columns give every
    ambient-occlusion technique something to darken."""
    m = Model()
    half = 3.0
    # Floor slab; its top is textured with the tile picture, which covers the
    # whole floor once (the workbench clamps texture coordinates).
    floor_uv = lambda c: ((c[0] + half) / (2 * half), (c[2] + half) / (2 * half))
    m.append(box("tiles", (-half, -0.2, -half), (half, 0.0, half), uv_scale=floor_uv))
    # An L of walls at the back and on the left.
    m.append(box("wall", (-half, 0.0, -half), (half, 2.0, -half + 0.3)))
    m.append(box("wall", (-half, 0.0, -half + 0.3), (-half + 0.3, 2.0, 0.5)))
    # A ledge along the back wall, with three steps up to it.
    m.append(box("stone", (-0.9, 0.0, -half + 0.3), (1.6, 0.45, -2.1)))
    for i in range(3):
        z0 = -2.1 + 0.2 * (2 - i)
        m.append(box("stone", (-0.6, 0.0, z0), (0.4, 0.15 * (i + 1), z0 + 0.2)))
    # A colonnade on the right carrying a beam.
    for z in (-2.0, -0.8, 0.4, 1.6):
        m.append(box("stone", (1.85, 0.0, z - 0.35), (2.55, 0.2, z + 0.35)))
        m.append(cylinder("marble", 0.22, 0.2, 1.85, 24, center=(2.2, z)))
        m.append(box("stone", (1.9, 1.85, z - 0.3), (2.5, 2.0, z + 0.3)))
    m.append(box("stone", (1.85, 2.0, -2.5), (2.55, 2.25, 2.1)))
    # Crates in the back-left corner.
    m.append(box("crate", (-2.7, 0.0, -2.7), (-1.7, 1.0, -1.7)))
    m.append(box("crate", (-1.7, 0.0, -2.7), (-1.0, 0.7, -2.0)))
    small = box("crate", (-0.3, 0.0, -0.3), (0.3, 0.6, 0.3))
    m.append(small.transformed(compose(rotate_y(0.35), translate((-2.2, 1.0, -2.2)))))
    # A ball resting on the floor and a ring lying beside it.
    m.append(sphere("red", 0.5, (-0.3, 0.5, 0.6), 32, 16))
    m.append(torus("blue", 0.45, 0.12, (0.9, 0.12, 1.4), 32, 12))
    materials = {
        "tiles": ((1.0, 1.0, 1.0), "courtyard_tiles.png"),
        "wall": ((0.86, 0.80, 0.70), None),
        "stone": ((0.75, 0.73, 0.70), None),
        "marble": ((0.93, 0.92, 0.90), None),
        "crate": ((0.62, 0.45, 0.28), None),
        "red": ((0.80, 0.18, 0.14), None),
        "blue": ((0.20, 0.35, 0.80), None),
    }
    return m, materials


def tile_texture(size=256, tiles=8):
    rng = random.Random(7)
    shades = [[0.80 + 0.12 * rng.random() for _ in range(tiles)] for _ in range(tiles)]
    cell = size // tiles
    rgb = bytearray()
    for y in range(size):
        for x in range(size):
            tx, ty = x // cell, y // cell
            gx, gy = x % cell, y % cell
            if gx < 2 or gy < 2:
                r, g, b = 0.45, 0.42, 0.38
            else:
                s = shades[ty][tx]
                r, g, b = s, s * 0.93, s * 0.82
            rgb += bytes((int(r * 255), int(g * 255), int(b * 255)))
    return size, size, bytes(rgb)


def torus_knot(samples=256, sides=16):
    """A (2, 3) torus knot: the tube passes close to itself three times."""
    def curve(t):
        a = 2.0 * math.pi * t
        r = 2.0 + math.cos(3.0 * a)
        return (r * math.cos(2.0 * a), -math.sin(3.0 * a), r * math.sin(2.0 * a))
    return tube("knot", curve, samples, sides, 0.45)


def spiral_staircase():
    """Steps winding around a column: every step shades the one below it."""
    m = Model()
    m.append(cylinder("stone", 0.3, 0.0, 3.4, 24))
    m.append(box("stone", (-1.6, -0.15, -1.6), (1.6, 0.0, 1.6)))
    steps = 16
    for i in range(steps):
        step = box("stone", (0.2, 0.0, -0.22), (1.4, 0.12, 0.22))
        m.append(step.transformed(compose(rotate_y(2.0 * math.pi * i / 12.0), translate((0.0, 0.2 * i + 0.08, 0.0)))))
    return m


def menger_sponge(level=2):
    """Menger sponge built from unit cells; faces between filled cells are left out."""
    n = 3 ** level

    def filled(x, y, z):
        if not (0 <= x < n and 0 <= y < n and 0 <= z < n):
            return False
        while x or y or z:
            if (x % 3 == 1) + (y % 3 == 1) + (z % 3 == 1) >= 2:
                return False
            x, y, z = x // 3, y // 3, z // 3
        return True

    m = Model()
    m.material = "sponge"
    directions = [((1, 0, 0), ((1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1))),
                  ((-1, 0, 0), ((0, 0, 0), (0, 0, 1), (0, 1, 1), (0, 1, 0))),
                  ((0, 1, 0), ((0, 1, 0), (0, 1, 1), (1, 1, 1), (1, 1, 0))),
                  ((0, -1, 0), ((0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1))),
                  ((0, 0, 1), ((0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1))),
                  ((0, 0, -1), ((0, 0, 0), (0, 1, 0), (1, 1, 0), (1, 0, 0)))]
    for x in range(n):
        for y in range(n):
            for z in range(n):
                if not filled(x, y, z):
                    continue
                for d, corners in directions:
                    if filled(x + d[0], y + d[1], z + d[2]):
                        continue
                    ids = [m.vertex((x + c[0], y + c[1], z + c[2])) for c in corners]
                    m.quad(*ids)
    return m


def ziggurat():
    """A stepped pyramid, small enough to read as an XML mesh."""
    m = Model()
    tiers = 5
    for i in range(tiers):
        h = 2.0 - 0.35 * i
        y0, y1 = 0.4 * i, 0.4 * (i + 1)
        uv = lambda c: ((c[0] + 2.0) / 4.0, (c[2] + c[1] + 2.0) / 6.0)
        tier = box("ziggurat", (-h, y0, -h), (h, y1, h), uv_scale=uv)
        # Drop the bottom side of upper tiers: it is hidden inside the tier below.
        if i > 0:
            tier.faces = tier.faces[:10]
            tier.materials = tier.materials[:10]
        m.append(tier)
    m.append(box("ziggurat", (-0.3, 2.0, -0.3), (0.3, 2.5, 0.3)))
    return m


def bouncing_ball_frame(frame, frames):
    """Floor, four posts and a ball circling and bouncing between them.

    The posts fix the bounding box, so the normalisation into the unit box is
    the same in every frame and only the ball moves."""
    m = Model()
    m.append(box("floor", (-2.0, -0.1, -2.0), (2.0, 0.0, 2.0)))
    for x in (-1.75, 1.75):
        for z in (-1.75, 1.75):
            m.append(box("post", (x - 0.15, 0.0, z - 0.15), (x + 0.15, 1.6, z + 0.15)))
    t = frame / frames
    angle = 2.0 * math.pi * t
    height = abs(math.sin(2.0 * math.pi * t)) * 0.7
    radius = 0.35
    m.append(sphere("ball", radius, (0.8 * math.cos(angle), radius + height, -0.8 * math.sin(angle)), 24, 12))
    return m


def asteroid():
    """About 100 000 triangles of ridged rock: many small crevices to darken."""
    rng = random.Random(11)
    bumps = [(normalize((rng.gauss(0, 1), rng.gauss(0, 1), rng.gauss(0, 1))), 0.08 + 0.25 * rng.random(),
              0.03 + 0.08 * rng.random()) for _ in range(60)]

    def displace(d):
        r = 1.0
        for centre, width, depth in bumps:
            c = dot(d, centre)
            # Craters: a dip with a raised rim.
            x = (1.0 - c) / (width * width)
            if x < 4.0:
                r += depth * (0.6 * math.exp(-(x - 1.0) ** 2 * 3.0) - math.exp(-x * 2.0))
        r += 0.025 * math.sin(17.0 * d[0] + 3.0 * d[1]) * math.sin(13.0 * d[2] - 5.0 * d[0])
        return r

    return sphere("rock", 1.0, (0.0, 0.0, 0.0), 226, 222, displace=displace)


# ---------------------------------------------------------------------------
# Splash image and camera file

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    " ": ["00000"] * 7,
}


def splash():
    """A ball on a floor with a soft contact shadow, and the name."""
    w, h = 480, 240
    pixels = [[(0.0, 0.0, 0.0)] * w for _ in range(h)]
    cx, cy, r = 380.0, 120.0, 52.0
    floor_y = cy + r
    for y in range(h):
        for x in range(w):
            # Background: a floor below a horizon, darkened near the ball's contact point.
            if y < floor_y - 40:
                base = 0.16 + 0.10 * y / h
                c = (base, base, base * 1.15)
            else:
                dx, dy = (x - cx) / (2.2 * r), (y - floor_y) / (0.5 * r)
                occlusion = 0.75 * math.exp(-(dx * dx + dy * dy))
                v = (0.78 - 0.2 * (h - y) / h) * (1.0 - occlusion)
                c = (v, v * 0.95, v * 0.88)
            dx, dy = x - cx, y - cy
            if dx * dx + dy * dy < r * r:
                nz = math.sqrt(max(0.0, 1.0 - (dx * dx + dy * dy) / (r * r)))
                nx, ny = dx / r, dy / r
                light = max(0.0, -0.4 * nx - 0.5 * ny + 0.77 * nz)
                ambient = 0.35 * (0.5 - 0.5 * ny)  # the lower half faces the floor
                v = ambient + 0.75 * light
                c = (0.85 * v, 0.25 * v, 0.2 * v)
            pixels[y][x] = c

    def text(s, x0, y0, size, colour):
        x = x0
        for ch in s:
            glyph = FONT[ch]
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        for yy in range(y0 + gy * size, y0 + (gy + 1) * size):
                            for xx in range(x + gx * size, x + (gx + 1) * size):
                                pixels[yy][xx] = colour
            x += 6 * size

    text("KAVREN", 30, 50, 8, (0.95, 0.95, 0.95))
    text("SCREEN-SPACE", 30, 140, 3, (0.55, 0.32, 0.18))
    text("RENDERING WORKBENCH", 30, 172, 2, (0.30, 0.30, 0.36))
    rgb = bytearray()
    for row in pixels:
        for c in row:
            rgb += bytes(max(0, min(255, int(v * 255 + 0.5))) for v in c)
    return w, h, bytes(rgb)


def quaternion_look_at(eye, target):
    """Camera orientation (x, y, z, w) for a camera at eye looking at target,
    y up; the camera looks down its own -z axis."""
    back = normalize(sub(eye, target))
    right = normalize(cross((0.0, 1.0, 0.0), back))
    up = cross(back, right)
    # Columns of the rotation are the camera axes in world coordinates.
    m00, m01, m02 = right[0], up[0], back[0]
    m10, m11, m12 = right[1], up[1], back[1]
    m20, m21, m22 = right[2], up[2], back[2]
    trace = m00 + m11 + m22
    if trace > 0.0:
        s = 0.5 / math.sqrt(trace + 1.0)
        return ((m21 - m12) * s, (m02 - m20) * s, (m10 - m01) * s, 0.25 / s)
    if m00 > m11 and m00 > m22:
        s = 2.0 * math.sqrt(1.0 + m00 - m11 - m22)
        return (0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s)
    if m11 > m22:
        s = 2.0 * math.sqrt(1.0 + m11 - m00 - m22)
        return ((m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s)
    s = 2.0 * math.sqrt(1.0 + m22 - m00 - m11)
    return ((m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s)


# The camera file frames the courtyard (normalised to a unit box) from the
# front right, a little above; the workbench's own start is (0, 0, 5).
CAMERA_EYE = (0.62, 0.62, 1.02)
CAMERA_TARGET = (0.0, -0.06, 0.0)
CAMERA_FIELD_OF_VIEW = 0.79  # radians, as the camera dock rounds it


def camera_ini():
    q = quaternion_look_at(CAMERA_EYE, CAMERA_TARGET)
    values = [("x", CAMERA_EYE[0]), ("y", CAMERA_EYE[1]), ("z", CAMERA_EYE[2]),
              ("w", q[0]), ("i", q[1]), ("j", q[2]), ("k", q[3]), ("fieldView", CAMERA_FIELD_OF_VIEW)]
    # QSettings INI: keys of the general section; w i j k hold q[0..3], k the scalar part.
    return "[General]\n" + "".join("%s=%s\n" % (k, "%.5f" % v) for k, v in values)


# ---------------------------------------------------------------------------


# ---------------------------------------------------------------------------
# Research-scale scenes: glTF 2.0 binary files of Sponza's order and beyond


def leaf_texture(size=64):
    """A leaf's outline (an ellipse with notches) in green, transparent around it."""
    rgba = bytearray()
    for y in range(size):
        for x in range(size):
            u = (x + 0.5) / size * 2.0 - 1.0
            v = (y + 0.5) / size * 2.0 - 1.0
            angle = math.atan2(v, u)
            edge = 0.85 - 0.12 * abs(math.sin(4.0 * angle))
            inside = (u / 0.6) ** 2 + v * v < edge * edge
            shade = int(120 + 80 * (1.0 - abs(u)))
            rgba += bytes((40, shade, 30, 255 if inside else 0))
    return png_bytes(size, size, rgba, 4)


class Primitives:
    """Per-material vertex and index arrays, written as they are built."""

    def __init__(self):
        self.parts = {}

    def part(self, material):
        if material not in self.parts:
            self.parts[material] = (array("f"), array("f"), array("I"))
        return self.parts[material]

    def grid(self, material, origin, du, dv, nu, nv, uv_repeat=1.0):
        """A plane from origin along du and dv, split into nu x nv quads."""
        positions, uvs, indices = self.part(material)
        first = len(positions) // 3
        for j in range(nv + 1):
            for i in range(nu + 1):
                a, b = i / nu, j / nv
                positions.extend((origin[0] + du[0] * a + dv[0] * b, origin[1] + du[1] * a + dv[1] * b,
                                  origin[2] + du[2] * a + dv[2] * b))
                uvs.extend((a * uv_repeat, b * uv_repeat))
        row = nu + 1
        for j in range(nv):
            for i in range(nu):
                k = first + j * row + i
                indices.extend((k, k + 1, k + row + 1, k, k + row + 1, k + row))

    def column(self, material, centre, radius, height, segments, rings):
        positions, uvs, indices = self.part(material)
        first = len(positions) // 3
        for j in range(rings + 1):
            y = height * j / rings
            # A slight entasis, so neighbouring faces are not all parallel.
            r = radius * (1.0 - 0.15 * (j / rings) ** 2)
            for i in range(segments + 1):
                a = 2.0 * math.pi * i / segments
                positions.extend((centre[0] + r * math.cos(a), y, centre[1] - r * math.sin(a)))
                uvs.extend((i / segments, j / rings))
        row = segments + 1
        for j in range(rings):
            for i in range(segments):
                k = first + j * row + i
                indices.extend((k, k + 1, k + row + 1, k, k + row + 1, k + row))

    def quad(self, material, centre, half, angle):
        positions, uvs, indices = self.part(material)
        first = len(positions) // 3
        c, s = math.cos(angle) * half, math.sin(angle) * half
        for (du, dv) in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            positions.extend((centre[0] + du * c, centre[1] + dv * half, centre[2] + du * s))
            uvs.extend(((du + 1) * 0.5, (dv + 1) * 0.5))
        indices.extend((first, first + 1, first + 2, first, first + 2, first + 3))


RESEARCH_COLUMN_COLOURS = [(0.80, 0.74, 0.62), (0.70, 0.66, 0.60), (0.62, 0.55, 0.48), (0.75, 0.70, 0.68),
                           (0.55, 0.50, 0.45), (0.82, 0.78, 0.70), (0.66, 0.60, 0.52), (0.58, 0.62, 0.66),
                           (0.72, 0.64, 0.56), (0.60, 0.58, 0.54), (0.78, 0.72, 0.64), (0.68, 0.62, 0.58),
                           (0.52, 0.48, 0.44)]


def atrium(scale):
    """A court of 40 columns between four walls over a floor, with alpha-
    masked foliage planes hanging between the columns: about 300 000
    triangles at scale 1 (20 materials), ten times that at scale sqrt(10)."""
    scene = Primitives()
    floor_n = int(round(100 * scale))
    wall_u, wall_v = int(round(100 * scale)), int(round(60 * scale))
    segments, rings = int(round(32 * scale)), int(round(90 * scale))
    size, height = 20.0, 8.0
    scene.grid("floor", (-size, 0.0, size), (2 * size, 0.0, 0.0), (0.0, 0.0, -2 * size), floor_n, floor_n, 8.0)
    walls = [((-size, 0.0, -size), (2 * size, 0.0, 0.0)), ((size, 0.0, -size), (0.0, 0.0, 2 * size)),
             ((size, 0.0, size), (-2 * size, 0.0, 0.0)), ((-size, 0.0, size), (0.0, 0.0, -2 * size))]
    for w, (origin, along) in enumerate(walls):
        scene.grid("wall%d" % w, origin, along, (0.0, height, 0.0), wall_u, wall_v, 4.0)
    rng = random.Random(7)
    for c in range(40):
        x = -15.0 + 30.0 * (c % 10) / 9.0
        z = -12.0 + 24.0 * (c // 10) / 3.0
        scene.column("column%02d" % (c % len(RESEARCH_COLUMN_COLOURS)), (x, z), 0.45, height, segments, rings)
    for f in range(int(round(2000 * scale * scale))):
        centre = (rng.uniform(-17.0, 17.0), rng.uniform(1.0, 7.0), rng.uniform(-17.0, 17.0))
        scene.quad("leaves%d" % (f % 2), centre, rng.uniform(0.2, 0.6), rng.uniform(0.0, math.pi))
    return scene


def write_glb(path, scene):
    """One mesh and node per material; foliage materials alpha-tested
    (alphaMode MASK) against the leaf texture embedded in the file."""
    binary = bytearray()
    views, accessors, meshes, nodes, materials = [], [], [], [], []

    def view(data, target=None):
        while len(binary) % 4:
            binary.append(0)
        entry = {"buffer": 0, "byteOffset": len(binary), "byteLength": len(data)}
        if target:
            entry["target"] = target
        binary.extend(data)
        views.append(entry)
        return len(views) - 1

    image_view = view(leaf_texture())
    for name in sorted(scene.parts):
        positions, uvs, indices = scene.parts[name]
        lo = [min(positions[k::3]) for k in range(3)]
        hi = [max(positions[k::3]) for k in range(3)]
        count = len(positions) // 3
        accessors.append({"bufferView": view(positions.tobytes(), 34962), "componentType": 5126, "count": count,
                          "type": "VEC3", "min": lo, "max": hi})
        accessors.append({"bufferView": view(uvs.tobytes(), 34962), "componentType": 5126, "count": count,
                          "type": "VEC2"})
        accessors.append({"bufferView": view(indices.tobytes(), 34963), "componentType": 5125,
                          "count": len(indices), "type": "SCALAR"})
        material = {"name": name}
        if name.startswith("leaves"):
            material.update({"alphaMode": "MASK", "alphaCutoff": 0.5, "doubleSided": True,
                             "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}})
        else:
            if name.startswith("column"):
                colour = RESEARCH_COLUMN_COLOURS[int(name[6:])]
            elif name == "floor":
                colour = (0.45, 0.42, 0.40)
            else:
                colour = (0.85, 0.80, 0.72)
            material["pbrMetallicRoughness"] = {"baseColorFactor": list(colour) + [1.0]}
        materials.append(material)
        meshes.append({"name": name, "primitives": [{"attributes": {"POSITION": len(accessors) - 3,
                                                                    "TEXCOORD_0": len(accessors) - 2},
                                                     "indices": len(accessors) - 1,
                                                     "material": len(materials) - 1}]})
        nodes.append({"name": name, "mesh": len(meshes) - 1})
    while len(binary) % 4:
        binary.append(0)
    document = {"asset": {"version": "2.0", "generator": "Kavren scripts/generate-meshes.py"},
                "scene": 0, "scenes": [{"nodes": list(range(len(nodes)))}], "nodes": nodes, "meshes": meshes,
                "materials": materials, "images": [{"bufferView": image_view, "mimeType": "image/png"}],
                "samplers": [{}], "textures": [{"source": 0, "sampler": 0}], "accessors": accessors,
                "bufferViews": views, "buffers": [{"byteLength": len(binary)}]}
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    body = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(binary), b"BIN\0") + binary
    write_bytes(path, struct.pack("<4sII", b"glTF", 2, 12 + len(body)) + body)
    return sum(len(p[2]) // 3 for p in scene.parts.values())


def research_scenes(folder):
    report = []
    for name, scale in (("atrium-300k.glb", 1.0), ("atrium-3m.glb", math.sqrt(10.0))):
        report.append((name, write_glb(os.path.join(folder, name), atrium(scale))))
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--no-benchmark", action="store_true")
    parser.add_argument("--research", metavar="FOLDER",
                        help="write only the research-scale glTF scenes into FOLDER")
    args = parser.parse_args()
    if args.research:
        for name, triangles in research_scenes(args.research):
            print("%-40s %7d triangles" % (name, triangles))
        return
    data = os.path.join(os.path.abspath(args.root), "data")
    meshes = os.path.join(data, "meshes")
    scenes = os.path.join(data, "scenes")

    report = []

    model, materials = courtyard()
    write_obj(os.path.join(meshes, "courtyard.obj"), model, materials, "courtyard.mtl")
    write_png(os.path.join(meshes, "courtyard_tiles.png"), *tile_texture())
    report.append(("courtyard.obj", model.triangle_count()))

    knot = torus_knot()
    write_ply(os.path.join(meshes, "knot.ply"), knot, colors={"knot": (214, 170, 60)})
    report.append(("knot.ply", knot.triangle_count()))

    stairs = spiral_staircase()
    # Grey stone: white would saturate the composite's ambient plus direct
    # light and hide the occlusion.
    write_off(os.path.join(meshes, "staircase.off"), stairs, colors={"stone": (168, 162, 150)})
    report.append(("staircase.off", stairs.triangle_count()))

    sponge = menger_sponge()
    write_stl(os.path.join(meshes, "sponge.stl"), sponge)
    report.append(("sponge.stl", sponge.triangle_count()))

    zig = ziggurat()
    write_xml_mesh(os.path.join(meshes, "ziggurat.xml"), zig, "zigguratStone")
    report.append(("ziggurat.xml", zig.triangle_count()))

    frames = 16
    names = []
    for i in range(frames):
        frame = bouncing_ball_frame(i, frames)
        name = "ball_%02d.ply" % i
        write_ply(os.path.join(meshes, "bouncing-ball", name), frame,
                  colors={"floor": (200, 200, 195), "post": (150, 150, 160), "ball": (220, 60, 40)})
        names.append(name)
    # The list's names are relative to the list file's own folder.
    write_text(os.path.join(meshes, "bouncing-ball", "bouncing-ball.anim"), "\n".join(names) + "\n")
    report.append(("bouncing-ball/ (%d frames)" % frames, frame.triangle_count()))

    if not args.no_benchmark:
        rock = asteroid()
        write_ply(os.path.join(meshes, "benchmark", "asteroid.ply"), rock, colors={"rock": (160, 150, 140)})
        report.append(("benchmark/asteroid.ply", rock.triangle_count()))

    # Scene mesh paths are relative to the working directory the workbench runs in.
    scene_list = [
        ("courtyard.xml", "courtyard", [("courtyard", "data/meshes/courtyard.obj")],
         "A court with walls, columns, crates and a ball (OBJ with MTL and a texture)"),
        ("knot.xml", "knot", [("knot", "data/meshes/knot.ply")], "A torus knot (binary PLY)"),
        ("staircase.xml", "staircase", [("staircase", "data/meshes/staircase.off")], "A spiral staircase (OFF)"),
        ("sponge.xml", "sponge", [("sponge", "data/meshes/sponge.stl")], "A Menger sponge (binary STL)"),
        ("ziggurat.xml", "ziggurat", [("ziggurat", "data/meshes/ziggurat.xml")], "A stepped pyramid (XML mesh)"),
        ("bouncing-ball.xml", "bouncing-ball", [("ball", "data/meshes/bouncing-ball/bouncing-ball.anim")],
         "A ball bouncing between four posts: one frame per scene draw, from an animation list"),
        ("benchmark.xml", "benchmark", [("asteroid", "data/meshes/benchmark/asteroid.ply")],
         "About 100 000 triangles of cratered rock, for benchmarks"),
    ]
    for file_name, scene_name, entities, comment in scene_list:
        write_scene(os.path.join(scenes, file_name), scene_name, entities, comment)

    write_png(os.path.join(data, "log", "log.png"), *splash())
    write_png(os.path.join(data, "textures", "white.png"), 1, 1, b"\xff\xff\xff")
    write_text(os.path.join(data, "camera.ini"), camera_ini())

    for name, triangles in report:
        print("%-40s %7d triangles" % (name, triangles))


if __name__ == "__main__":
    main()
