#!/usr/bin/env python3
"""Lists the tests of a CTest run that skipped, with the reason each gave.

Reads <build>/Testing/Temporary/LastTest.log for GoogleTest's skips, and the
run's JUnit file (ctest --output-junit Testing/Temporary/LastTest.junit.xml,
as scripts/test.sh runs it) for entries CTest skipped through their skip
return code: LastTest.log records those as passed. Prints a count and one
line per reason; exits 0 whatever it finds (skipping is not failing, but it
must show).
"""
import collections
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

JUNIT_NAME = "LastTest.junit.xml"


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


def skipped_by_return_code(junit_text):
    """Entries CTest skipped because of their exit code; the reason is the
    last line of their output that says "skipped", else their last line."""
    found = {}
    for case in ElementTree.fromstring(junit_text).iter("testcase"):
        mark = case.find("skipped")
        if mark is None or not mark.get("message", "").startswith("SKIP_RETURN_CODE"):
            continue
        output = [line.strip() for line in (case.findtext("system-out") or "").splitlines() if line.strip()]
        said = [line for line in output if "skipped" in line.lower()]
        reason = (said or output or ["(no reason given)"])[-1]
        found[case.get("name")] = reason
    return found


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/asan")
    log = build / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        print(f"skipped tests: no test log in {build}")
        return 0
    found = skipped(log.read_text(errors="replace"))
    junit = log.with_name(JUNIT_NAME)
    note = None
    # A JUnit file older than the log belongs to an earlier run.
    if junit.exists() and junit.stat().st_mtime >= log.stat().st_mtime:
        try:
            found.update(skipped_by_return_code(junit.read_text(errors="replace")))
        except ElementTree.ParseError as error:
            note = f"{junit} cannot be read ({error}): skips by return code are not counted"
    else:
        note = f"no {JUNIT_NAME} from this run: skips by return code are not counted"
    print(f"skipped tests in {build}: {len(found)}")
    if note:
        print(f"  ({note})")
    by_reason = collections.defaultdict(list)
    for test, reason in sorted(found.items()):
        by_reason[reason].append(test)
    for reason, tests in sorted(by_reason.items(), key=lambda kv: -len(kv[1])):
        print(f"  {len(tests)} x {reason}: {', '.join(tests)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
