#!/usr/bin/env python3
"""Reads every include of the product code against the build's own targets.

The matrix is not written here: it is what CMake gives each target. The
check asks CMake's file API for the code model of a configured build tree
(it writes the query and, when the tree has no reply yet, configures it
once more), and then for every source and header of the product:

- an include ("..." or <...>) that lands in a layer other than the file's
  own must reach it through an include root that the file's target is
  given, so that the check says what the build says;
- an include never climbs out of the including file's folder ("../"), and
  never reaches a header of another layer from beside the file;
- a quoted include of a folder that is no layer's is named.

It also holds DEVELOPING.md's table of the layers to the build: every layer
has a row, and the layers a row says its libraries link (with what those
link in turn) are the layers whose headers the build gives them.

Prints FILE:LINE for each fault and exits 1; exits 0 when there is none.

  check_layers.py BUILD_DIR [ROOT] [--cmake CMAKE]
"""
import argparse
import json
import os
import pathlib
import re
import subprocess
import sys

# Folders outside the product: the tests and benchmarks link what they test.
OUTSIDE = ("tests/", "bench/", "build", ".git/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
QUERY = pathlib.Path(".cmake/api/v1/query/codemodel-v2")
REPLY = pathlib.Path(".cmake/api/v1/reply")


class Target:
    def __init__(self, name: str, kind: str, sources: list[str], includes: list[pathlib.Path]):
        self.name = name
        self.kind = kind
        self.sources = sources  # relative to the root
        self.includes = includes  # absolute include directories, in the compiler's order


def read_reply(build: pathlib.Path) -> list[Target] | None:
    reply = build / REPLY
    indexes = sorted(reply.glob("index-*.json")) if reply.is_dir() else []
    if not indexes:
        return None
    index = json.loads(indexes[-1].read_text())
    model = index.get("reply", {}).get("codemodel-v2")
    if not model:
        return None
    codemodel = json.loads((reply / model["jsonFile"]).read_text())
    source_root = pathlib.Path(codemodel["paths"]["source"])
    targets = []
    for entry in codemodel["configurations"][0]["targets"]:
        t = json.loads((reply / entry["jsonFile"]).read_text())
        includes = []
        for group in t.get("compileGroups", []):
            for inc in group.get("includes", []):
                path = pathlib.Path(inc["path"])
                if not path.is_absolute():
                    path = source_root / path
                if path not in includes:
                    includes.append(path)
        sources = [s["path"] for s in t.get("sources", []) if not pathlib.Path(s["path"]).is_absolute()]
        targets.append(Target(t["name"], t["type"], sources, includes))
    return targets


def code_model(build: pathlib.Path, cmake: str) -> list[Target]:
    """The targets of the build tree, from the file API's reply."""
    query = build / QUERY
    if not query.exists():
        query.parent.mkdir(parents=True, exist_ok=True)
        query.write_text("")
    targets = read_reply(build)
    if targets is None:
        # CMake reads the queries when it starts, so a tree configured
        # before the query was written needs one more run to answer it.
        subprocess.run([cmake, str(build)], check=True, stdout=subprocess.DEVNULL)
        targets = read_reply(build)
    if targets is None:
        raise SystemExit(f"check_layers: {build} gives no code model")
    return targets


def product(rel: str) -> bool:
    return not rel.startswith(OUTSIDE) and "/node_modules/" not in f"/{rel}"


class Layers:
    """The layers as the build makes them: each folder with an include root
    of its own (FOLDER/include) that a target of the product is given."""

    def __init__(self, root: pathlib.Path, targets: list[Target]):
        self.root = root
        self.targets = [t for t in targets if any(product(s) for s in t.sources)]
        self.roots: dict[pathlib.Path, str] = {}  # include root -> its layer
        for t in self.targets:
            for inc in t.includes:
                rel = self.relative(inc)
                if rel is not None and rel.name == "include" and product(rel.as_posix() + "/"):
                    self.roots[inc] = rel.parent.as_posix()
        self.folders = set(self.roots.values())
        self.by_source: dict[str, list[Target]] = {}
        for t in self.targets:
            for s in t.sources:
                self.by_source.setdefault(s, []).append(t)

    def relative(self, path: pathlib.Path) -> pathlib.PurePosixPath | None:
        try:
            return pathlib.PurePosixPath(path.relative_to(self.root).as_posix())
        except ValueError:
            return None

    def layer_of(self, rel: str) -> str | None:
        """The longest layer folder that `rel` stands in, with the include
        root of a layer's headers stepped over."""
        parts = rel.split("/")
        if "include" in parts:
            parts = parts[: parts.index("include") + 1]
        parts = parts[:-1]
        while parts:
            folder = "/".join(parts)
            if folder in self.folders:
                return folder
            parts = parts[:-1]
        return None

    def targets_of(self, rel: str) -> list[Target]:
        """The targets that compile a file: a source's own; a header under an
        include root, the targets of its layer given that root; a header
        beside sources, the targets of the sources in its folder."""
        if rel in self.by_source:
            return self.by_source[rel]
        parts = rel.split("/")
        if "include" in parts:
            root = self.root / "/".join(parts[: parts.index("include") + 1])
            layer = self.roots.get(root)
            return [t for t in self.targets if root in t.includes
                    and any(self.layer_of(s) == layer for s in t.sources)]
        folder = str(pathlib.PurePosixPath(rel).parent)
        found = [t for t in self.targets if any(str(pathlib.PurePosixPath(s).parent) == folder for s in t.sources)]
        if found:
            return found
        # A template configured into the build tree: the targets of its layer.
        layer = self.layer_of(rel)
        return [t for t in self.targets if any(self.layer_of(s) == layer for s in t.sources)]

    def reached(self, targets: list[Target]) -> set[str]:
        """The layers whose include roots the targets are given."""
        return {self.roots[inc] for t in targets for inc in t.includes if inc in self.roots}


def sources(root: pathlib.Path) -> list[pathlib.Path]:
    """The product's sources, in order. The folders outside the product are
    not entered, so that the tests' temporary files, which come and go while
    this runs, are never walked."""
    found = []
    for folder, dirs, files in os.walk(root):
        here = pathlib.Path(folder)
        dirs[:] = sorted(d for d in dirs if product((here / d).relative_to(root).as_posix() + "/"))
        found += [here / f for f in files if f.endswith((".h", ".cpp", ".cpp.in"))]
    return sorted(found)


def check_includes(layers: Layers) -> list[str]:
    faults = []
    all_roots = list(layers.roots)
    for path in sources(layers.root):
        rel = path.relative_to(layers.root).as_posix()
        own = layers.layer_of(rel)
        if own is None:
            faults.append(f"{rel}:1: not in any layer of the build")
            continue
        targets = layers.targets_of(rel)
        if not targets:
            faults.append(f"{rel}:1: built by no target")
            continue
        given = [inc for t in targets for inc in t.includes]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted, target = m.group(1) == '"', m.group(2)
            where = f"{rel}:{number}"
            if ".." in pathlib.PurePosixPath(target).parts:
                faults.append(f'{where}: includes "{target}" by a relative path out of its folder')
                continue
            if quoted and (path.parent / target).is_file():
                layer = layers.layer_of((path.parent / target).relative_to(layers.root).as_posix())
                if layer != own:
                    faults.append(f'{where}: layer {own} includes "{target}" of layer {layer} from beside it')
                continue
            found = next((inc for inc in given + all_roots if (inc / target).is_file()), None)
            layer = layers.roots.get(found) if found else None
            if layer is None:
                if found is None and quoted and "/" in target:
                    faults.append(f'{where}: includes "{target}", which is in no layer')
                continue
            if found not in given:
                faults.append(f'{where}: layer {own} includes "{target}" of layer {layer}')
    return faults


ROW = re.compile(r"^\|\s*`([^`|]+)/`\s*\|([^|]*)\|[^|]*\|([^|]*)\|\s*$")


def check_table(layers: Layers, developing: pathlib.Path) -> list[str]:
    """DEVELOPING.md's rows against the build: the layers named in a row's
    `links`, closed over the rows of those layers, are the layers its
    libraries are given the headers of."""
    library_layer = {}
    for t in layers.targets:
        for s in t.sources:
            if product(s):
                library_layer.setdefault(t.name, layers.layer_of(s))
    def layers_named(text: str) -> set[str]:
        named = set()
        for word in re.findall(r"[A-Za-z_/-]+", text):
            if word in layers.folders:
                named.add(word)
            elif word in library_layer:
                named.add(library_layer[word])
        return named

    # A row's `links`: what its libraries link, then after a ";" what its
    # executables link besides ("`dalvo2` also common_terminal"). What a
    # layer brings to those that link it is its libraries' part alone.
    rows: dict[str, tuple[int, set[str], set[str]]] = {}
    lines = developing.read_text().splitlines()
    for number, line in enumerate(lines, 1):
        m = ROW.match(line)
        if not m or m.group(1) not in layers.folders:
            continue
        own = m.group(1)
        libraries = m.group(3).split(";")[0]
        rows[own] = (number, layers_named(m.group(3)) - {own}, layers_named(libraries) - {own})
    faults = []
    name = developing.name
    for folder in sorted(layers.folders):
        if folder not in rows:
            faults.append(f"{name}:1: no row for the layer {folder}/")
    for folder, (number, named, _) in sorted(rows.items()):
        closed, todo = set(), list(named)
        while todo:
            layer = todo.pop()
            if layer not in closed:
                closed.add(layer)
                todo += rows.get(layer, (0, set(), set()))[2]
        built = [t for t in layers.targets if any(layers.layer_of(s) == folder for s in t.sources if product(s))]
        given = layers.reached(built) - {folder}
        closed -= {folder}
        if closed != given:
            missing = ", ".join(sorted(given - closed)) or "nothing"
            extra = ", ".join(sorted(closed - given)) or "nothing"
            faults.append(f"{name}:{number}: {folder}/ links {missing} more and {extra} less than the row says")
    return faults


def main() -> int:
    parser = argparse.ArgumentParser(description="Checks the product's includes against the build's targets.")
    parser.add_argument("build", type=pathlib.Path, help="a configured build tree of ROOT")
    parser.add_argument("root", type=pathlib.Path, nargs="?", default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--no-table", action="store_true", help="leave DEVELOPING.md's table unchecked")
    args = parser.parse_args()
    root = args.root.resolve()
    layers = Layers(root, code_model(args.build.resolve(), args.cmake))
    faults = check_includes(layers)
    developing = root / "DEVELOPING.md"
    if not args.no_table and developing.exists():
        faults += check_table(layers, developing)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
