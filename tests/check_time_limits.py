#!/usr/bin/env python3
"""Usage: check_time_limits.py CTEST BUILD_DIR MAX

Fails unless every test registered in the build has a time limit of at most MAX seconds: its
own TIMEOUT property, or else the build's default (TimeOut in DartConfiguration.tcl).
"""
import json
import pathlib
import re
import subprocess
import sys

ctest, build, most = sys.argv[1], pathlib.Path(sys.argv[2]), float(sys.argv[3])
default = None
dart = build / "DartConfiguration.tcl"
if dart.exists():
    match = re.search(r"^TimeOut:\s*([0-9.]+)", dart.read_text(), re.M)
    default = float(match.group(1)) if match else None

listing = json.loads(subprocess.run([ctest, "--test-dir", str(build), "--show-only=json-v1"],
                                    check=True, capture_output=True, text=True).stdout)
faults = []
for test in listing["tests"]:
    limit = default
    for prop in test.get("properties", []):
        if prop["name"] == "TIMEOUT":
            limit = float(prop["value"])
    if limit is None or not 0 < limit <= most:
        faults.append(f"  {test['name']}: time limit {limit}, not up to {most:g} s")
if not listing["tests"] or faults:
    sys.exit("tests without a time limit of at most %g s:\n%s" % (most, "\n".join(faults)))
print(f"{len(listing['tests'])} tests, each with a time limit of at most {most:g} s")
