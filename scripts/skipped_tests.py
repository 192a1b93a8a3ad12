#!/usr/bin/env python3
"""Lists the tests of a CTest run that skipped, with the reason each gave.

Reads <build>/Testing/Temporary/LastTest.log. Prints a count and one line per
reason; exits 0 whatever it finds (skipping is not failing, but it must show).
"""
import collections
import pathlib
import re
import sys


def skipped(log_text):
    found = {}
    current = None
    lines = log_text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^\[ RUN      \] (\S+)", line)
        if m:
            current = m.group(1)
            continue
        if current and re.search(r":\d+: Skipped$", line):
            reason = lines[i + 1].strip() if i + 1 < len(lines) else ""
            found[current] = reason or "(no reason given)"
    return found


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/asan")
    log = build / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        print(f"skipped tests: no test log in {build}")
        return 0
    found = skipped(log.read_text(errors="replace"))
    print(f"skipped tests in {build}: {len(found)}")
    by_reason = collections.defaultdict(list)
    for test, reason in sorted(found.items()):
        by_reason[reason].append(test)
    for reason, tests in sorted(by_reason.items(), key=lambda kv: -len(kv[1])):
        print(f"  {len(tests)} x {reason}: {', '.join(tests)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
