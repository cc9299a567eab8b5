import pytest


def pytest_addoption(parser):
    parser.addoption("--xmlsift", help="the built program")
    parser.addoption("--examples", help="the folder of the example documents")
    parser.addoption("--golden", help="the folder of the expected outputs")
    parser.addoption("--update", action="store_true", help="rewrite the goldens from the current output")


@pytest.hookimpl(tryfirst=True)
def pytest_pyfunc_call(pyfuncitem):
    """A test with the runner fails on the mismatches it gathered, all named at once."""
    runner = pyfuncitem.funcargs.get("t")
    if runner is None:
        return None
    pyfuncitem.obj(runner)
    if runner.failures:
        pytest.fail("\n".join(runner.failures), pytrace=False)
    return True
