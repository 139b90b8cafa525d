#!/usr/bin/env python3
"""Writes a UDMF PWAD whose one map is a Doom-format map of a WAD laid out
n x n times side by side (nodes still to be built).

    tile_map.py <doom.wad> <MAP> <n> <out.wad>

Each copy gets its own tag range, so that its doors and lifts stay its own;
only the first copy keeps the player and deathmatch starts.
"""
import struct
import sys

LINE_FLAGS = [
    (0x0001, "blocking"),
    (0x0002, "blockmonsters"),
    (0x0004, "twosided"),
    (0x0008, "dontpegtop"),
    (0x0010, "dontpegbottom"),
    (0x0020, "secret"),
    (0x0040, "blocksound"),
    (0x0080, "dontdraw"),
    (0x0100, "mapped"),
]
THING_FLAGS = [(0x0008, "ambush")]
STARTS = {1, 2, 3, 4, 11}


def read_map(path, name):
    data = open(path, "rb").read()
    count, off = struct.unpack_from("<4xii", data, 0)
    lumps = []
    for k in range(count):
        pos, size, raw = struct.unpack_from("<ii8s", data, off + 16 * k)
        lumps.append((raw.rstrip(b"\0").decode("latin-1").upper(), data[pos:pos + size]))
    names = [n for n, _ in lumps]
    start = names.index(name.upper())
    out = {}
    for n, d in lumps[start + 1:start + 11]:
        out.setdefault(n, d)
    return out


def text(raw):
    return raw.rstrip(b"\0").decode("latin-1").upper().replace('"', "")


def main():
    wad, name, n, dest = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    m = read_map(wad, name)
    verts = list(struct.iter_unpack("<hh", m["VERTEXES"]))
    lines = list(struct.iter_unpack("<HHHHHHH", m["LINEDEFS"]))
    sides = list(struct.iter_unpack("<hh8s8s8sH", m["SIDEDEFS"]))
    sectors = list(struct.iter_unpack("<hh8s8sHHH", m["SECTORS"]))
    things = list(struct.iter_unpack("<hhHHH", m["THINGS"]))
    xs = [v[0] for v in verts]
    ys = [v[1] for v in verts]
    step_x = (max(xs) - min(xs) + 320) // 64 * 64
    step_y = (max(ys) - min(ys) + 320) // 64 * 64
    stride = max([l[4] for l in lines] + [s[6] for s in sectors] + [0]) + 1
    out = ['namespace = "doom";\n']
    for k in range(n * n):
        dx, dy = (k % n) * step_x, (k // n) * step_y
        vbase, sbase, secbase = k * len(verts), k * len(sides), k * len(sectors)
        tag = lambda t: t + k * stride if t else 0
        for x, y in verts:
            out.append("vertex { x = %d.0; y = %d.0; }\n" % (x + dx, y + dy))
        for v1, v2, flags, special, t, front, back in lines:
            f = ["v1 = %d;" % (v1 + vbase), "v2 = %d;" % (v2 + vbase)]
            f.append("sidefront = %d;" % (front + sbase))
            if back != 0xFFFF:
                f.append("sideback = %d;" % (back + sbase))
            if special:
                f.append("special = %d;" % special)
            if t:
                f.append("id = %d;" % tag(t))
            f += ["%s = true;" % key for bit, key in LINE_FLAGS if flags & bit]
            out.append("linedef { %s }\n" % " ".join(f))
        for ox, oy, top, bottom, mid, sector in sides:
            out.append(
                'sidedef { offsetx = %d; offsety = %d; texturetop = "%s"; texturebottom = "%s"; '
                'texturemiddle = "%s"; sector = %d; }\n'
                % (ox, oy, text(top), text(bottom), text(mid), sector + secbase))
        for floor, ceil, ftex, ctex, light, special, t in sectors:
            f = ["heightfloor = %d;" % floor, "heightceiling = %d;" % ceil,
                 'texturefloor = "%s";' % text(ftex), 'textureceiling = "%s";' % text(ctex),
                 "lightlevel = %d;" % light]
            if special:
                f.append("special = %d;" % special)
            if t:
                f.append("id = %d;" % tag(t))
            out.append("sector { %s }\n" % " ".join(f))
        for x, y, angle, kind, flags in things:
            if k and kind in STARTS:
                continue
            f = ["x = %d.0;" % (x + dx), "y = %d.0;" % (y + dy), "angle = %d;" % angle,
                 "type = %d;" % kind]
            if flags & 1:
                f += ["skill1 = true;", "skill2 = true;"]
            if flags & 2:
                f.append("skill3 = true;")
            if flags & 4:
                f += ["skill4 = true;", "skill5 = true;"]
            if not flags & 0x10:
                f.append("single = true;")
            f += ["dm = true;", "coop = true;"]
            f += ["%s = true;" % key for bit, key in THING_FLAGS if flags & bit]
            out.append("thing { %s }\n" % " ".join(f))
    textmap = "".join(out).encode("latin-1")
    lumps = [(name.upper(), b""), ("TEXTMAP", textmap), ("ENDMAP", b"")]
    body = b"".join(d for _, d in lumps)
    head = struct.pack("<4sii", b"PWAD", len(lumps), 12 + len(body))
    directory, pos = b"", 12
    for lname, d in lumps:
        directory += struct.pack("<ii8s", pos, len(d), lname.encode("latin-1"))
        pos += len(d)
    with open(dest, "wb") as f:
        f.write(head + body + directory)


if __name__ == "__main__":
    main()
