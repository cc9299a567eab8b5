def pytest_addoption(parser):
    parser.addoption("--repository", default=".", help="the repository's root")
    parser.addoption("--work", default="wheel-test", help="a folder the test may empty and fill")
