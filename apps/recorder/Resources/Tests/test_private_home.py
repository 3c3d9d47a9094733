"""The bridge's tests keep out of the home of whoever runs them (conftest.py)."""

import os
import pwd
import stat
import tempfile


def test_the_tests_run_in_a_private_home_of_their_own():
    home = os.environ["HOME"]
    assert home != pwd.getpwuid(os.getuid()).pw_dir
    assert os.path.dirname(home) == tempfile.gettempdir()
    assert stat.S_IMODE(os.stat(home).st_mode) == 0o700
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        assert name not in os.environ, f"{name} would lead past the private home"
    assert os.path.expanduser("~/.orvalen").startswith(home)
