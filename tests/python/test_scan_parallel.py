"""Scans of the bundled equilibrium: the same numbers, bit for bit, serially,
with two local worker processes and on a two-worker Dask LocalCluster; a
surface that fails keeps its entry while the others are computed."""
import pytest

import quor

# three surfaces that compute, and one that fails (outside (0, 1])
S_VALUES = [0.25, 1.5, 0.5, 0.75]


@pytest.fixture(scope="module")
def serial():
    return quor.scan(quor.examples.precise_qa(), S_VALUES, progress=False)


def exact(table):
    """Every field of every entry, floats by their exact text."""
    return [repr(result) for result in table]


def test_a_failed_surface_leaves_the_others(serial):
    assert [r.s for r in serial] == S_VALUES
    assert [r.error is None for r in serial] == [True, False, True, True]
    assert "1.5" in serial[1].error and serial[1].trapped_fraction is None
    for result in serial[0], serial[2], serial[3]:
        assert 0.0 < result.trapped_fraction < 1.0 and result.helicity == (1, 0)
    # f_t grows with the inverse aspect ratio of the surface
    assert serial[0].trapped_fraction < serial[2].trapped_fraction < serial[3].trapped_fraction


def test_two_local_workers_give_the_same_numbers(serial):
    two = quor.scan(quor.examples.precise_qa(), S_VALUES, jobs=2, progress=False)
    assert exact(two) == exact(serial)


def test_a_dask_cluster_gives_the_same_numbers(serial):
    distributed = pytest.importorskip("distributed", reason="dask[distributed] (the optional extra 'dask') is absent")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        on_dask = quor.scan(quor.examples.precise_qa(), S_VALUES, client=client, progress=False)
    assert exact(on_dask) == exact(serial)
