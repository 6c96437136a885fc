"""No session bus at all (tools/test-desktop --no-bus): the checks of
noscreensaver.py, driven by X input and screenshots alone, since Qt's
accessibility bridge needs the session bus.

    nobus.py PATH-TO-VELORIA
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import noscreensaver  # noqa: E402

if __name__ == "__main__":
    noscreensaver.main()
