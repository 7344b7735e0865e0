"""include_cycles.py DIR -- fails when a header below DIR includes, directly or through others,
a file that includes it back (#pragma once hides such loops from the compiler)."""

import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
includes = {}
for f in root.rglob("*"):
    if f.suffix in (".h", ".cpp"):
        names = re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read_text(), re.M)
        # "read/x.h" from the tool's root, or "x.h" beside the including file
        found = [root / n if (root / n).exists() else f.parent / n for n in names]
        includes[f] = [g for g in found if g.exists()]


def reach(f):
    seen, todo = set(), [f]
    while todo:
        for g in includes.get(todo.pop(), []):
            if g not in seen:
                seen.add(g)
                todo.append(g)
    return seen


loops = sorted({f"{h.relative_to(root)} <-> {g.relative_to(root)}"
                for h in includes if h.suffix == ".h" for g in reach(h) if h in reach(g)})
print("\n".join(loops) or f"no include loops among the headers of {root}")
sys.exit(1 if loops else 0)
