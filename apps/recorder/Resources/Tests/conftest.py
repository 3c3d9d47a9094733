"""pytest settings of the bridge script's tests.

Every test runs with HOME in a private folder of the run's own, and the XDG base folders unset so
that they follow it: what the bridge or a test reaches through the home (~/.orvalen's socket and
temporary folder, caches) never lands in the home of whoever runs the tests. A test that needs a
home of its own still sets one (monkeypatch)."""

import os
import shutil
import tempfile

HOME_VARIABLES = ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")
_saved = {}
_home = None


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "slow: runs the bridge's real model path (tens of seconds); `-m 'not slow'` is the quick loop",
    )
    # Before collection: modules read the home when they are imported.
    global _home
    _home = tempfile.mkdtemp(prefix="orvalen-pytest-home-")
    for name in HOME_VARIABLES:
        _saved[name] = os.environ.pop(name, None)
    os.environ["HOME"] = _home


def pytest_unconfigure(config):
    for name, value in _saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value
    if _home:
        shutil.rmtree(_home, ignore_errors=True)
