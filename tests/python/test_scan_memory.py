"""A scan's memory does not depend on its number of surfaces: the peak
resident memory of a scan of 2N surfaces stays within a few percent of the
peak of N surfaces, for each kind of input (a Boozer-coordinate text file,
a boozmn file, a VMEC file). Each scan runs in a child interpreter, whose
waited-for descendants (the worker and its forked copies) report their
largest resident size."""
import json
import sys

import pytest

from conftest import data_file, run_child

# Peak of 2N surfaces over the peak of N. A record kept per surface shows as
# tens of MB per surface (about 45 MB for a surface of W7-X's .bc file, over
# a worker of about 95 MB), far above this bound; the remaining spread comes
# from the flocks of different surfaces in the forked copies.
PEAK_RATIO_BOUND = 1.2
COUNT = 2


def peak_of_scan(source, count, interpolate):
    """Largest resident size (kB) of the processes of a serial scan of
    `count` surfaces, run in a fresh interpreter."""
    done = run_child(f"""
        import json, resource, quor
        source = {source!r}
        table = quor.scan(quor.examples.precise_qa() if source is None else source,
                          "0.2:0.8:{count}", jobs=1, progress=False, max_n_fieldlines=20,
                          n_eta=50{", interpolate=True" if interpolate else ""})
        assert len(table) == {count} and all(r.error is None for r in table), [r.error for r in table]
        print(json.dumps(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="peak sizes of children as Linux reports them")
@pytest.mark.parametrize("name, interpolate", [
    ("w7x-sc1.bc", True),
    ("boozmn_li383_low_res.nc", True),
    (None, False),  # the bundled VMEC file
], ids=["bc", "boozmn", "wout"])
def test_peak_memory_does_not_grow_with_the_surfaces(name, interpolate):
    source = None if name is None else str(data_file(name))
    few = peak_of_scan(source, COUNT, interpolate)
    more = peak_of_scan(source, 2 * COUNT, interpolate)
    assert more / few < PEAK_RATIO_BOUND, f"peak {few} kB for {COUNT} surfaces, {more} kB for {2 * COUNT}"
