"""Runs the pipeline: `python3 pipeline/kavrindub …` from the source
folder, or `python3 -m kavrindub …` with the package on the path."""

import os
import sys

if not __package__:
    # Run as a folder: its own folder heads the path, where our module names
    # could stand in for the standard library's; the folder above holds the package.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from kavrindub.driver import main  # noqa: E402

main()
