#!/usr/bin/env python3
"""Records how the program was packaged in its executable: finds the package-kind marker (the
fixed prefix, a three-letter code in capitals and the NUL that ends it) and writes the given code
over the one the build left there.

usage: set-package-kind.py EXECUTABLE CODE

The marker must be in the file exactly once. None, or several (a second copy could be the one the
program reads), is an error and the file is left as it was, as it is for a code that is not three
capitals. The file is rewritten through a temporary file beside it, so a failure never leaves half
a program behind."""

import os
import re
import sys
import tempfile

PREFIX = b"corvelle.package-kind.v1"
MARKER = re.compile(re.escape(PREFIX) + rb"([A-Z]{3})\x00")


def set_package_kind(path, code):
    if not re.fullmatch(r"[A-Z]{3}", code):
        raise ValueError(f"the code must be three capital letters, not {code!r}")
    with open(path, "rb") as handle:
        data = handle.read()
    found = list(MARKER.finditer(data))
    if len(found) != 1:
        raise ValueError(f"{path} holds {len(found)} package-kind markers; exactly one is needed")
    start = found[0].start(1)
    updated = data[:start] + code.encode("ascii") + data[start + 3:]
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".package-kind.")
    try:
        with os.fdopen(descriptor, "wb") as handle:
            handle.write(updated)
        os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    return found[0].group(1).decode("ascii")


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    path, code = arguments
    try:
        previous = set_package_kind(path, code)
    except (OSError, ValueError) as error:
        print(f"set-package-kind: {error}", file=sys.stderr)
        return 1
    print(f"set-package-kind: {os.path.basename(path)}: {previous} -> {code}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
