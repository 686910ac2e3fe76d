#!/usr/bin/env python3
"""Reads every #include of the product code against the layers' matrix.

Each folder is a layer; a file may include its own layer's headers and
those of the layers below it, nothing else. Prints FILE:LINE for each
include that crosses a wrong arrow and exits 1; exits 0 when there is none.

  check_layers.py [ROOT]
"""
import os
import pathlib
import re
import sys

# What each layer may include besides itself (the arrows of DEVELOPING.md).
BASE = {"base"}
CONTENT = BASE | {"content"}
SCORING = CONTENT | {"scoring"}
COMMON = BASE | {"common"}
PLATFORM = COMMON | {"common/platform"}
PROGRAM = COMMON | CONTENT | SCORING
SCHOOL = SCORING | {"school"}
REPORTS = SCHOOL | {"reports"}
WEB = BASE | {"web"}
PANEL = WEB | REPORTS | {"web/panel"}
FORM = REPORTS | {"form"}
LAB = SCHOOL | {"lab"}
# The lab's server serves the panel's pages and the accessible form beside its own.
LAB_WEB = LAB | PANEL | FORM | {"lab/web"}
NETWORK = REPORTS | WEB | {"network"}
ALLOWED = {
    "base": BASE,
    "content": CONTENT,
    "scoring": SCORING,
    "common": COMMON,
    "common/platform": PLATFORM,
    "launcher": PROGRAM | {"launcher"},
    "questionnaire": PROGRAM | {"questionnaire"},
    "evaluation": PROGRAM | {"evaluation"},
    "school": SCHOOL,
    "reports": REPORTS,
    "web": WEB,
    "web/panel": PANEL,
    "counsellor": {"counsellor"},
    "form": FORM,
    "lab": LAB,
    "lab/web": LAB_WEB,
    "network": NETWORK,
}
# A program's main.cpp starts it on the terminal; the tool's commands start
# the panel; the lab's executable shares the tool's command-line set-up.
EXTRA = {
    "launcher/main.cpp": PLATFORM,
    "questionnaire/main.cpp": PLATFORM,
    "evaluation/main.cpp": PLATFORM,
    "counsellor/main.cpp": PANEL,
    "counsellor/commands": PANEL,
    "lab/web/main.cpp": {"counsellor"},
    "counsellor/commands/envia.cpp": NETWORK,
    "network/main.cpp": {"counsellor"},
}
# Include roots that are not their layer's folder: web/panel/include/panel/.
INCLUDE_ROOTS = {"panel": "web/panel"}
# Folders outside the product: the tests and benchmarks link what they test.
OUTSIDE = ("tests/", "bench/", "build", "node_modules/", ".git/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def longest_layer(parts: list[str]) -> str | None:
    """The longest folder of ALLOWED that the folders `parts` stand in."""
    while parts:
        folder = "/".join(parts)
        if folder in ALLOWED:
            return folder
        parts = parts[:-1]
    return None


def layer_of_source(rel: str) -> str | None:
    """The layer a source file belongs to: the longest folder of ALLOWED it
    stands in, with the include/ root of the layer's headers stepped over."""
    parts = rel.split("/")
    return longest_layer(parts[: parts.index("include")] if "include" in parts else parts[:-1])


def layer_of_include(target: str) -> str | None:
    """The layer whose include root holds `target` ("scoring/ranking.h")."""
    parts = target.split("/")[:-1]
    if parts and parts[0] in INCLUDE_ROOTS:
        parts = INCLUDE_ROOTS[parts[0]].split("/") + parts[1:]
    return longest_layer(parts)


def extra_allowed(rel: str) -> set[str]:
    allowed: set[str] = set()
    for prefix, layers in EXTRA.items():
        if rel == prefix or rel.startswith(prefix + "/"):
            allowed |= layers
    return allowed


def sources(root: pathlib.Path) -> list[pathlib.Path]:
    """The product's sources, in order. The folders outside the product are
    not entered, so that the tests' temporary files, which come and go while
    this runs, are never walked."""
    found = []
    for folder, dirs, files in os.walk(root):
        here = pathlib.Path(folder)
        dirs[:] = sorted(d for d in dirs if not (here / d).relative_to(root).as_posix().startswith(OUTSIDE)
                         and d != "node_modules")
        found += [here / f for f in files if f.endswith((".h", ".cpp", ".cpp.in"))
                  and not (here / f).relative_to(root).as_posix().startswith(OUTSIDE)]
    return sorted(found)


def check(root: pathlib.Path) -> list[str]:
    faults = []
    for path in sources(root):
        rel = path.relative_to(root).as_posix()
        own = layer_of_source(rel)
        if own is None:
            faults.append(f"{rel}:1: not in any layer of the matrix")
            continue
        allowed = ALLOWED[own] | {own} | extra_allowed(rel)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if "/" not in target or (path.parent / target).is_file():
                continue  # a header beside its user, of the same target
            layer = layer_of_include(target)
            if layer is None:
                faults.append(f"{rel}:{number}: includes \"{target}\", which is in no layer")
            elif layer not in allowed:
                faults.append(f"{rel}:{number}: layer {own} includes \"{target}\" of layer {layer}")
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
