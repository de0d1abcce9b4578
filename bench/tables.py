#!/usr/bin/env python3
"""Median tables of docs/benchmarks.md from the outputs bench/run_all.sh keeps.

    bench/tables.py OUT [--base BASE_OUT] [--noise 1.10] [--doc]

OUT holds W-N.out (vzbench), V-N.out (vzbench_var), I-N.out and B-N.out
(vzbench_runs), D.out (vzbench_durable), R-N-i.out (vzbench_readers), each
with its .info (load, times). With --base, the rows whose target is "no
slower than today" (and the file sizes after V3, V4) are set beside the same
rows of BASE_OUT; a ratio up to --noise (default 1.10) counts as no slower.
--doc leaves out the run's settings and the list of every target one per
line (what docs/benchmarks.md shows). Prints Markdown on standard output.
"""
import glob
import os
import re
import statistics
import sys

PEERS3 = ("bdb", "sqlite", "kc")
# A ratio to the run before up to this counts as "no slower" (--noise).
NOISE = 1.10


def fmt(x, digits=3):
    return "–" if x is None else f"{x:.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def verdict(r, limit, strict=True):
    if r is None:
        return "–"
    ok = r < limit if strict else r <= limit
    return "met" if ok else "**MISSED**"


def read_info(path):
    info = {}
    if os.path.exists(path):
        for line in open(path):
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
    return info


def sizes_of(out, prefix):
    found = []
    for p in glob.glob(os.path.join(out, prefix + "-*.out")):
        m = re.match(prefix + r"-(\d+)\.out$", os.path.basename(p))
        if m:
            found.append(int(m.group(1)))
    return sorted(found)


# ---- vzbench (W rows) ----------------------------------------------------

def w_store(label):
    if label.startswith("vzdb") and "4096" in label:
        return "vzdb4k"
    for key, name in (("vzdb", "vzdb"), ("Berkeley", "bdb"), ("SQLite", "sqlite"), ("Kyoto", "kc"),
                      ("LMDB", "lmdb"), ("plain file", "file"), ("vzmalloc", "vzmalloc"), ("awk", "awk")):
        if label.startswith(key):
            return name
    return label


def parse_w(path):
    """{(row, kb): {store: median}}, plus the runs count."""
    rows, row, kb, runs = {}, None, None, 1
    for line in open(path):
        m = re.match(r"vzbench: N = \d+, (\d+) run", line)
        if m:
            runs = int(m.group(1))
        m = re.match(r"(W\d\w*)  \S", line)
        if m:
            row = m.group(1)
            continue
        if row is None or not line.startswith("  ") or "median s" in line:
            if line.strip() == "":
                row = None
            continue
        m = re.match(r"  (\d+) kB\s+(.*)$", line)
        rest = line[2:]
        if m:
            kb, rest = int(m.group(1)), m.group(2)
        elif line.startswith("  -"):
            kb, rest = 0, line[3:]
        m = re.match(r"\s*(.+?)\s{2,}(\d+\.\d+)\s", rest)
        if not m:
            continue
        rows.setdefault((row, kb), {})[w_store(m.group(1))] = float(m.group(2))
    return rows, runs


def w_table(rows):
    cols = ["vzdb", "vzdb4k", "bdb", "sqlite", "kc", "lmdb", "file"]
    out = ["| row | budget | vzdb | vzdb 4 kB nodes | Berkeley DB | SQLite | Kyoto TreeDB | LMDB (no budget) "
           "| plain file | vzdb / BDB, SQLite, Kyoto |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    order = ["W1", "W2", "W2w", "W3", "W4", "W5a", "W5b"]
    kbs = sorted({kb for (_, kb) in rows if kb})
    for row in order:
        lm = rows.get((row, 0), {})
        for kb in kbs:
            r = rows.get((row, kb))
            if not r:
                continue
            vals = dict(r)
            for k in ("lmdb", "file"):
                vals.setdefault(k, lm.get(k))
            rat = " / ".join(fmt(ratio(vals.get("vzdb"), vals.get(p)), 2) for p in PEERS3)
            out.append(f"| {row} | {budget(kb)} | " + " | ".join(fmt(vals.get(c)) for c in cols) + f" | {rat} |")
    w6 = rows.get(("W6", 0))
    if w6:
        out.append("")
        out.append(f"W6: vzmalloc {fmt(w6.get('vzmalloc'))} s, awk script {fmt(w6.get('awk'))} s "
                   f"({fmt(ratio(w6.get('vzmalloc'), w6.get('awk')), 2)}).")
    return out


def budget(kb):
    return "8 MB" if kb == 8192 else f"{kb} kB"


# ---- vzbench_var (V rows) --------------------------------------------------

def v_store(label):
    for key, name in (("vzdb VBASE", "vbase"), ("vzdb VBAXE", "vbaxe"), ("vzdb VRAM", "vram"),
                      ("Berkeley", "bdb"), ("SQLite", "sqlite"), ("Kyoto", "kc"), ("LMDB", "lmdb")):
        if label.startswith(key):
            return name
    return label


def parse_v(path):
    """{kb: {store: {"V1".."V4": s, "mb3": MB, "mb4": MB}}} and the header line."""
    res, kb, head = {}, None, ""
    for line in open(path):
        if line.startswith("vzbench_var:"):
            head = line.strip()
        m = re.match(r"cache (\d+) kB", line)
        if m:
            kb = int(m.group(1))
            continue
        if kb is None or line.startswith("store") or len(line) < 35:
            continue
        label, rest = line[:34].strip(), line[34:].split()
        if len(rest) >= 6 and re.match(r"\d+\.\d+$", rest[0]):
            v = [float(x) for x in rest[:6]]
            res.setdefault(kb, {})[v_store(label)] = {"V1": v[0], "V2": v[1], "V3": v[2], "V4": v[3],
                                                     "mb3": v[4], "mb4": v[5]}
            if len(rest) >= 14:  # the most resident memory each step added
                res[kb][v_store(label)]["peak"] = [float(x) for x in rest[10:14]]
        elif "failed" in line:
            res.setdefault(kb, {})[v_store(label)] = None
    return res, head


def best3(stores, row):
    vals = [stores[p][row] for p in PEERS3 if stores.get(p)]
    return min(vals) if vals else None


def v_table(res):
    cols = ["vbase", "vbaxe", "vram", "bdb", "sqlite", "kc", "lmdb"]
    out = ["| row | budget | VBASE | VBAXE | VRAM | Berkeley DB recno | SQLite rowid+blob | Kyoto TreeDB "
           "| LMDB (no budget) | VBASE / VBAXE / VRAM vs best of BDB, SQLite, Kyoto |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for row in ("V1", "V2", "V3", "V4"):
        for kb in sorted(res):
            st = res[kb]
            b = best3(st, row)
            rat = " / ".join(fmt(ratio(st[s][row], b), 2) if st.get(s) else "–" for s in ("vbase", "vbaxe", "vram"))
            out.append(f"| {row} | {budget(kb)} | " +
                       " | ".join(fmt(st[c][row]) if st.get(c) else "–" for c in cols) + f" | {rat} |")
    kb = max(res) if res else None
    if kb:
        names = {"vbase": "VBASE", "vbaxe": "VBAXE", "vram": "VRAM", "bdb": "BDB recno", "sqlite": "SQLite",
                 "kc": "Kyoto", "lmdb": "LMDB"}
        parts = [f"{names[c]} {res[kb][c]['mb3']:.1f} / {res[kb][c]['mb4']:.1f}" for c in cols if res[kb].get(c)]
        out += ["", "File MB after V3 / V4: " + ", ".join(parts) + "."]
        if any(st and "peak" in st for st in res[kb].values()):
            out += ["", "Peak resident MB a step added (the most of any run; V1 / V2 / V3 / V4):", "",
                    "| budget | " + " | ".join(names[c] for c in cols) + " |", "|---|" + "---:|" * len(cols)]
            for k in sorted(res):
                out.append(f"| {budget(k)} | " + " | ".join(
                    " / ".join(f"{x:.1f}" for x in res[k][c]["peak"]) if res[k].get(c) and "peak" in res[k][c]
                    else "–" for c in cols) + " |")
    return out


# ---- vzbench_runs (I1, B1) -------------------------------------------------

def r_store(label):
    for key, name in (("IBASE", "ibase"), ("Berkeley", "bdb"), ("DLAY", "dlay"), ("OLAY", "olay")):
        if label.startswith(key):
            return name
    return label


def parse_runs(path):
    """{(row, n, kb): {store: (seconds, us_per_op, used_percent, bytes)}}"""
    res = {}
    pat = re.compile(r"(I1|B1m?)\s+(.+?)\s{2,}(\d+)\s+(\d+) kB\s+(\d+\.\d+) s\s+(\d+\.\d+) us/op\s+file (\d+) bytes, "
                     r"(\d+) % used")
    for line in open(path):
        m = pat.match(line)
        if m:
            res.setdefault((m.group(1), int(m.group(3)), int(m.group(4))), {})[r_store(m.group(2))] = (
                float(m.group(5)), float(m.group(6)), int(m.group(8)), int(m.group(7)))
    return res


def ib_table(res, n):
    out = ["| row | N | budget | IBASE | Berkeley DB recno (renumbering) | ratio | DLAY | OLAY "
           "| file use (IBASE / BDB; DLAY / OLAY / IBASE) |",
           "|---|---:|---|---:|---:|---:|---:|---:|---|"]
    for (row, nn, kb) in sorted(res, key=lambda k: (k[0], k[1], k[2])):
        if row != "I1":
            continue
        st = res[(row, nn, kb)]
        i, b = st.get("ibase"), st.get("bdb")
        use = f"{i[2] if i else '–'} % / {b[2] if b else '–'} %"
        out.append(f"| I1 | {nn} | {budget(kb)} | {fmt(i and i[0])} | {fmt(b and b[0])} | "
                   f"{fmt(ratio(i and i[0], b and b[0]), 2)} | | | {use} |")
    for (row, nn, kb) in sorted(res):
        if row != "B1":
            continue
        st = res[(row, nn, kb)]
        i, d, o = st.get("ibase"), st.get("dlay"), st.get("olay")
        use = " / ".join(f"{x[2]} %" if x else "–" for x in (d, o, i))
        out.append(f"| B1 | {nn} | {budget(kb)} | {fmt(i and i[0])} | – | – | {fmt(d and d[0])} | "
                   f"{fmt(o and o[0])} | {use} |")
    return out


# ---- vzbench_durable (D rows) ----------------------------------------------

def parse_d(path):
    lines, targets, row, head = [], [], None, []
    for line in open(path):
        s = line.rstrip("\n")
        if s.startswith("vzbench_durable:") or s.startswith("load average") or s.startswith("VZ_LOG") \
                or s.startswith("system calls not counted"):
            head.append(s.strip())
        m = re.match(r"(D\d): ", s)
        if m:
            row = m.group(1)
            continue
        if s.startswith("targets"):
            row = "targets"
            continue
        if row == "targets":
            m = re.match(r"\s+(D\d)\s+(\S+ \S+|\S+)\s+(.+?)\s+(\d+\.\d+)\s+(met|MISSED)$", s)
            if m:
                targets.append((m.group(1), m.group(2), m.group(3), float(m.group(4)), m.group(5)))
            continue
        if row and s.startswith("  ") and "seconds" not in s:
            m = re.match(r"\s+(.+?)\s{2,}(\d+ \w+|-)\s+(\d+\.\d+)\s+(\S+)\s+(\S+)\s+(\S+)$", s)
            if m:
                lines.append((row,) + m.groups())
            elif "FAILED" in s:
                lines.append((row, s.strip(), "", "FAILED", "", "", ""))
    return lines, targets, head


def d_table(lines):
    out = ["| row | store | cache | seconds | syncs/commit | calls/commit | vzdb/this |",
           "|---|---|---|---:|---:|---:|---:|"]
    for (row, store, cache, secs, syncs, calls, rat) in lines:
        try:
            calls = f"{int(calls):,}"
        except ValueError:
            pass
        out.append(f"| {row} | {store} | {cache} | {secs} | {syncs} | {calls} | {rat} |")
    return out


# ---- vzbench_readers -------------------------------------------------------

def parse_r(path):
    text = open(path).read()
    r = {}
    m = re.search(r"alone\s+(\d+\.\d+) s\n\s+beside (\d+) readers\s+(\d+\.\d+) s\s+ratio (\d+\.\d+)", text)
    if m:
        r.update(w_alone=float(m.group(1)), readers=int(m.group(2)), w_beside=float(m.group(3)),
                 w_ratio=float(m.group(4)))
    m = re.search(r"alone\s+(\d+\.\d+) ms\s+(\d+\.\d+) us per key.*\n\s+beside the writer\s+(\d+\.\d+) ms\s+"
                  r"(\d+\.\d+) us per key\s+ratio per key (\d+\.\d+)", text)
    if m:
        r.update(r_alone=float(m.group(2)), r_beside=float(m.group(4)), r_ratio=float(m.group(5)))
    return r


def readers(out):
    """{(readers, N): [runs]}"""
    by_n = {}
    for p in sorted(glob.glob(os.path.join(out, "R*-*-*.out"))):
        m = re.match(r"R(\d*)-(\d+)-(\d+)\.out$", os.path.basename(p))
        if m:
            r = parse_r(p)
            if "w_ratio" in r and "r_ratio" in r:
                by_n.setdefault((r["readers"], int(m.group(2))), []).append(r)
    return by_n


def r_table(by_n):
    out = ["| readers | N | runs | writer alone | beside the readers | writer ratio (runs) | read alone, per key "
           "| beside the writer | reader ratio (runs) |",
           "|---:|---:|---:|---:|---:|---|---:|---:|---|"]
    for (k, n) in sorted(by_n, key=lambda x: (-x[0], x[1])):
        rs = by_n[(k, n)]
        med = {k: statistics.median(r[k] for r in rs) for k in rs[0] if k != "readers"}
        wr = ", ".join(f"{r['w_ratio']:.2f}" for r in rs)
        rr = ", ".join(f"{r['r_ratio']:.2f}" for r in rs)
        out.append(f"| {k} | {n:,} | {len(rs)} | {med['w_alone']:.3f} s | {med['w_beside']:.3f} s | "
                   f"**{med['w_ratio']:.2f}** ({wr}) | {med['r_alone']:.3f} us | {med['r_beside']:.3f} us | "
                   f"**{med['r_ratio']:.2f}** ({rr}) |")
    return out


# ---- the targets -----------------------------------------------------------

def targets(out, base):
    t = ["| issue | target | N | budget | figure | limit | |", "|---|---|---:|---|---|---|---|"]

    def add(issue, what, n, kb, fig, limit, v):
        t.append(f"| {issue} | {what} | {n:,} | {budget(kb) if isinstance(kb, int) else kb} | {fig} | {limit} | {v} |"
                 if isinstance(n, int) else f"| {issue} | {what} | {n} | {kb} | {fig} | {limit} | {v} |")

    for n in sizes_of(out, "V"):
        res, _ = parse_v(os.path.join(out, f"V-{n}.out"))
        for row, what in (("V1", "ahead of BDB, SQLite, Kyoto"), ("V2", "ahead of BDB, SQLite, Kyoto"),
                          ("V3", "faster than BDB, SQLite, Kyoto"), ("V4", "faster than BDB, SQLite, Kyoto")):
            for kb in sorted(res):
                b = best3(res[kb], row)
                for s, name in (("vbase", "VBASE"), ("vbaxe", "VBAXE"), ("vram", "VRAM")):
                    r = ratio(res[kb][s][row], b) if res[kb].get(s) else None
                    add(26, f"{row} {name} {what}", n, kb, fmt(r, 2), "< 1.00 (best peer)", verdict(r, 1.0))
        if base and os.path.exists(os.path.join(base, f"V-{n}.out")):
            bres, _ = parse_v(os.path.join(base, f"V-{n}.out"))
            for kb in sorted(res):
                for s, name in (("vbase", "VBASE"), ("vbaxe", "VBAXE"), ("vram", "VRAM")):
                    for col, row in (("mb3", "V3"), ("mb4", "V4")):
                        if res[kb].get(s) and bres.get(kb, {}).get(s):
                            a, b = res[kb][s][col], bres[kb][s][col]
                            add(26, f"{name} file after {row} no larger than before", n, kb,
                                f"{a:.1f} / {b:.1f} MB", "≤ 1.00", verdict(ratio(a, b), 1.0, strict=False))
    for n in sizes_of(out, "I"):
        res = parse_runs(os.path.join(out, f"I-{n}.out"))
        for kb in (100, 8192):
            st = res.get(("I1", n, kb), {})
            i, b = st.get("ibase"), st.get("bdb")
            r = ratio(i and i[0], b and b[0])
            add(26, "I1 IBASE faster than BDB recno (renumbering)", n, kb, fmt(r, 2), "< 1.00", verdict(r, 1.0))
        q = n // 4
        for kb in (100, 8192):
            big, small = res.get(("I1", n, kb), {}), res.get(("I1", q, kb), {})
            if big.get("ibase") and small.get("ibase"):
                r = big["ibase"][1] / small["ibase"][1]
                rb = (big["bdb"][1] / small["bdb"][1]) if big.get("bdb") and small.get("bdb") else None
                add(26, f"I1 IBASE cost per operation at {n:,} / at {q:,} (BDB: {fmt(rb, 2)})", n, kb,
                    fmt(r, 2), "≤ 1.30" if kb == 100 else "(not a target)",
                    verdict(r, 1.3, strict=False) if kb == 100 else "–")
        st = res.get(("I1", n, 100), {})
        if st.get("ibase"):
            add(26, "IBASE file ≥ 65 % used after I1", n, "both", f"{st['ibase'][2]} %", "≥ 65 %",
                "met" if st["ibase"][2] >= 65 else "**MISSED**")
    for n in sizes_of(out, "B"):
        res = parse_runs(os.path.join(out, f"B-{n}.out"))
        bres = parse_runs(os.path.join(base, f"B-{n}.out")) if base and os.path.exists(
            os.path.join(base, f"B-{n}.out")) else {}
        for kb in (100, 8192):
            st = res.get(("B1", n, kb), {})
            for s, name in (("dlay", "DLAY"), ("olay", "OLAY"), ("ibase", "IBASE")):
                if st.get(s):
                    add(26, f"B1 {name} file ≥ 65 % used", n, kb, f"{st[s][2]} %", "≥ 65 %",
                        "met" if st[s][2] >= 65 else "**MISSED**")
                    b = bres.get(("B1", n, kb), {}).get(s)
                    if b:
                        r = st[s][0] / b[0]
                        add(26, f"B1 {name} edits no slower than before ({fmt(st[s][0])} / {fmt(b[0])} s)", n, kb,
                            fmt(r, 2), f"≤ {NOISE:.2f} (noise)", verdict(r, NOISE, strict=False))
    for n in sizes_of(out, "W"):
        rows, _ = parse_w(os.path.join(out, f"W-{n}.out"))
        for kb in (100, 8192):
            r = ratio(rows.get(("W3", kb), {}).get("vzdb"), rows.get(("W3", kb), {}).get("sqlite"))
            add(26, "W3 at least 1.25x faster than SQLite", n, kb, fmt(r, 2), "≤ 0.80", verdict(r, 0.8, strict=False))
        if base and os.path.exists(os.path.join(base, f"W-{n}.out")):
            brows, _ = parse_w(os.path.join(base, f"W-{n}.out"))
            for row in ("W1", "W2", "W2w", "W3", "W4", "W5a", "W5b"):
                for kb in (100, 8192):
                    a = rows.get((row, kb), {}).get("vzdb")
                    b = brows.get((row, kb), {}).get("vzdb")
                    r = ratio(a, b)
                    add("26, 23", f"{row} no slower than before ({fmt(a)} / {fmt(b)} s)", n, kb, fmt(r, 2),
                        f"≤ {NOISE:.2f} (noise)", verdict(r, NOISE, strict=False))
    dpath = os.path.join(out, "D.out")
    if os.path.exists(dpath):
        _, tg, _ = parse_d(dpath)
        for (row, cache, what, r, v) in tg:
            add(23, f"{row} {what}", "100,000", cache, f"{r:.2f}", "as printed", "met" if v == "met" else "**MISSED**")
    for (k, n), rs in sorted(readers(out).items(), key=lambda x: (-x[0][0], x[0][1])):
        wr = statistics.median(r["w_ratio"] for r in rs)
        rr = statistics.median(r["r_ratio"] for r in rs)
        if k == 4:
            add(23, f"writer beside 4 readers / alone (median of {len(rs)})", n, "8 MB", f"{wr:.2f}", "≤ 1.30",
                verdict(wr, 1.3, strict=False))
        add(23, f"reader per key beside the writer and {k - 1} more readers / alone (median of {len(rs)})", n,
            "8 MB", f"{rr:.2f}", "≤ 1.50", verdict(rr, 1.5, strict=False))
    return t


def summary(out, base):
    """One line per target and N: the ratios at 100 kB and 8 MB and the verdict."""
    t = ["| issue | target (ratio: ours / the other) | N | 100 kB | 8 MB | |", "|---|---|---:|---|---|---|"]
    three = (("vbase", "VBASE"), ("vbaxe", "VBAXE"), ("vram", "VRAM"))

    def line(issue, what, n, cells, misses, extra=""):
        n_text = f"{n:,}" if isinstance(n, int) else n
        v = "met" if not misses else "**MISSED**: " + ", ".join(misses)
        t.append(f"| {issue} | {what} | {n_text} | {cells.get(100, '–')} | {cells.get(8192, '–')} | {v}{extra} |")

    def path(d, name):
        return os.path.join(d, name) if d and os.path.exists(os.path.join(d, name)) else None

    for n in sizes_of(out, "V"):
        res, _ = parse_v(os.path.join(out, f"V-{n}.out"))
        bp = path(base, f"V-{n}.out")
        bres = parse_v(bp)[0] if bp else {}
        for row, what in (("V1", "ahead of"), ("V2", "ahead of"), ("V3", "faster than"), ("V4", "faster than")):
            cells, misses = {}, []
            for kb in sorted(res):
                b = best3(res[kb], row)
                rs = []
                for s, name in three:
                    r = ratio(res[kb][s][row], b) if res[kb].get(s) else None
                    rs.append(fmt(r, 2))
                    if r is None or r >= 1.0:
                        misses.append(f"{name} {budget(kb)}")
                cells[kb] = " / ".join(rs)
            line(26, f"{row} VBASE / VBAXE / VRAM {what} the best of BDB, SQLite, Kyoto", n, cells, misses)
        if bres:
            cells, misses = {}, []
            for kb in sorted(res):
                rs = []
                for s, name in three:
                    a = (res[kb][s]["mb3"], res[kb][s]["mb4"]) if res[kb].get(s) else None
                    b = (bres[kb][s]["mb3"], bres[kb][s]["mb4"]) if bres.get(kb, {}).get(s) else None
                    if a and b:
                        rs.append(f"{a[0] / b[0]:.2f}, {a[1] / b[1]:.2f}")
                        if a[0] > b[0] * 1.005 or a[1] > b[1] * 1.005:
                            misses.append(f"{name} {budget(kb)}")
                cells[kb] = " / ".join(rs)
            line(26, "file after V3, V4 no larger than before (VBASE / VBAXE / VRAM)", n, cells, misses)
    for n in sizes_of(out, "I"):
        res = parse_runs(os.path.join(out, f"I-{n}.out"))
        cells, misses = {}, []
        for kb in (100, 8192):
            st = res.get(("I1", n, kb), {})
            r = ratio(st["ibase"][0], st["bdb"][0]) if st.get("ibase") and st.get("bdb") else None
            cells[kb] = fmt(r, 2)
            if r is None or r >= 1.0:
                misses.append(budget(kb))
        line(26, "I1 IBASE faster than Berkeley DB recno (renumbering)", n, cells, misses)
        q, cells, misses = n // 4, {}, []
        for kb in (100, 8192):
            big, small = res.get(("I1", n, kb), {}), res.get(("I1", q, kb), {})
            if big.get("ibase") and small.get("ibase"):
                r = big["ibase"][1] / small["ibase"][1]
                rb = big["bdb"][1] / small["bdb"][1] if big.get("bdb") and small.get("bdb") else None
                cells[kb] = f"{r:.2f} (BDB {fmt(rb, 2)})"
                if kb == 100 and r > 1.3:
                    misses.append("100 kB")
        line(26, f"I1 IBASE cost per operation at {n:,} over at {q:,}: at most 1.30 at 100 kB", n, cells, misses)
    for n in sizes_of(out, "B"):
        res = parse_runs(os.path.join(out, f"B-{n}.out"))
        ires = parse_runs(os.path.join(out, f"I-{n}.out")) if path(out, f"I-{n}.out") else {}
        bp = path(base, f"B-{n}.out")
        bres = parse_runs(bp) if bp else {}
        cells, misses = {}, []
        for kb in (100, 8192):
            st = res.get(("B1", n, kb), {})
            ib = ires.get(("I1", n, kb), {}).get("ibase")
            parts = [f"{st[s][2]} %" if st.get(s) else "–" for s in ("dlay", "olay", "ibase")]
            parts.append(f"{ib[2]} %" if ib else "–")
            cells[kb] = " / ".join(parts)
            for s, name in (("dlay", "DLAY"), ("olay", "OLAY"), ("ibase", "IBASE")):
                if not st.get(s) or st[s][2] < 65:
                    misses.append(f"{name} {budget(kb)}")
            if ib and ib[2] < 65:
                misses.append(f"IBASE after I1 {budget(kb)}")
        line(26, "files at least 65 % used after B1 (DLAY / OLAY / IBASE) and I1 (IBASE)", n, cells, misses)
        if bres:
            cells, misses = {}, []
            for kb in (100, 8192):
                st, bt = res.get(("B1", n, kb), {}), bres.get(("B1", n, kb), {})
                rs = []
                for s, name in (("dlay", "DLAY"), ("olay", "OLAY"), ("ibase", "IBASE")):
                    r = ratio(st[s][0], bt[s][0]) if st.get(s) and bt.get(s) else None
                    rs.append(fmt(r, 2))
                    if r is None or r > NOISE:
                        misses.append(f"{name} {budget(kb)}")
                cells[kb] = " / ".join(rs)
            line(26, f"B1 edits no slower than before (DLAY / OLAY / IBASE; up to {NOISE:.2f} taken as noise)", n, cells,
                 misses)
    for n in sizes_of(out, "W"):
        rows, _ = parse_w(os.path.join(out, f"W-{n}.out"))
        cells, misses = {}, []
        for kb in (100, 8192):
            r = ratio(rows.get(("W3", kb), {}).get("vzdb"), rows.get(("W3", kb), {}).get("sqlite"))
            cells[kb] = fmt(r, 2)
            if r is None or r > 0.8:
                misses.append(budget(kb))
        line(26, "W3 at least 1.25x faster than SQLite (at most 0.80)", n, cells, misses)
        bp = path(base, f"W-{n}.out")
        if bp:
            brows, _ = parse_w(bp)
            names = ("W1", "W2", "W2w", "W4", "W5a", "W5b")
            cells, misses = {}, []
            for kb in (100, 8192):
                rs = []
                for row in names:
                    r = ratio(rows.get((row, kb), {}).get("vzdb"), brows.get((row, kb), {}).get("vzdb"))
                    rs.append(fmt(r, 2))
                    if r is None or r > NOISE:
                        misses.append(f"{row} {budget(kb)}")
                cells[kb] = " / ".join(rs)
            line("26, 23", f"W1 / W2 / W2w / W4 / W5a / W5b no slower than before (up to {NOISE:.2f} taken as noise)", n,
                 cells, misses)
    dpath = os.path.join(out, "D.out")
    if os.path.exists(dpath):
        _, tg, _ = parse_d(dpath)
        groups = {}
        for (row, cache, what, r, v) in tg:
            key = (row, re.sub(r"^ahead of .*", "ahead of the peers", what))
            groups.setdefault(key, []).append((cache, what, r, v))
        for (row, what), items in groups.items():
            cells, misses = {}, []
            for (cache, full, r, v) in items:
                kb = 100 if cache.startswith("100") else 8192
                peer = full[len("ahead of "):] if full.startswith("ahead of ") else ""
                peer = peer.split(",")[0] if peer else ""
                text = f"{r:.2f}" + (f" {peer}" if peer else "")
                cells[kb] = (cells[kb] + "; " + text) if kb in cells else text
                if v != "met":
                    misses.append(f"{peer} {cache}" if peer else cache)
            line(23, f"{row} {what}", "100,000", cells, misses)
    for (k, n), rs in sorted(readers(out).items(), key=lambda x: (-x[0][0], x[0][1])):
        wr = statistics.median(r["w_ratio"] for r in rs)
        rr = statistics.median(r["r_ratio"] for r in rs)
        line(23, f"writer beside {k} readers over alone, at most 1.30 (median of {len(rs)})", n, {8192: f"{wr:.2f}"},
             [] if wr <= 1.3 else ["8 MB"])
        line(23, f"a reader per key beside the writer ({k} readers) over alone, at most 1.50 (median of {len(rs)})",
             n, {8192: f"{rr:.2f}"}, [] if rr <= 1.5 else ["8 MB"])
    return t


def before_after(out, base):
    """vzdb's own figures in BASE_OUT and OUT side by side (seconds; after / before)."""
    t = ["| row | N | budget | store | before s | after s | after / before |", "|---|---:|---|---|---:|---:|---:|"]

    def add(row, n, kb, store, b, a):
        t.append(f"| {row} | {n:,} | {budget(kb)} | {store} | {fmt(b)} | {fmt(a)} | {fmt(ratio(a, b), 2)} |")

    for n in sizes_of(out, "W"):
        if not os.path.exists(os.path.join(base, f"W-{n}.out")):
            continue
        rows, _ = parse_w(os.path.join(out, f"W-{n}.out"))
        brows, _ = parse_w(os.path.join(base, f"W-{n}.out"))
        for row in ("W1", "W2", "W2w", "W3", "W4", "W5a", "W5b"):
            for kb in (100, 8192):
                add(row, n, kb, "BTREEa" if row < "W5" else "TBASE", brows.get((row, kb), {}).get("vzdb"),
                    rows.get((row, kb), {}).get("vzdb"))
    for n in sizes_of(out, "V"):
        if not os.path.exists(os.path.join(base, f"V-{n}.out")):
            continue
        res, _ = parse_v(os.path.join(out, f"V-{n}.out"))
        bres, _ = parse_v(os.path.join(base, f"V-{n}.out"))
        for row in ("V1", "V2", "V3", "V4"):
            for kb in sorted(res):
                for s, name in (("vbase", "VBASE"), ("vbaxe", "VBAXE"), ("vram", "VRAM")):
                    a, b = res[kb].get(s), bres.get(kb, {}).get(s)
                    add(row, n, kb, name, b and b[row], a and a[row])
    for prefix, row, stores in (("I", "I1", (("ibase", "IBASE"),)),
                                ("B", "B1", (("dlay", "DLAY"), ("olay", "OLAY"), ("ibase", "IBASE")))):
        for n in sizes_of(out, prefix):
            if not os.path.exists(os.path.join(base, f"{prefix}-{n}.out")):
                continue
            res = parse_runs(os.path.join(out, f"{prefix}-{n}.out"))
            bres = parse_runs(os.path.join(base, f"{prefix}-{n}.out"))
            for kb in (100, 8192):
                for s, name in stores:
                    a = res.get((row, n, kb), {}).get(s)
                    b = bres.get((row, n, kb), {}).get(s)
                    add(row, n, kb, name, b and b[0], a and a[0])
    dp, bp = os.path.join(out, "D.out"), os.path.join(base, "D.out")
    if os.path.exists(dp) and os.path.exists(bp):
        a_lines, _, _ = parse_d(dp)
        b_lines, _, _ = parse_d(bp)
        before = {(r[0], r[2]): r for r in b_lines if r[1].startswith("vzdb")}
        for r in a_lines:
            if r[1].startswith("vzdb") and (r[0], r[2]) in before:
                b = before[(r[0], r[2])]
                kb = 100 if r[2].startswith("100") else 8192
                try:
                    t.append(f"| {r[0]} | 100,000 | {budget(kb)} | {r[1]} (syncs/commit {b[4]} → {r[4]}) | {b[3]} | "
                             f"{r[3]} | {float(r[3]) / float(b[3]):.2f} |")
                except ValueError:
                    pass
    return t


def load_table(out):
    t = ["| program | start | seconds | load before | load after | cores |", "|---|---|---:|---|---|---|"]
    loads, starts, ends = [], [], []
    for p in sorted(glob.glob(os.path.join(out, "*.info")), key=lambda p: read_info(p).get("start", "")):
        if os.path.basename(p) == "run.info":
            continue
        i = read_info(p)
        for k in ("load before", "load after"):
            if i.get(k):
                loads.append(float(i[k].split()[0]))
        starts.append(i.get("start", ""))
        ends.append(i.get("end", ""))
        t.append(f"| {os.path.basename(p)[:-5]} | {i.get('start', '')} | {i.get('seconds', '')} | "
                 f"{i.get('load before', '')} | {i.get('load after', '')} | {i.get('cores', '')} |")
    if loads:
        t += ["", f"From {min(starts)} to {max(ends)}; 1-minute load average {min(loads):.1f} to {max(loads):.1f} "
              "(15 cores)."]
    return t


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    out = argv[1]
    base = argv[argv.index("--base") + 1] if "--base" in argv else None
    global NOISE
    if "--noise" in argv:
        NOISE = float(argv[argv.index("--noise") + 1])
    doc = []
    if os.path.exists(os.path.join(out, "run.info")) and "--doc" not in argv:
        doc += ["```"] + open(os.path.join(out, "run.info")).read().rstrip().split("\n") + ["```", ""]
    doc += ["### Targets", ""] + summary(out, base) + [""]
    for n in sorted(sizes_of(out, "W"), reverse=True):
        rows, runs = parse_w(os.path.join(out, f"W-{n}.out"))
        doc += [f"### W1-W6 (B-tree and record file), N = {n:,}, {runs} runs", ""] + w_table(rows) + [""]
    for n in sorted(sizes_of(out, "V"), reverse=True):
        res, head = parse_v(os.path.join(out, f"V-{n}.out"))
        m = re.search(r"(\d+) run", head)
        runs = f", {m.group(1)} runs" if m else ""
        doc += [f"### V1-V4 (variable-length records), N = {n:,}{runs}", "", f"`{head}`", ""] + v_table(res) + [""]
    merged = {}
    for n in sizes_of(out, "I"):
        merged.update(parse_runs(os.path.join(out, f"I-{n}.out")))
    for n in sizes_of(out, "B"):
        merged.update(parse_runs(os.path.join(out, f"B-{n}.out")))
    if merged:
        counts = []
        for p in glob.glob(os.path.join(out, "[IB]-*.out")):
            for line in open(p):
                m = re.search(r"\d+ % used  runs((?: \d+\.\d+)+)", line)
                if m:
                    counts.append((int(re.search(r"\s(\d+)\s+\d+ kB", line).group(1)), len(m.group(1).split())))
        runs = ", ".join(f"{c} runs at N = {n:,}" for n, c in sorted(set(counts)))
        doc += [f"### I1 and B1 (numbered lists and byte runs; {runs})", ""] + ib_table(merged, None) + [""]
    dpath = os.path.join(out, "D.out")
    if os.path.exists(dpath):
        lines, _, head = parse_d(dpath)
        doc += ["### Durable commits D1-D3 (`vzbench_durable`)", ""] + [f"`{h}`  " for h in head] + [""] + \
            d_table(lines) + [""]
    by_n = readers(out)
    if by_n:
        doc += ["### Readers beside a writer (`vzbench_readers`, medians)", ""] + r_table(by_n) + [""]
    if base:
        doc += ["### vzdb before and after", ""] + before_after(out, base) + [""]
    if "--doc" not in argv:
        doc += ["### Every target, one per line", ""] + targets(out, base) + [""]
    doc += ["### How long each program ran, and the load", ""] + load_table(out) + [""]
    print("\n".join(doc))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
