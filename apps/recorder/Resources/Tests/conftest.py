"""pytest settings of the bridge script's tests."""


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "slow: runs the bridge's real model path (tens of seconds); `-m 'not slow'` is the quick loop",
    )
