#!/usr/bin/env python3
"""Checks that a fuzz target keeps no state from one input to the next.

libFuzzer runs millions of inputs in one process; a target that keeps what
each input leaves behind (keys in a process-wide store) grows until the run
ends out of memory, which is then reported as a finding. The replay program
runs one input, then many distinct inputs of the same kind; its peak memory
must not grow with their number.

  state_growth_check.py <replay program>
"""
import os
import subprocess
import sys
import tempfile

INPUTS = 800
KEYS = 50
VALUE = "v" * 1000


def write_inputs(folder, count):
    os.makedirs(folder)
    for i in range(count):
        lines = ["k%d.n%d=%s" % (i, j, VALUE) for j in range(KEYS)]
        with open(os.path.join(folder, "%05d" % i), "w") as f:
            f.write("\n".join(lines))


def peak_kb(program, folder):
    env = dict(os.environ)
    # Freed memory waiting in the sanitizer's quarantine is not kept state.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    child = subprocess.Popen([program, folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=env)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s ended with %d" % (program, child.returncode))
    return usage.ru_maxrss


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        one = os.path.join(tmp, "one")
        many = os.path.join(tmp, "many")
        write_inputs(one, 1)
        write_inputs(many, INPUTS)
        base = peak_kb(program, one)
        grown = peak_kb(program, many)
    # What the inputs hold together (about 40 MB) would show in full; a few
    # MB are the allocator's own.
    limit = base + 16 * 1024
    print("peak: one input %d kB, %d inputs %d kB" % (base, INPUTS, grown))
    if grown > limit:
        sys.exit("memory grows with the number of inputs: %d kB > %d kB" % (grown, limit))


main()
