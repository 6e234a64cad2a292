#!/usr/bin/env python3
"""The include graph runs one way: app/ on top, the subsystems (scanning, capture,
dictation, devices) below it, core and controls below them, platform at the bottom, and
the outside programs in tools/ on the platform alone. A file may include its own folder's
files and those of the layers below; an include running upward is named and fails.

Usage: check_layers.py SOURCE_ROOT
"""
import pathlib
import re
import sys

LEVEL = {
    "platform": 0,
    "core": 1,
    "controls": 1,
    "scanning": 2,
    "capture": 2,
    "dictation": 2,
    "devices": 2,
    "app": 3,
}
# Outside programs: their own folder and the platform.
TOOLS_MAY_INCLUDE = {"platform", "tools"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/', re.M)


def problems(root):
    found = []
    for folder in list(LEVEL) + ["tools"]:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target not in LEVEL and target != "tools":
                    continue
                if folder == "tools":
                    allowed = target in TOOLS_MAY_INCLUDE
                elif target == "tools":
                    allowed = False
                else:
                    allowed = target == folder or LEVEL[target] <= LEVEL[folder]
                    # Only the composition root sits above the subsystems.
                    allowed = allowed and not (target == "app" and folder != "app")
                if not allowed:
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{path.relative_to(root)}:{line}: {folder}/ includes {target}/")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = problems(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) running upward")
        return 1
    print("the include graph runs downward only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
