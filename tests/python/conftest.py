"""pytest's fixtures for the Python tests (tests/python and the tests of
the commands): a private PVM daemon per test file.

    def test_something(pvm_daemon):
        with plasma.Farm("kelp", workers=4) as farm:
            ...

pvm_daemon is a started plasma_test_support.Daemon whose ep= is the
contract-only worker's folder (PLASMA_TEST_WORKERS): the farm joins it
(PVM_TMP). After the file's last test it waits for every task of the
daemon to end, failing with their names when some do not, and halts it.
Register such a file with LABEL daemon (tests/CMakeLists.txt)."""
import pytest

from plasma_test_support import Daemon


@pytest.fixture(scope="module")
def pvm_daemon():
    daemon = Daemon().start()
    try:
        yield daemon
        daemon.wait_no_tasks()
    finally:
        daemon.stop()
