#!/usr/bin/env python3
"""Prints the fault matrix's outcomes as a Markdown table.

    matrix_table.py RESULTS_DIR

RESULTS_DIR holds the JSON files fault_matrix.py wrote (VEXLO_FAULTS_RESULTS;
after ctest, BUILD/tests/faults/results)."""
import glob
import json
import os
import sys

from fault_cases import CASES


def verdict(outcome):
    if outcome["violations"]:
        return "**property violated**: " + "; ".join(outcome["violations"])
    if outcome["failures"]:
        return "**failed**: " + "; ".join(outcome["failures"])
    return "holds"


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    outcomes = {}
    for path in glob.glob(os.path.join(argv[1], "*.json")):
        with open(path) as f:
            o = json.load(f)
        outcomes[(o["case"], o["link"])] = o
    print("| case | link | what the relay did | exit | last line | flash matches | time (bound) | verdict |")
    print("|---|---|---|---|---|---|---|---|")
    for case in CASES:
        for link in case.links:
            o = outcomes.get((case.name, link))
            if o is None:
                print("| %s | %s | %s | not run | | | | |" % (case.name, link, case.what))
                continue
            flash = "yes" if o["flash_matches"] else "no: %d bytes%s" % (
                o["bad_bytes"], "" if o["version_held"] else ", version record not written")
            print("| %s | %s | %s | %s | %s | %s | %.1f s (%.0f s) | %s |" % (
                case.name, link, case.what, "killed" if o["hung"] else o["exit"], o["last_line"], flash,
                o["seconds"], o["bound"], verdict(o)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
