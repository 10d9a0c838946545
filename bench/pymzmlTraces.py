"""The traces of bench/bench-reader.R's zlib mzML read with pymzml and
numpy, as a pymzml user writes them: for every MS1 spectrum, the sum of the
intensities within 10 ppm of each target.

    python3 bench/pymzmlTraces.py file.mzML targets.txt

targets.txt holds one target m/z a line. Prints the seconds of reading and
extracting (after the imports) and the sum of all traces, which the bench
checks against the package's.
"""
import sys
import time

import numpy
import pymzml

path, targetsPath = sys.argv[1], sys.argv[2]
targets = numpy.loadtxt(targetsPath)
lower = targets * (1 - 10e-6)
upper = targets * (1 + 10e-6)
started = time.perf_counter()
traces = []
for spectrum in pymzml.run.Reader(path):
    if spectrum.ms_level != 1:
        continue
    mz = spectrum.mz
    intensity = spectrum.i
    cumulative = numpy.concatenate(([0.0], numpy.cumsum(intensity)))
    first = numpy.searchsorted(mz, lower, side="left")
    last = numpy.searchsorted(mz, upper, side="right")
    traces.append(cumulative[last] - cumulative[first])
elapsed = time.perf_counter() - started
print(elapsed, float(numpy.sum(traces)), len(traces))
